#!/usr/bin/env bash
# tunedeck-serve as a program: its options, the address it prints, the key
# file, a start-up that fails, and a stop while a send runs.
#   serve_test.sh SERVE SOURCE_DIR
set -u
serve=$(realpath "$1")
source_dir=$(realpath "$2")
dir=$(mktemp -d "${TMPDIR:-/tmp}/td-serve.XXXXXX")
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
cp "$source_dir/examples/tunedeck.csv" "$dir/"
cd "$dir" || exit 1

# Bad usage is 2, with one line on stderr; --help is 0.
for args in "--listen" "--listen 127.0.0.1" "--listen 127.0.0.1:70000" "--machines DAM,Nope" \
    "--machines DAM,dam" "--nope" "operand" "--key-file="; do
    # shellcheck disable=SC2086
    "$serve" $args > out 2> err
    status=$?
    [ $status = 2 ] || fail "'$args': status $status, expected 2"
    [ "$(wc -l < err)" = 1 ] || fail "'$args': stderr is not one line: $(cat err)"
done
"$serve" --help > out || fail "--help did not exit 0"
grep -q -- "--listen ADDR:PORT" out || fail "--help does not name --listen"

# Starts, prints the address with a key of 32 hexadecimal digits, no QR code
# off a terminal, and ends with 0 on SIGTERM.
start() {
    rm -f out # before the start: the shell truncates it only once the program's process runs
    "$serve" --listen 127.0.0.1:0 "$@" > out 2> err &
    pid=$!
    for _ in $(seq 100); do
        [ -s out ] && break
        sleep 0.05
    done
    url=$(head -n 1 out)
    [[ "$url" =~ ^http://127\.0\.0\.1:([0-9]+)/\?key=([0-9a-f]{32})$ ]] || fail "printed '$url', stderr: $(cat err)"
    port=${BASH_REMATCH[1]}
    key=${BASH_REMATCH[2]}
}
stop() {
    kill -"${1:-TERM}" "$pid"
    wait "$pid"
    status=$?
    pid=
    [ $status = 0 ] || fail "status $status after SIG${1:-TERM}: $(cat err)"
}
start
[ "$(wc -l < out)" = 1 ] || fail "more than the address printed off a terminal"
stop TERM

# A key file: made 0600, the same key next time.
start --key-file key
first=$key
stop INT
[ "$(stat -c %a key)" = 600 ] || fail "key file mode $(stat -c %a key)"
[ "$(cat key)" = "$first" ] || fail "key file holds '$(cat key)', printed $first"
start --key-file key
[ "$key" = "$first" ] || fail "a kept key changed: $key, then $first"
stop
echo "not a key" > badkey
"$serve" --listen 127.0.0.1:0 --key-file badkey > out 2> err
[ $? = 1 ] || fail "a bad key file does not end with 1"
grep -q badkey err || fail "the message does not name the key file: $(cat err)"

# A start-up failure is 1, the finder's reason on stderr.
mkdir empty
(cd empty && "$serve" --listen 127.0.0.1:0 > out 2> err)
[ $? = 1 ] || fail "no catalogue: not status 1"
grep -q "tunedeck.csv is not exist" empty/err || fail "no catalogue: $(cat empty/err)"

# A stop while a send runs: it finishes, the one waiting is not sent. A
# Ctrl-C at the terminal (SIGINT to the whole group) does not reach the sender.
cat > irsender << 'EOS'
#!/bin/sh
echo "start $2" >> irsender.log
sleep 1
echo "end $2" >> irsender.log
EOS
chmod 755 irsender
rm -f out
setsid "$serve" --listen 127.0.0.1:0 > out 2> err &
pid=$!
for _ in $(seq 100); do
    [ -s out ] && break
    sleep 0.05
done
url=$(head -n 1 out)
key=${url##*key=}
port=${url#http://127.0.0.1:}
port=${port%%/*}
for n in 1 2; do
    curl -s -o /dev/null -w '%{http_code}\n' -H "X-Tunedeck-Key: $key" -X POST \
        -d "{\"machine\":\"DAM\",\"number\":\"$n\"}" "http://127.0.0.1:$port/api/send" >> codes
done
[ "$(cat codes)" = $'202\n202' ] || fail "sends answered $(cat codes)"
for _ in $(seq 100); do
    [ -s irsender.log ] && break
    sleep 0.05
done
kill -INT -- -"$pid"
wait "$pid"
status=$?
pid=
[ $status = 0 ] || fail "status $status after SIGINT with a send running"
[ "$(cat irsender.log)" = $'start 1\nend 1' ] || fail "the sender's log: $(cat irsender.log)"
grep -q '"1","","","","sent","送信しました"' tunedeck-history.csv || fail "the send is not in the history"
grep -q '"2","","","","not_sent",' tunedeck-history.csv || fail "the waiting send is not recorded"
echo "tunedeck-serve: options, address, key file, start-up failure and stop all pass"
