#!/usr/bin/env bash
# Master darks as a user makes them, as whole processes on the same 16-bit FITS files in
# the page cache: `kelvarin-cli master dark` against siril-cli (`stack ... rej 3 3
# -nonorm` / `stack ... med -nonorm`, when installed) and against numpy/astropy
# (bench/master_peer.py: sigma_clip + mean, median).
#
#   bash bench/master_bench.sh [BUILD_DIR] [SIZE] [RUNS] [COUNT...]
#
# BUILD_DIR defaults to build/release, SIZE to 2048, RUNS to 3, COUNTs to "16 64". Prints
# per count and method the median wall time and the largest peak memory of each tool,
# and the ratios peer time / our time (above 1: ours is faster).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
size=${2:-2048}
runs=${3:-3}
shift $(( $# < 3 ? $# : 3 ))
counts=("${@:-16 64}")
[ $# -eq 0 ] && counts=(16 64)
cli=$(realpath "$build/src/cli/kelvarin-cli")
peer=$(realpath bench/master_peer.py)
[ -x "$cli" ] || { echo "missing $cli: build the release preset first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kv-master.XXXXXX")
trap 'rm -rf "$work"' EXIT

source bench/measure.sh

printf "%-6s %-7s %-22s %-22s %-22s %s\n" frames method "kelvarin s / MiB" "siril s / MiB" \
    "numpy s / MiB" "ratio siril, numpy"
for n in "${counts[@]}"; do
    dir="$work/n$n"
    mkdir -p "$dir"
    /usr/bin/python3 - "$dir" "$n" "$size" <<'PY'
import sys
import numpy as np
from astropy.io import fits
d, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(7)
pattern = rng.gamma(2.0, 20.0, (size, size))
for i in range(n):
    frame = 1000 + pattern + rng.normal(0, 8, (size, size))
    hits = rng.integers(0, size, (2, 200))
    frame[hits[0], hits[1]] += 20000  # cosmic rays
    fits.writeto(f"{d}/d_{i + 1:05}.fit", np.clip(frame, 0, 65535).astype(np.uint16))
PY
    for method in Sigma Median; do
        ours=$(measure "$dir" "$cli" master dark ours.fit "$dir"/d_*.fit --method "$method")
        siril="- -"
        if command -v siril-cli >/dev/null; then
            rule=$([ "$method" = Sigma ] && echo "rej 3 3" || echo "med")
            printf 'requires 1.0.0\nstack d_ %s -nonorm -out=siril.fit\n' "$rule" >"$dir/s.ssf"
            siril=$(measure "$dir" siril-cli -d "$dir" -s "$dir/s.ssf")
        fi
        numpy=$(measure "$dir" /usr/bin/python3 "$peer" "$(tr 'A-Z' 'a-z' <<<"$method")" \
            numpy.fit "$dir"/d_*.fit)
        read -r ot om <<<"$ours"
        read -r st sm <<<"$siril"
        read -r nt nm <<<"$numpy"
        printf "%-6s %-7s %-22s %-22s %-22s %s, %s\n" "$n" "$method" "$ot / $om" "$st / $sm" \
            "$nt / $nm" "$(ratio "$st" "$ot")" "$(ratio "$nt" "$ot")"
    done
    rm -rf "$dir"
done
