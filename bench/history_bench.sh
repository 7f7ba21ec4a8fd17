#!/usr/bin/env bash
# The remote's start-up against the size of its history: STARTS starts each
# with an empty history and with one of 100 MB, from launch to the printed
# address, as medians and their ratio in this run, with the peak resident
# size (VmHWM) of each; then one start with a 1 GB history under a 1 GB
# address-space limit, which must start or fail with a message, never abort.
# The 1 GB case is skipped with a line when the disk lacks room.
#   bench/history_bench.sh [BUILD_DIR [STARTS]]     defaults: build, 5
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
starts=${2:-5}
serve=$build/tunedeck-serve
work=$(mktemp -d "${TMPDIR:-/tmp}/tunedeck-history-bench-XXXXXX")
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2> /dev/null; rm -rf "$work"' EXIT
cp "$here/../examples/tunedeck.csv" "$work/"
cd "$work" || exit 2
line='"2027-01-01 10:00:00","DAM","D","1234-56","古い歌","歌手","花子","sent","送信しました"'
header='"time","machine","letter","number","title","artist","singer","state","outcome"'
history() { # history BYTES: a history of about BYTES bytes
    {
        echo "$header"
        yes "$line" | head -c "$1" | head -n -1
    } > tunedeck-history.csv
}

# start [PREFIX...]: one start; prints "MILLISECONDS KB" or "failed STATUS: what it said".
start() {
    rm -f out
    local t0 t1
    t0=$(date +%s%N)
    "$@" "$serve" --listen 127.0.0.1:0 > out 2> err &
    pid=$!
    while [ ! -s out ] && kill -0 "$pid" 2> /dev/null; do sleep 0.005; done
    t1=$(date +%s%N)
    if [ ! -s out ]; then
        wait "$pid"
        echo "failed $?: $(head -c 300 err)"
        pid=
        return
    fi
    local kb
    kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
    kill -TERM "$pid"
    wait "$pid"
    pid=
    echo "$(((t1 - t0) / 1000000)) $kb"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A ms kb
for size in 0 100000000; do
    history "$size"
    : > runs
    for ((i = 0; i < starts; i++)); do start >> runs; done
    grep -q failed runs && { echo "history of $size bytes: $(grep failed runs | head -n 1)"; exit 1; }
    ms[$size]=$(cut -d' ' -f1 runs | median)
    kb[$size]=$(cut -d' ' -f2 runs | median)
done
awk -v e="${ms[0]}" -v b="${ms[100000000]}" -v ek="${kb[0]}" -v bk="${kb[100000000]}" 'BEGIN {
    printf "remote start-up, empty history: %d ms median, %.1f MB peak resident\n", e, ek / 1024
    printf "remote start-up, 100 MB history: %d ms median (%.2f x the empty one), %.1f MB peak resident (%.1f MB more)\n",
        b, b / (e > 0 ? e : 1), bk / 1024, (bk - ek) / 1024
}'

free_mb=$(df -Pm . | awk 'NR == 2 { print $4 }')
if [ "${free_mb:-0}" -lt 1200 ]; then
    echo "remote start-up, 1 GB history under a 1 GB address-space limit: skipped, ${free_mb} MB free"
    exit 0
fi
history 1000000000
result=$(start prlimit --as=1073741824)
case "$result" in
failed*) echo "remote start-up, 1 GB history under a 1 GB address-space limit: $result" ;;
*) echo "remote start-up, 1 GB history under a 1 GB address-space limit: started in ${result% *} ms, $((${result#* } / 1024)) MB peak resident" ;;
esac
