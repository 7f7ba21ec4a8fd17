#!/usr/bin/env bash
# 60 sends from 20 phones at once: every one runs exactly once, one at a
# time, and the phones take turns (the sender's log shows them interleaved).
# Sends refused while 50 wait are asked again, as a guest would.
#   fair_turns_test.sh SERVE SOURCE_DIR
set -u
serve=$(realpath "$1")
source "$2/tests/remote/start_serve.sh"
dir=$(mktemp -d "${TMPDIR:-/tmp}/td-turns.XXXXXX")
serve_pid=
trap '[ -n "$serve_pid" ] && kill -KILL "$serve_pid" 2> /dev/null; rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
phones=20
each=3
# Song P0K on DAM for phone P's K-th send.
{
    printf '%-138s\r\n' "tunedeck fair turns"
    for ((p = 1; p <= phones; p++)); do
        for ((k = 1; k <= each; k++)); do
            printf '"song %d-%d","","","phone %d","","","","",,%d0%d,,,,,,,,,\r\n' $p $k $p $p $k
        done
    done
} > "$dir/tunedeck.csv"
# One at a time: a second sender at once finds the folder "running" there.
cat > "$dir/irsender" << 'EOS'
#!/bin/sh
mkdir running 2> /dev/null || echo "overlap $2" >> irsender.log
echo "$2" >> irsender.log
while [ -e hold ]; do sleep 0.02; done
rmdir running
EOS
chmod 755 "$dir/irsender"
touch "$dir/hold"
start_serve "$serve" "$dir"
[[ "$serve_url" =~ ^http://127\.0\.0\.1:([0-9]+)/\?key=([0-9a-f]+)$ ]] || fail "printed '$serve_url'"
port=${BASH_REMATCH[1]}
key=${BASH_REMATCH[2]}
# PHONE NUMBER: until the send is queued (202), asking again after a 429, or
# a 503 when more of the phones than an address may hold ask at once (here
# every phone is this machine's one address).
ask() {
    local code
    for ((try = 0; try < 200; try++)); do
        code=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Tunedeck-Key: $key" \
            -H "X-Tunedeck-Phone: phone-$1-of-the-room" -X POST \
            -d "{\"machine\":\"DAM\",\"number\":\"$2\"}" "http://127.0.0.1:$port/api/send")
        [ "$code" = 202 ] && { echo "$1 $2" >> "$dir/asked"; return 0; }
        [ "$code" = 429 ] || [ "$code" = 503 ] || { echo "$1 $2 answered $code" >> "$dir/bad"; return 1; }
        sleep 0.1
    done
    echo "$1 $2 never queued" >> "$dir/bad"
}
begun=$(date +%s.%N)
# The first phone's first send runs (held); then every phone asks its three at once.
ask 1 101
for ((i = 0; i < 100; i++)); do [ -s "$dir/irsender.log" ] && break; sleep 0.05; done
asking=()
for ((p = 1; p <= phones; p++)); do
    for ((k = 1; k <= each; k++)); do
        [ $p = 1 ] && [ $k = 1 ] && continue
        ask $p "${p}0$k" &
        asking+=($!)
    done
done
# Once 50 wait, the sender goes on; the refused ones get in as places free.
for ((i = 0; i < 200; i++)); do [ "$(wc -l < "$dir/asked")" -ge 51 ] && break; sleep 0.05; done
held=$(wc -l < "$dir/asked")
rm "$dir/hold"
wait "${asking[@]}"
[ ! -s "$dir/bad" ] || fail "$(cat "$dir/bad")"
for ((i = 0; i < 400; i++)); do [ "$(wc -l < "$dir/irsender.log")" -ge $((phones * each)) ] && break; sleep 0.05; done
sleep 0.3 # nothing more may run
took=$(awk -v a="$begun" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
log=$dir/irsender.log
grep -q overlap "$log" && fail "two senders at once: $(grep overlap "$log")"
[ "$(wc -l < "$log")" = $((phones * each)) ] || fail "$(wc -l < "$log") sends ran, not $((phones * each))"
[ "$(sort "$log" | uniq -d)" = "" ] || fail "run twice: $(sort "$log" | uniq -d)"
# The sends queued while the first ran: no phone twice in a row.
phone_of() { sed 's/0[0-9]$//'; }
# (The first ran alone: its phone may come next.)
repeats=$(sed -n "2,${held}p" "$log" | phone_of | uniq -d | wc -l)
[ "$repeats" = 0 ] || fail "a phone ran twice in a row while others waited: $(phone_of < "$log" | tr '\n' ' ')"
kill -TERM "$serve_pid"
wait "$serve_pid" || fail "the remote's exit status $?"
serve_pid=
echo "$((phones * each)) sends from $phones phones: each ran once, one at a time, in turns" \
    "($held queued while the first ran; $took s in all)"
