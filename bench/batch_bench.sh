#!/usr/bin/env bash
# A per-frame batch recipe (dark, flat, crop) over a series of 16-bit FITS lights as whole
# processes, on files in the page cache: `kelvarin-cli batch` as one job and as two shards
# running side by side, against a numpy/astropy script doing the same work
# (bench/batch_peer.py) and siril-cli `preprocess` (dark and flat only; when installed).
#
#   bash bench/batch_bench.sh [BUILD_DIR] [SIZE] [COUNT] [RUNS]
#
# Defaults: build/release, 2048, 64 frames, 3 runs. Prints median seconds per tool and
# the ratios peer time / our time (above 1: ours is faster).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
size=${2:-2048}
count=${3:-64}
runs=${4:-3}
cli=$(realpath "$build/src/cli/kelvarin-cli")
peer=$(realpath bench/batch_peer.py)
[ -x "$cli" ] || { echo "missing $cli: build the release preset first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kv-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" "$count" "$size" <<'PY'
import sys
import numpy as np
from astropy.io import fits
d, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(5)
y, x = np.mgrid[0:size, 0:size]
dark = 300 + rng.gamma(2.0, 10.0, (size, size))
flat = 20000 * (1 - 0.4 * ((x - size / 2) ** 2 + (y - size / 2) ** 2) / (size / 2) ** 2)
fits.writeto(f"{d}/dark.fit", dark.astype(np.float32))
fits.writeto(f"{d}/flat.fit", flat.astype(np.float32))
for i in range(1, n + 1):
    light = dark + 0.05 * flat + rng.normal(0, 10, (size, size))
    fits.writeto(f"{d}/L_{i:05}.fit", np.clip(light, 0, 65535).astype(np.uint16))
PY
printf '1. DATEIEN FESTLEGEN\r\nAnfangsdatei   %s\r\nZieldatei   kv/c.fit\r\n\r\n2. BILD SUBTRAHIEREN\r\nDateiname   dark.fit\r\n\r\n3. BILD DIVIDIEREN\r\nDateiname   flat.fit\r\n\r\n4. AUSSCHNEIDEN\r\nOben minus   10\r\nUnten minus   10\r\nLinks minus   10\r\nRechts minus   10\r\n\r\n' \
    "$work/L_00001.fit" >"$work/r.kvb"
printf 'requires 1.0.0\npreprocess L_ -dark=dark -flat=flat\n' >"$work/s.ssf"

# median wall seconds of a shell command line run `runs` times after one warm-up
median() {
    local times=()
    (cd "$work" && eval "$1") >/dev/null 2>&1
    for _ in $(seq "$runs"); do
        local t0=${EPOCHREALTIME/[.,]/}
        (cd "$work" && eval "$1") >/dev/null 2>&1
        local t1=${EPOCHREALTIME/[.,]/}
        times+=("$((t1 - t0))")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1e6 }'
}
q=$(printf %q "$cli")
one=$(median "$q batch r.kvb --overwrite")
two=$(median "$q batch r.kvb --overwrite --shard 1/2 & $q batch r.kvb --overwrite --shard 2/2; wait")
numpy=$(median "/usr/bin/python3 $(printf %q "$peer") . $count")
siril=-
if command -v siril-cli >/dev/null; then
    siril=$(median "rm -f pp_L_* pp_L_.seq; siril-cli -d . -s s.ssf")
fi
source bench/measure.sh
echo "frames $count x ${size}x${size}: kelvarin 1 job $one s, 2 shards $two s, numpy $numpy s, siril preprocess $siril s"
echo "ratio numpy/ours: 1 job $(ratio "$numpy" "$one"), 2 shards $(ratio "$numpy" "$two")"
echo "ratio siril/ours: 1 job $(ratio "$siril" "$one"), 2 shards $(ratio "$siril" "$two")"
