#!/usr/bin/env bash
# tunedeck-serve as a program: its options, what it prints, the key files, a
# busy port, the ending signals, each start-up failure, --dir, and a stop
# while a send runs.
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
here=$(pwd)

# Bad usage is 2, with one line on stderr; --help is 0.
for args in "--listen" "--listen 127.0.0.1" "--listen 127.0.0.1:70000" "--machines DAM,Nope" \
    "--machines DAM,dam" "--nope" "operand" "--key-file=" "--owner-key-file=" "--dir=" \
    "--threads 0" "--threads 257" "--threads x" "--threads" "--dir a --dir b"; do
    # shellcheck disable=SC2086
    "$serve" $args > out 2> err
    status=$?
    [ $status = 2 ] || fail "'$args': status $status, expected 2"
    [ "$(wc -l < err)" = 1 ] || fail "'$args': stderr is not one line: $(cat err)"
done
"$serve" --help > out || fail "--help did not exit 0"
for option in --listen --owner-key-file --dir --threads; do
    grep -q -- "$option" out || fail "--help does not name $option"
done

# Waits for what a server started in the background prints (up to its
# owner's line); sets url, port, key and owner.
started() {
    for _ in $(seq 100); do
        grep -q owner out 2> /dev/null && break
        sleep 0.05
    done
    url=$(head -n 1 out)
    [[ "$url" =~ ^http://127\.0\.0\.1:([0-9]+)/\?key=([0-9a-f]{32})$ ]] || fail "printed '$url', stderr: $(cat err)"
    port=${BASH_REMATCH[1]}
    key=${BASH_REMATCH[2]}
    owner=$(grep -o 'owner?key=[0-9a-f]*' out)
    owner=${owner#owner?key=}
}
start() {
    rm -f out # before the start: the shell truncates it only once the program's process runs
    "$serve" --listen 127.0.0.1:0 "$@" > out 2> err &
    pid=$!
    started
}
stop() {
    kill -"${1:-TERM}" "$pid"
    wait "$pid"
    status=$?
    pid=
    [ $status = 0 ] || fail "status $status after SIG${1:-TERM}: $(cat err)"
}

# The address, then (on loopback) that phones cannot reach it and what serves
# the room, then the owner's page on a line of its own; no QR code off a terminal.
start
[ "$(wc -l < out)" = 3 ] || fail "not three lines printed off a terminal: $(cat out)"
sed -n 2p out | grep -q "phones cannot reach it.*--listen 0\.0\.0\.0:$port" ||
    fail "no word that phones cannot reach a loopback address: $(cat out)"
[[ "$(sed -n 3p out)" =~ ^The\ owner.*:\ http://127\.0\.0\.1:$port/owner\?key=[0-9a-f]{32}$ ]] ||
    fail "the owner's line: $(sed -n 3p out)"
[ "$owner" != "$key" ] || fail "the owner's key is the guests' key"
stop TERM

# Key files: made 0600, the same keys next time; the owner's apart from the guests'.
start --key-file key --owner-key-file owner.key
first=$key
first_owner=$owner
stop INT
for f in key owner.key; do
    [ "$(stat -c %a $f)" = 600 ] || fail "$f mode $(stat -c %a $f)"
done
[ "$(cat key)" = "$first" ] || fail "key file holds '$(cat key)', printed $first"
[ "$(cat owner.key)" = "$first_owner" ] || fail "owner key file holds '$(cat owner.key)', printed $first_owner"
start --key-file key --owner-key-file owner.key
[ "$key" = "$first" ] || fail "a kept key changed: $key, then $first"
[ "$owner" = "$first_owner" ] || fail "a kept owner key changed: $owner, then $first_owner"

# A changed catalogue is read again and every open page told; the owner's
# reload is taken (202), a guest's refused.
curl -s -N --max-time 4 -H "X-Tunedeck-Key: $key" "http://127.0.0.1:$port/api/events" > events &
listener=$!
sleep 0.3
cat "$source_dir/examples/tunedeck.csv" "$source_dir/examples/tunedeck.csv" > tunedeck.csv.new
mv tunedeck.csv.new tunedeck.csv
for _ in $(seq 80); do
    grep -q catalogue events && break
    sleep 0.05
done
grep -q '^{"changed":\[.*"catalogue"' events || fail "a changed catalogue was not told: $(cat events)"
kill "$listener" 2> /dev/null
wait "$listener" 2> /dev/null
cp "$source_dir/examples/tunedeck.csv" tunedeck.csv
for who in "$key 403" "$owner 202"; do
    set -- $who
    code=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "X-Tunedeck-Key: $1" "http://127.0.0.1:$port/api/reload")
    [ "$code" = "$2" ] || fail "a reload with the key $1 answered $code, not $2"
done

# A port in use is refused, never shared: the first server keeps every request.
"$serve" --listen "127.0.0.1:$port" > out2 2> err2
status=$?
[ $status = 1 ] || fail "a second server on port $port: status $status"
grep -qx "tunedeck-serve: cannot listen on 127.0.0.1:$port: in use;.*--listen.*" err2 ||
    fail "a second server on port $port says: $(cat err2)"
for _ in 1 2 3 4 5 6; do
    curl -s -o /dev/null -w '%{http_code}\n' -H "X-Tunedeck-Key: $key" "http://127.0.0.1:$port/api/machines"
done > codes
[ "$(sort -u codes)" = 200 ] || fail "the first server answered $(tr '\n' ' ' < codes)"
rm codes
stop

# SIGHUP stops it, unless it was ignored at start (nohup): then it stays
# ignored, and SIGTERM still stops it. (SIGINT, ignored in a script's
# background job, stopped it above.)
start
stop HUP
rm -f out
(trap '' HUP && exec "$serve" --listen 127.0.0.1:0 > out 2> err) &
pid=$!
started
kill -HUP "$pid"
sleep 0.3
kill -0 "$pid" 2> /dev/null || fail "SIGHUP ended a server started with it ignored"
code=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Tunedeck-Key: $key" "http://127.0.0.1:$port/api/machines")
[ "$code" = 200 ] || fail "after an ignored SIGHUP the server answers $code"
stop TERM

# Each start-up failure: status 1 and one line on stderr, naming the folder
# (or the file) and what to do.
echo "not a key" > badkey
mkdir -p empty dirfolder/tunedeck.csv big
truncate -s 3G big/tunedeck.csv
while IFS='|' read -r what args expected; do
    # shellcheck disable=SC2086
    "$serve" --listen 127.0.0.1:0 $args > out 2> err
    status=$?
    [ $status = 1 ] || fail "$what: status $status, expected 1: $(cat err)"
    [ "$(wc -l < err)" = 1 ] || fail "$what: not one line: $(cat err)"
    grep -q -- "$expected" err || fail "$what: '$(cat err)' does not say '$expected'"
done << EOF
a bad key file|--key-file badkey|^tunedeck-serve: badkey: .*--key-file
a bad owner key file|--owner-key-file badkey|^tunedeck-serve: badkey: .*--owner-key-file
no such folder|--dir $here/nothing|cannot use the folder $here/nothing: .*--dir
no catalogue|--dir $here/empty|no catalogue in $here/empty (tunedeck.csv): make one with tunedeck-import .*--dir
a folder named as the catalogue|--dir $here/dirfolder|$here/dirfolder/tunedeck.csv is a folder, not a catalogue file: put the catalogue there
a catalogue the finder refuses|--dir $here/big|$here/big/tunedeck.csv is too large: 3221225472 bytes, and the finder loads at most 536870911: import fewer songs .*tunedeck-check
EOF
rm -r big

# A stop while a send runs: it finishes, the one waiting is not sent. A
# Ctrl-C at the terminal (SIGINT to the whole group) does not reach the
# sender. Started elsewhere with --dir: the folder's files are the ones used.
cat > irsender << 'EOS'
#!/bin/sh
echo "start $2" >> irsender.log
sleep 1
echo "end $2" >> irsender.log
EOS
chmod 755 irsender
rm -f out
mkdir elsewhere
(cd elsewhere && exec setsid "$serve" --listen 127.0.0.1:0 --dir "$here" > "$here/out" 2> "$here/err") &
pid=$!
started
for n in 5897-29 1295-26; do # two songs of the sample on DAM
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
[ "$(cat irsender.log)" = $'start 5897-29\nend 5897-29' ] || fail "the sender's log: $(cat irsender.log)"
grep -q '"5897-29","表参道に歌う","ソーダフロート","","sent","送信しました"' tunedeck-history.csv ||
    fail "the send is not in the history"
grep -q '"1295-26","夏の十六夜","朝倉翔","","not_sent",' tunedeck-history.csv ||
    fail "the waiting send is not recorded"
[ -z "$(ls elsewhere)" ] || fail "--dir: files made where it was started: $(ls elsewhere)"

# A stop signal always ends it: a sender that ignores SIGTERM and does not
# end; a second SIGTERM ends the server at once, with the reason on stderr
# when the send was left behind.
cat > irsender << 'EOS'
#!/bin/sh
trap '' TERM INT HUP
echo $$ > irsender.pid
echo "start $2" >> irsender.log
sleep 30
EOS
rm -f irsender.log
start
curl -s -o /dev/null -H "X-Tunedeck-Key: $key" -X POST -d '{"machine":"DAM","number":"5897-29"}' \
    "http://127.0.0.1:$port/api/send"
for _ in $(seq 100); do
    [ -s irsender.log ] && break
    sleep 0.05
done
[ -s irsender.log ] || fail "the stuck sender never started"
begun=$(date +%s%N)
kill -TERM "$pid"
sleep 0.5
kill -TERM "$pid" 2> /dev/null
wait "$pid"
status=$?
pid=
took=$(( ($(date +%s%N) - begun) / 1000000 ))
[ $took -lt 3000 ] || fail "two SIGTERMs took $took ms to end the server"
[ $status = 0 ] || { [ $status = 1 ] && grep -q "did not end" err; } ||
    fail "status $status after two SIGTERMs: $(cat err)"
# The sender runs in a process group of its own: ended here, with its sleep.
kill -KILL -- -"$(cat irsender.pid)" 2> /dev/null
echo "tunedeck-serve: options, what it prints, key files, a busy port, signals, start-up failures, --dir and a stop all pass"
