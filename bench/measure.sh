# Shell helpers of the whole-command benchmarks (sourced, not run). `runs` must be set.

# median seconds and largest peak MiB of a command run `runs` times in folder $1
measure() {
    local dir=$1; shift
    local out
    out=$(cd "$dir" && for _ in $(seq "$runs"); do
        /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1
    done)
    echo "$out" | sort -n | awk '{ t[NR] = $1; if ($2 > m) m = $2 } END {
        med = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
        printf "%.2f %.0f", med, m / 1024 }'
}

# a / b with two decimals; "-" when a was not measured or b is 0
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
