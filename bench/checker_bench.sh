#!/usr/bin/env bash
# tunedeck-check against cat on the same file, whole processes: a generated
# catalogue of SONGS songs (seed 1), each program run REPS times
# in turn, the median wall time of each and their ratio; then the checker's
# peak resident size on that file and on a sparse file of 600 MB; then the
# same catalogue with its first 1,000 songs listed again at its end, for the
# songs listed twice, timed the same way. With
# TUNEDECK_BASELINE naming a build of an earlier checker (bench/baseline.sh
# makes one), that one runs in the same rounds, against the same file.
#   bench/checker_bench.sh [BUILD_DIR [SONGS [REPS]]]   defaults: build, 300000, 7
set -u
baseline=${TUNEDECK_BASELINE:-}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
songs=${2:-300000}
reps=${3:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/tunedeck-checker-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
catalogue=$work/tunedeck.csv
"$build/tunedeck-gencat" --seed 1 --songs "$songs" --out "$catalogue" || exit 2

# run PROGRAM...: wall time in microseconds, output thrown away
run() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cat "$catalogue" >/dev/null # into the page cache
: >"$work/cat.times"
: >"$work/check.times"
: >"$work/baseline.times"
for ((i = 0; i < reps; i++)); do
    run cat "$catalogue" >>"$work/cat.times"
    run "$build/tunedeck-check" "$catalogue" >>"$work/check.times"
    [ -z "$baseline" ] || run "$baseline/tunedeck-check" "$catalogue" >>"$work/baseline.times"
done
cat_us=$(median <"$work/cat.times")
check_us=$(median <"$work/check.times")

# The songs listed twice are told by their lines, read again.
twice=$work/twice.csv
{ cat "$catalogue"; sed -n '2,1001p' "$catalogue"; } >"$twice"
: >"$work/twice.times"
: >"$work/twice-baseline.times"
for ((i = 0; i < reps; i++)); do
    run "$build/tunedeck-check" "$twice" >>"$work/twice.times"
    [ -z "$baseline" ] || run "$baseline/tunedeck-check" "$twice" >>"$work/twice-baseline.times"
done
twice_us=$(median <"$work/twice.times")

# peak RSS PROGRAM...: kilobytes, by GNU time's %M
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
truncate -s 600M "$work/huge.csv"
rss_catalogue=$(peak "$build/tunedeck-check" "$catalogue")
rss_huge=$(peak "$build/tunedeck-check" "$work/huge.csv")
if [ -n "$baseline" ]; then
    base_us=$(median <"$work/baseline.times")
    twice_base_us=$(median <"$work/twice-baseline.times")
    rss_base=$(peak "$baseline/tunedeck-check" "$catalogue")
else
    base_us=0 rss_base=0 twice_base_us=0
fi

bytes=$(stat -c %s "$catalogue")
findings=$("$build/tunedeck-check" "$catalogue" | tail -n 1)
awk -v c="$cat_us" -v k="$check_us" -v reps="$reps" -v bytes="$bytes" -v songs="$songs" \
    -v r1="$rss_catalogue" -v r2="$rss_huge" -v last="$findings" \
    -v b="$base_us" -v rb="$rss_base" -v t="$twice_us" -v tb="$twice_base_us" 'BEGIN {
    printf "catalogue: %d songs, %.1f MB (%s)\n", songs, bytes / 1048576, last
    printf "median of %d runs: cat %.1f ms, tunedeck-check %.1f ms = %.1f x cat (goal <= 10)\n", \
        reps, c / 1000, k / 1000, k / c
    printf "peak resident: %.1f MB on the catalogue, %.1f MB on a 600 MB sparse file (goal <= 32)\n", \
        r1 / 1024, r2 / 1024
    if (b > 0)
        printf "the earlier checker: %.1f ms, this one %.2f x it; peak resident %.1f MB, this one %.2f x it\n", \
            b / 1000, k / b, rb / 1024, r1 / rb
    printf "with 1000 songs listed twice: tunedeck-check %.1f ms", t / 1000
    if (tb > 0) printf ", the earlier checker %.1f ms, this one %.2f x it", tb / 1000, t / tb
    printf "\n"
}'
