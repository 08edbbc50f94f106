#!/usr/bin/env bash
# Whole-process runs as a user runs them: kelvarin-cli against a plain cfitsio/OpenCV
# program (peer_convert) doing the same job, both started as a new process each time,
# reading and writing FITS files that sit in the page cache.
#
#   bash bench/whole_process.sh [BUILD_DIR] [SIZE] [RUNS]
#
# BUILD_DIR defaults to build/release (kelvarin-cli and bench/peer_convert must be built
# there), SIZE to 4096 (a SIZE x SIZE float32 picture), RUNS to 7. Uses hyperfine when it
# is installed (Debian package "hyperfine"), else times the runs itself with the shell's
# clock (which adds the shell's start of a process to each, well under a millisecond).
# Prints the median of each command and the ratio peer / ours (above 1: ours is faster).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
size=${2:-4096}
runs=${3:-7}
cli=$(realpath "$build/src/cli/kelvarin-cli")
peer=$(realpath "$build/bench/peer_convert")
for tool in "$cli" "$peer"; do
    [ -x "$tool" ] || { echo "missing $tool: build the release preset first" >&2; exit 1; }
done
q_cli=$(printf %q "$cli")
q_peer=$(printf %q "$peer")

work=$(mktemp -d "${TMPDIR:-/tmp}/kv-whole.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$peer" make in.fit "$size" "$size"
"$peer" make small.fit 64 64
# "Gauss glätten" at knob 25 is radius 0.5 + 99.5 (25/160)^2 = 2.93 pixels, a deviation
# of radius / 1.49 for the peer's GaussianBlur.
sigma=$(awk 'BEGIN { printf "%.6f", (0.5 + 99.5 * 25 * 25 / 25600) / 1.49 }')

# median SECONDS of one command line (shell words) run `runs` times after one warm-up
median_of() {
    local times=() t0 t1
    eval "$1" >/dev/null 2>&1
    for _ in $(seq "$runs"); do
        t0=${EPOCHREALTIME/[.,]/}
        eval "$1" >/dev/null 2>&1
        t1=${EPOCHREALTIME/[.,]/}
        times+=("$((t1 - t0))")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.4f", m / 1e6 }'
}

# compare NAME "OURS" "PEER": two command lines, quoted as a shell quotes words
compare() {
    local name=$1 ours=$2 peer_cmd=$3 a b
    if command -v hyperfine >/dev/null; then
        hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/h.json" "$ours" "$peer_cmd" \
            >/dev/null
        read -r a b < <(python3 -c 'import json,sys
r = json.load(open(sys.argv[1]))["results"]
print(r[0]["median"], r[1]["median"])' "$work/h.json")
    else
        a=$(median_of "$ours")
        b=$(median_of "$peer_cmd")
    fi
    awk -v n="$name" -v a="$a" -v b="$b" \
        'BEGIN { printf "%-22s ours %8.1f ms   peer %8.1f ms   ratio %.2f\n", n, a * 1e3, b * 1e3, b / a }'
}

echo "${size}x${size} float32, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
compare "convert --bitpix -32" "$q_cli convert in.fit out_ours.fit --bitpix -32" \
    "$q_peer convert in.fit out_peer.fit -32"
compare "convert --bitpix 16" "$q_cli convert in.fit out_ours.fit --bitpix 16" \
    "$q_peer convert in.fit out_peer.fit 16"
compare "apply Gauss glätten" \
    "$q_cli apply in.fit out_ours.fit 'Gauss glätten' --pos1 25 --pos2 160" \
    "$q_peer gauss in.fit out_peer.fit $sigma"
a=$(median_of "$q_cli header small.fit")
awk -v a="$a" 'BEGIN { printf "%-22s ours %8.1f ms\n", "header (64x64)", a * 1e3 }'
