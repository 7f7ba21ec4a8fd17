#!/usr/bin/env bash
# The remote and the finder take turns with the sender whatever happens to
# ./irsender meanwhile: replaced by copy and rename while the remote's send
# runs, the finder's send still waits for it. And a remote killed outright
# mid-send leaves its sender's child running: the next remote ends it before
# its first send and says so.
#   sender_turns_test.sh FINDER SERVE SOURCE_DIR
source "$3/tests/e2e/lib.sh"
source "$3/tests/remote/start_serve.sh"

e2e_init "$1"
serve=$(realpath "$2")
run=$E2E_DIR/run
serve_pid=
trap '[ -n "$serve_pid" ] && kill -KILL "$serve_pid" 2>/dev/null; _e2e_cleanup' EXIT

e2e_catalogue << 'EOF2'
"恋の歌","コイノウタ","ｺｲﾉｳﾀ","山田花子","ヤマダハナコ","ﾔﾏﾀﾞﾊﾅｺ","","",,1234,,,,,,,,,
EOF2
# A slow sender that says when it starts and ends; with the file "leave", it
# leaves a child running, and with "look" it first says whether that child runs.
cat > "$run/irsender" << 'EOF2'
#!/bin/sh
if [ -e look ]; then
    state=$(awk '{print $3}' "/proc/$(cat child.pid)/stat" 2> /dev/null)
    [ -n "$state" ] && [ "$state" != Z ] && echo "the child runs" >> irsender.log
fi
echo "start $1 $2" >> irsender.log
if [ -e leave ]; then sleep 300 & echo $! > child.pid; wait; fi
sleep 0.5
echo "end $1 $2" >> irsender.log
EOF2
chmod 755 "$run/irsender"
running() { # PID: there and not a zombie
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2> /dev/null)
    [ -n "$state" ] && [ "$state" != Z ]
}

address() {
    [[ "$serve_url" =~ ^http://127\.0\.0\.1:([0-9]+)/\?key=([0-9a-f]+)$ ]] ||
        e2e_fail "remote printed '$serve_url'"
    port=${BASH_REMATCH[1]}
    key=${BASH_REMATCH[2]}
}
remote_send() {
    curl -s -o /dev/null -w '%{http_code}' -H "X-Tunedeck-Key: $key" -X POST \
        -d '{"machine":"DAM","number":"1234"}' "http://127.0.0.1:$port/api/send"
}

# The remote's send runs; ./irsender is copied and renamed over; the finder's
# RETURN waits for the remote's send to end.
start_serve "$serve" "$run"
address
e2e_start
e2e_menu Down Space # DAM
e2e_criterion 1 "恋"
e2e_keys Space
e2e_wait_text '恋の歌'
e2e_expect_equal "the remote's send" "$(remote_send)" 202
e2e_wait_lines "$run/irsender.log" 1
cp "$run/irsender" "$run/irsender.new" && mv "$run/irsender.new" "$run/irsender"
e2e_keys Enter
e2e_wait_lines "$run/irsender.log" 4
e2e_expect_equal "the sender's log" "$(cat "$run/irsender.log")" \
    "$(printf 'start D 1234\nend D 1234\nstart D 1234\nend D 1234')"
e2e_quit

# Killed outright mid-send, with the sender's child running.
rm -f "$run/irsender.log"
touch "$run/leave"
e2e_expect_equal "the remote's send" "$(remote_send)" 202
for ((i = 0; i < 200; i++)); do [ -s "$run/child.pid" ] && break; sleep 0.05; done
child=$(cat "$run/child.pid")
[ -s "$run/tunedeck-sending" ] || e2e_fail "no record of the running sender"
{
    kill -KILL "$serve_pid"
    wait "$serve_pid"
} 2> /dev/null
serve_pid=
sleep 0.2
running "$child" || e2e_fail "the sender's child did not run on: nothing to test"
rm -f "$run/leave"
touch "$run/look"
rm -f "$run/serve.out" "$run/serve.err"
start_serve "$serve" "$run"
address
for ((i = 0; i < 100; i++)); do running "$child" || break; sleep 0.05; done
! running "$child" || e2e_fail "the restarted remote left the sender's child running"
# The child may end a moment before the remote writes that it ended it.
said=
for ((i = 0; i < 100; i++)); do
    grep -q "tunedeck-sending: a sender left running by a program killed outright: [0-9]* process" \
        "$run/serve.err" && said=1 && break
    sleep 0.05
done
[ -n "$said" ] || e2e_fail "the remote did not say so: $(cat "$run/serve.err")"
e2e_expect_equal "the next send" "$(remote_send)" 202
e2e_wait_lines "$run/irsender.log" 3
grep -q "the child runs" "$run/irsender.log" && e2e_fail "the next send ran over the child"
kill -TERM "$serve_pid"
wait "$serve_pid"
serve_pid=
echo "the sender's turns held, and what a killed remote left was ended"
