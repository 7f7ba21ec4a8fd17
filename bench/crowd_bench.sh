#!/usr/bin/env bash
# tunedeck-serve in a crowded room, on loopback, every figure from this one run:
#  1. 300 idle and 100 slow-header connections from one address, opened again
#     as the server closes them: a guest on another address, its latencies
#     and how many of its requests were refused (want p99 <= 100 ms, none);
#  2. 32 clients searching (wrk) alone, then beside 200 open event streams
#     whose pages hear a change every 200 ms, in rounds: the p99 ratio
#     (want <= 1.20), and the server's peak memory beside the catalogue
#     (VmHWM less VmRSS once it listens; want <= 64 MB);
#  3. 30 open streams with nothing happening: the server's CPU time over 5 s
#     (want 0 ticks beyond the heartbeats').
# With --check, only what timing cannot move fails it (a refused guest, an
# answer not 200, a stream that did not open, memory); the timings are printed.
#   crowd_bench.sh SERVE SOURCE_DIR [--songs N] [--seconds S] [--rounds R] [--check]
set -u
serve=$(realpath "$1")
source_dir=$(realpath "$2")
shift 2
songs=0 seconds=5 rounds=3 check=0
while [ $# -gt 0 ]; do
    case $1 in
    --songs) songs=$2; shift ;;
    --seconds) seconds=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --check) check=1 ;;
    *) echo "crowd_bench.sh: unknown $1" >&2; exit 2 ;;
    esac
    shift
done
source "$source_dir/tests/remote/start_serve.sh"
crowd="python3 $source_dir/bench/crowd.py"
command -v wrk > /dev/null || { echo "FAIL: wrk is not installed" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/td-crowd.XXXXXX")
pid= helper=
trap '[ -n "$helper" ] && kill "$helper" 2>/dev/null; [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
if [ "$songs" -gt 0 ]; then
    gencat=$(dirname "$serve")/tunedeck-gencat
    "$gencat" --seed 1 --songs "$songs" --out "$dir/tunedeck.csv" || fail "no catalogue"
else
    cp "$source_dir/examples/tunedeck.csv" "$dir/"
fi
start_serve "$serve" "$dir"
pid=$serve_pid
key=${serve_url##*key=}
base=${serve_url%%/\?key=*}
port=${base##*:}
kb() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$pid/status"; }
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
rss_start=$(kb VmRSS)

echo "tunedeck-serve in a crowd: $( [ "$songs" -gt 0 ] && echo "$songs generated songs" || echo "the sample catalogue"), rounds of $seconds s"

# 1. The flood from one address, a guest from another.
flood=$($crowd flood "$port" "$key" "$seconds") || fail "the flood failed: $flood"
echo "  flood: $flood"
failed=$(sed -n 's/.*guest_failed=\([0-9]*\).*/\1/p' <<< "$flood")
[ "$failed" = 0 ] || fail "the guest was refused or failed $failed times beside the flood"
for _ in $(seq 40); do # until the flood's connections are seen closed
    code=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Tunedeck-Key: $key" "$base/api/machines")
    [ "$code" = 200 ] && break
    sleep 0.05
done
[ "$code" = 200 ] || fail "after the flood the remote answers $code"

# 2. 32 searching clients alone and beside 200 streams, in turns.
printf "wrk.headers['X-Tunedeck-Key'] = '%s'\n" "$key" > "$dir/key.lua"
# ソ, in titles and readings of the sample catalogue; a kana of the generated one.
search="$base/api/search?q=%E3%82%BD"
p99() { # wrk's latency line for 99%, in milliseconds
    awk '$1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
         print (u == "us" ? v / 1000 : u == "s" ? v * 1000 : v) }' "$1"
}
search_run() {
    # The 32 are this address's whole share: the last run's must be seen closed.
    for _ in $(seq 40); do
        [ "$(curl -s -o /dev/null -w '%{http_code}' -H "X-Tunedeck-Key: $key" "$base/api/machines")" = 200 ] && break
        sleep 0.05
    done
    sleep 0.5
    wrk -t 4 -c 32 -d "${seconds}s" --timeout 5s --latency -s "$dir/key.lua" "$search" > "$dir/wrk.out" 2>&1 ||
        fail "wrk failed: $(cat "$dir/wrk.out")"
    ! grep -q "Non-2xx\|Socket errors" "$dir/wrk.out" || fail "wrk saw errors: $(cat "$dir/wrk.out")"
    p99 "$dir/wrk.out"
}
alone=() beside=()
for ((r = 0; r < rounds; r++)); do
    alone+=("$(search_run)")
    $crowd streams "$port" "$key" $((seconds + 3)) 200 > "$dir/streams.out" &
    helper=$!
    for _ in $(seq 400); do
        grep -q "open" "$dir/streams.out" 2> /dev/null && break
        sleep 0.05
    done
    grep -qx "open" "$dir/streams.out" || fail "the streams did not open: $(cat "$dir/streams.out" "$dir/serve.err")"
    beside+=("$(search_run)")
    wait "$helper"
    helper=
    grep -q "lines_least=[1-9]" "$dir/streams.out" || fail "a stream heard nothing: $(cat "$dir/streams.out")"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratios=()
for ((r = 0; r < rounds; r++)); do
    ratios+=("$(awk -v a="${alone[r]}" -v b="${beside[r]}" 'BEGIN { printf "%.2f", b / a }')")
done
rss_peak=$(kb VmHWM)
echo "  search p99 alone (ms):          ${alone[*]}"
echo "  search p99 beside 200 (ms):     ${beside[*]}"
echo "  p99 ratio, beside / alone:      ${ratios[*]}; median $(median "${ratios[@]}") (want <= 1.20)"
echo "  $(tail -n 1 "$dir/streams.out")"
extra=$(( (rss_peak - rss_start) / 1024 ))
echo "  memory: ${rss_start} kB once listening, peak ${rss_peak} kB: ${extra} MB beside the catalogue (want <= 64)"
# A sanitized build keeps shadow memory and freed blocks: its figure is shown only.
if ! grep -q __asan_init "$serve"; then
    [ "$extra" -le 64 ] || fail "the server took $extra MB beside the catalogue"
fi

# 3. Quiet pages cost nothing.
$crowd quiet "$port" "$key" 6 30 > "$dir/quiet.out" &
helper=$!
for _ in $(seq 100); do
    grep -q "open" "$dir/quiet.out" 2> /dev/null && break
    sleep 0.05
done
before=$(ticks)
sleep 5
after=$(ticks)
wait "$helper"
helper=
echo "  30 quiet streams: $((after - before)) ticks of the server's CPU in 5 s (a tick is $((1000 / $(getconf CLK_TCK))) ms)"

kill -TERM "$pid"
wait "$pid"
status=$?
pid=
[ $status = 0 ] || fail "status $status after SIGTERM"
[ $check = 1 ] && echo "crowd: none refused, every answer 200, every stream heard, memory in bounds"
exit 0
