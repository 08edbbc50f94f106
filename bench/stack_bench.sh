#!/usr/bin/env bash
# Registering and stacking a series as a user does it, as whole processes on the same
# synthetic 32-bit FITS star fields (drifting by a few pixels, one satellite trail):
# `kelvarin-cli stack` with one mark against siril-cli (`register` + `stack ... rej 3 3`
# / `stack ... sum`, when installed), Add and Sigma, in the same run.
#
#   bash bench/stack_bench.sh [BUILD_DIR] [SIZE] [RUNS] [COUNT...]
#
# BUILD_DIR defaults to build/release, SIZE to 2048, RUNS to 1, COUNTs to "16 64". Prints
# per count and function the median wall time and the largest peak memory of each tool,
# the background noise of each result relative to its sky level (bench/stack_peer.py),
# and the ratios siril / ours (time above 1: ours is faster; noise above 1: ours is
# smoother).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
size=${2:-2048}
runs=${3:-1}
shift $(( $# < 3 ? $# : 3 ))
counts=("${@:-16 64}")
[ $# -eq 0 ] && counts=(16 64)
cli=$(realpath "$build/src/cli/kelvarin-cli")
peer=$(realpath bench/stack_peer.py)
[ -x "$cli" ] || { echo "missing $cli: build the release preset first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kv-stack.XXXXXX")
trap 'rm -rf "$work"' EXIT

source bench/measure.sh

printf "%-6s %-6s %-18s %-18s %-10s %-10s %s\n" frames func "kelvarin s / MiB" \
    "siril s / MiB" "noise ours" "siril" "ratio time, memory, noise"
for n in "${counts[@]}"; do
    dir="$work/n$n"
    mkdir -p "$dir"
    # The series and the mark: a rectangle around the brightest star of the first frame.
    rect=$(/usr/bin/python3 "$peer" make "$dir" "$n" "$size")
    for func in Add Sigma; do
        rm -f "$dir"/VList_*.fvl
        ours=$(measure "$dir" "$cli" stack ours.fit "$dir"/f_*.fit --rect "$rect" \
            --function "$func" --flip yes)
        noise_ours=$(/usr/bin/python3 "$peer" noise "$dir/ours.fit")
        siril="- -" noise_siril="-"
        if command -v siril-cli >/dev/null; then
            rule=$([ "$func" = Sigma ] && echo "rej 3 3 -norm=addscale" || echo "sum")
            printf 'requires 1.0.0\nregister f_\nstack r_f_ %s -out=siril.fit\n' "$rule" \
                >"$dir/s.ssf"
            rm -f "$dir"/r_f_* "$dir"/*.seq "$dir/siril.fit"
            siril=$(measure "$dir" siril-cli -d "$dir" -s "$dir/s.ssf")
            noise_siril=$(/usr/bin/python3 "$peer" noise "$dir/siril.fit")
        fi
        read -r ot om <<<"$ours"
        read -r st sm <<<"$siril"
        printf "%-6s %-6s %-18s %-18s %-10s %-10s %s, %s, %s\n" "$n" "$func" "$ot / $om" \
            "$st / $sm" "$noise_ours" "$noise_siril" "$(ratio "$st" "$ot")" \
            "$(ratio "$sm" "$om")" "$(ratio "$noise_siril" "$noise_ours")"
    done
    rm -rf "$dir"
done
