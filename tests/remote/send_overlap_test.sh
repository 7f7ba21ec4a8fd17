#!/usr/bin/env bash
# The finder and the remote send at once: the sender's log shows each run
# whole, never two at the same time, and the finder's send reaches the
# remote's history.
#   send_overlap_test.sh FINDER SERVE SOURCE_DIR
source "$3/tests/e2e/lib.sh"
source "$3/tests/remote/start_serve.sh"

e2e_init "$1"
serve=$(realpath "$2")
run=$E2E_DIR/run
serve_pid=
trap '[ -n "$serve_pid" ] && kill -KILL "$serve_pid" 2>/dev/null; _e2e_cleanup' EXIT

# The remote's sends name songs of the catalogue: 11 to 15 on DAM.
{
    echo '"恋の歌","コイノウタ","ｺｲﾉｳﾀ","山田花子","ヤマダハナコ","ﾔﾏﾀﾞﾊﾅｺ","","",,1234,,,,,,,,,'
    for n in 11 12 13 14 15; do echo "\"朝の歌$n\",\"\",\"\",\"誰か\",\"\",\"\",\"\",\"\",,$n,,,,,,,,,"; done
} | e2e_catalogue
# A slow sender that says when it starts and ends.
cat > "$run/irsender" << 'EOF2'
#!/bin/sh
echo "start $1 $2" >> irsender.log
sleep 0.3
echo "end $1 $2" >> irsender.log
EOF2
chmod 755 "$run/irsender"

start_serve "$serve" "$run"
url=$serve_url
[[ "$url" =~ ^http://127\.0\.0\.1:([0-9]+)/\?key=([0-9a-f]+)$ ]] || e2e_fail "remote printed '$url'"
port=${BASH_REMATCH[1]}
key=${BASH_REMATCH[2]}
# Each from a phone of its own: a phone has at most three waiting.
remote_send() {
    curl -s -o /dev/null -H "X-Tunedeck-Key: $key" -H "X-Tunedeck-Phone: phone-number-$1" -X POST -d "{\"machine\":\"DAM\",\"number\":\"$1\"}" \
        "http://127.0.0.1:$port/api/send"
}

e2e_start
e2e_menu Down Space # DAM
e2e_criterion 1 "恋"
e2e_keys Space
e2e_wait_text '恋の歌'

# Three from the remote, the finder's RETURN while the first runs, two more.
remote_send 11
remote_send 12
remote_send 13
e2e_keys Enter
remote_send 14
remote_send 15
e2e_wait_lines "$run/irsender.log" 12
sleep 0.5 # nothing more may come
e2e_expect_equal "the sender's log, two lines a send" "$(wc -l < "$run/irsender.log")" 12
overlaps=$(awk 'NR % 2 == 1 { if ($1 != "start") bad++; started = $2 " " $3 }
                NR % 2 == 0 { if ($1 != "end" || $2 " " $3 != started) bad++ }
                END { print bad + 0 }' "$run/irsender.log")
[ "$overlaps" = 0 ] || e2e_fail "sends overlap: $(cat "$run/irsender.log")"
grep -q '^start D 1234$' "$run/irsender.log" || e2e_fail "the finder's send is not in the log"

# The finder's send is in the remote's history too.
history=$(curl -s -H "X-Tunedeck-Key: $key" "http://127.0.0.1:$port/api/history")
[[ "$history" == *'"number":"1234","title":"恋の歌","artist":"山田花子","singer":"","state":"sent"'* ]] ||
    e2e_fail "the finder's send is not in the history: $history"

kill -TERM "$serve_pid"
wait "$serve_pid"
status=$?
serve_pid=
e2e_expect_equal "the remote's exit status" "$status" 0
e2e_keys q
e2e_wait_exit
echo "the finder and the remote took turns with the sender"
