#!/usr/bin/env bash
# The files beside the catalogue with the real program: two servers in one
# folder keep each other's favourites, a FIFO for a history is refused at
# start, and a history far bigger than what is kept starts under a tight
# address-space limit.
#   files_test.sh SERVE SOURCE_DIR
set -u
serve=$(realpath "$1")
source_dir=$(realpath "$2")
dir=$(mktemp -d "${TMPDIR:-/tmp}/td-files.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -KILL "$p" 2> /dev/null; done
    rm -rf "$dir"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
cp "$source_dir/examples/tunedeck.csv" "$dir/"
cd "$dir" || exit 1

# start NAME [PREFIX...]: a server in this folder, its output in NAME.out and
# NAME.err; sets url_NAME and pid_NAME.
start() {
    local name=$1
    shift
    rm -f "$name.out"
    "$@" "$serve" --listen 127.0.0.1:0 > "$name.out" 2> "$name.err" &
    local pid=$!
    pids+=("$pid")
    for _ in $(seq 200); do
        [ -s "$name.out" ] && break
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.05
    done
    local url
    url=$(head -n 1 "$name.out")
    [[ "$url" =~ ^http://127\.0\.0\.1:([0-9]+)/\?key=([0-9a-f]{32})$ ]] ||
        fail "$name printed '$url', stderr: $(cat "$name.err")"
    printf -v "url_$name" '%s' "http://127.0.0.1:${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
    printf -v "pid_$name" '%s' "$pid"
}
# call NAME METHOD PATH [BODY]: the status, then the body, on standard output.
call() {
    local -n where="url_$1"
    local base=${where% *} key=${where#* }
    curl -s -o body -w '%{http_code}\n' -X "$2" -H "X-Tunedeck-Key: $key" \
        -H "X-Tunedeck-Phone: phone-of-the-test" -H 'Content-Type: application/json' \
        ${4:+--data "$4"} "$base$3"
    cat body
}
stop() {
    local -n pid="pid_$1"
    kill -TERM "$pid"
    wait "$pid" 2> /dev/null
}

# Two numbers the sample has on DAM.
numbers=$(iconv -f CP932 -t UTF-8 tunedeck.csv | cut -d, -f10 | tr -d '"\r' | grep -E '^[0-9-]+$' | head -n 2)
first=$(echo "$numbers" | sed -n 1p)
second=$(echo "$numbers" | sed -n 2p)
[ -n "$second" ] || fail "no two DAM numbers in the sample"

start one
start two
[ "$(call one PUT /api/favourites "{\"singer\":\"花子\",\"machine\":\"DAM\",\"number\":\"$first\"}" | head -n 1)" = 200 ] ||
    fail "the first server did not take a favourite: $(cat body)"
[ "$(call two PUT /api/favourites "{\"singer\":\"花子\",\"machine\":\"DAM\",\"number\":\"$second\"}" | head -n 1)" = 200 ] ||
    fail "the second server did not take a favourite: $(cat body)"
for server in one two; do
    call $server GET "/api/favourites?singer=%E8%8A%B1%E5%AD%90" > list
    grep -q "\"$first\"" list && grep -q "\"$second\"" list ||
        fail "server $server does not list both favourites: $(cat list)"
done
stop one
stop two
start three
call three GET "/api/favourites?singer=%E8%8A%B1%E5%AD%90" > list
grep -q "\"$first\"" list && grep -q "\"$second\"" list ||
    fail "both favourites are not kept for the next start: $(cat list)"
stop three

# A FIFO for a history: the start fails at once, naming it, and does not wait.
mkdir fifo && cp tunedeck.csv fifo/ && mkfifo fifo/tunedeck-history.csv
(cd fifo && timeout -k 2 10 "$serve" --listen 127.0.0.1:0 > out 2> err)
status=$?
[ $status = 124 ] || [ $status = 137 ] && fail "the server waited on a FIFO for its history"
[ $status = 0 ] && fail "the server started with a FIFO for its history"
grep -q "tunedeck-history.csv.*FIFO" fifo/err || fail "the refusal does not name the FIFO: $(cat fifo/err)"

# A history of 200 MB under an address-space limit 64 MB above what the
# server takes with none: it starts, listing the newest send. A sanitizer's
# shadow memory takes no such limit: the check is left to the plain build.
if ldd "$serve" | grep -q -E 'lib(asan|tsan)'; then
    echo "the address-space limit: skipped, the server is built with a sanitizer"
    exit 0
fi
# Each of malloc's arenas takes 64 MB of address space, and how many the
# threads make depends on their timing: both servers take one. The empty
# one's peak is read once its index is built and it has answered.
mkdir big && cp tunedeck.csv big/ && cd big || exit 1
start empty env MALLOC_ARENA_MAX=1
for _ in $(seq 200); do
    call empty GET /api/status | grep -q '"search":"index"' && break
    sleep 0.05
done
call empty GET "/api/history?limit=1" > /dev/null
peak=$(awk '/^VmPeak/ { print $2 }' "/proc/$pid_empty/status")
stop empty
line='"2027-01-01 10:00:00","DAM","D","1234-56","古い歌","歌手","","sent","送信しました"'
{
    printf '"time","machine","letter","number","title","artist","singer","state","outcome"\n'
    yes "$line" | head -c 200000000 | head -n -1
    printf '"2027-01-02 10:00:00","DAM","D","99","最後の歌","歌手","","sent","送信しました"\n'
} > tunedeck-history.csv
start huge env MALLOC_ARENA_MAX=1 prlimit --as=$(((peak + 65536) * 1024))
call huge GET "/api/history?limit=1" > latest
grep -q "最後の歌" latest || fail "the newest send of a big history is not listed: $(cat latest), stderr: $(cat huge.err)"
stop huge
exit 0
