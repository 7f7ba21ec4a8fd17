#!/usr/bin/env bash
# A short, bounded load on loopback: 31 connections searching at once with
# wrk for 3 seconds. Every answer is 200, and the remote still answers and
# stops cleanly afterwards. (make bench measures the rates.)
#   load_test.sh SERVE SOURCE_DIR
set -u
serve=$(realpath "$1")
source_dir=$(realpath "$2")
source "$source_dir/tests/remote/start_serve.sh"
command -v wrk > /dev/null || { echo "FAIL: wrk is not installed" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/td-load.XXXXXX")
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
cp "$source_dir/examples/tunedeck.csv" "$dir/"
start_serve "$serve" "$dir"
pid=$serve_pid
url=$serve_url
key=${url##*key=}
base=${url%%/\?key=*}
printf "wrk.headers['X-Tunedeck-Key'] = '%s'\n" "$key" > "$dir/key.lua"
# ソ, in titles and readings of the sample catalogue. wrk first opens and
# closes one connection of its own to try the address; a loaded server may
# still count it when the others come, and 32 more would be over this
# address's share (answered 503, and wrk's reconnections then with it).
wrk -t 4 -c 31 -d 3s --timeout 5s -s "$dir/key.lua" "$base/api/search?q=%E3%82%BD" > "$dir/wrk.out" 2>&1 ||
    fail "wrk failed: $(cat "$dir/wrk.out")"
grep -q "Requests/sec" "$dir/wrk.out" || fail "wrk measured nothing: $(cat "$dir/wrk.out")"
! grep -q "Non-2xx" "$dir/wrk.out" || fail "answers other than 200: $(cat "$dir/wrk.out")"
! grep -q "Socket errors" "$dir/wrk.out" || fail "socket errors: $(cat "$dir/wrk.out")"
# wrk's 31 connections are nearly this address's whole share until the server has
# seen them close (a search in progress may hold a thread a moment).
for _ in $(seq 40); do
    code=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Tunedeck-Key: $key" "$base/api/machines")
    [ "$code" = 200 ] && break
    sleep 0.05
done
[ "$code" = 200 ] || fail "after the load the remote answers $code"
kill -TERM "$pid"
wait "$pid"
status=$?
pid=
[ $status = 0 ] || fail "status $status after SIGTERM"
grep "Requests/sec" "$dir/wrk.out"
# The crowd, briefly: a flood from one address beside a guest on another,
# event streams beside the searches, quiet streams. What timing cannot move
# must hold; the figures are printed (make bench runs it longer, on 300k songs).
bash "$source_dir/bench/crowd_bench.sh" "$serve" "$source_dir" --seconds 2 --rounds 1 --check
