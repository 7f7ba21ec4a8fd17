#!/usr/bin/env bash
# The finder's append to the history with what others leave in its place:
# a FIFO (the finder must not wait on it), a torn last line (the next send
# goes on a line of its own), and a disk that fills half way through a line
# (the line is taken back, and the next one, once there is room, is whole).
# The full disk is a small tmpfs where it can be mounted, else a file size
# limit on the finder.
#   finder_files_test.sh FINDER SOURCE_DIR
source "$2/tests/e2e/lib.sh"

finder=$(realpath "$1")
e2e_init "$finder"
run=$E2E_DIR/run
mounted=
trap '[ -n "$mounted" ] && umount -l "$run"; _e2e_cleanup' EXIT
if mount -t tmpfs -o size=32k tunedeck-test "$run" 2> /dev/null; then
    mounted=yes
else
    # A file size limit instead, taken off later with prlimit --pid.
    cat > "$E2E_DIR/limited" << EOF2
#!/bin/sh
trap '' XFSZ
exec prlimit --fsize=4096:unlimited "$finder" "\$@"
EOF2
    chmod 755 "$E2E_DIR/limited"
    E2E_BINARY=$E2E_DIR/limited
fi

e2e_catalogue << 'EOF2'
"恋の歌","コイノウタ","ｺｲﾉｳﾀ","山田花子","ヤマダハナコ","ﾔﾏﾀﾞﾊﾅｺ","","",,1234,,,,,,,,,
EOF2
# The sender's log lies outside the small disk.
cat > "$run/irsender" << EOF2
#!/bin/sh
echo "\$1 \$2" >> "$E2E_DIR/irsender.log"
EOF2
chmod 755 "$run/irsender"
history=$run/tunedeck-history.csv
header='"time","machine","letter","number","title","artist","singer","state","outcome"'

e2e_start
e2e_menu Down Space # DAM
e2e_criterion 1 "恋"
e2e_keys Space
e2e_wait_text '恋の歌'
# send N: RETURN, and the sender's Nth run; then the finder is back.
send() {
    e2e_keys Enter
    e2e_wait_lines "$E2E_DIR/irsender.log" "$1"
    e2e_wait_gone '送信中'
    sleep 0.3 # its append, after the sender
}

# A FIFO for a history: the send goes through and the finder goes on.
mkfifo "$history"
send 1
rm "$history"

# A torn last line: the finder's line starts on a line of its own.
printf '%s\n"2027-01-01 10:00:00","DAM","D","99' "$header" > "$history"
send 2
[ "$(sed -n 2p "$history")" = '"2027-01-01 10:00:00","DAM","D","99' ] ||
    e2e_fail "the torn line is not left alone: $(cat "$history")"
sed -n 3p "$history" | grep -q '^"[0-9-]* [0-9:]*","DAM","D","1234","恋の歌","山田花子","","sent","送信しました"$' ||
    e2e_fail "the finder's line is not whole on a line of its own: $(cat "$history")"

# A disk with 50 bytes left in the history's last page.
{
    echo "$header"
    for ((i = 0; i < 100; i++)); do echo '"2027-01-01 10:00:00","DAM","D","1","t","a","","sent","x"'; done
} | head -c 4046 > "$history"
printf '\n' >> "$history"
if [ -n "$mounted" ]; then
    dd if=/dev/zero of="$run/filler" bs=4096 2> /dev/null
fi
before=$(stat -c %s "$history")
lines=$(wc -l < "$history")
send 3
e2e_expect_equal "the history's size after a send into a full disk" "$(stat -c %s "$history")" "$before"
if [ -n "$mounted" ]; then
    rm "$run/filler"
else
    prlimit --pid "$(cat "$E2E_DIR/pid")" --fsize=unlimited:unlimited
fi
send 4
e2e_expect_equal "the history's size once there is room" \
    "$(($(stat -c %s "$history") > before))" 1
tail -n 1 "$history" | grep -q '^"[0-9-]* [0-9:]*","DAM","D","1234","恋の歌","山田花子","","sent","送信しました"$' ||
    e2e_fail "the send after the full disk is not whole: $(tail -n 2 "$history")"
e2e_expect_equal "lines added once there is room" "$(($(wc -l < "$history") - lines))" 1

e2e_quit
e2e_expect_equal "the finder's exit status" "$E2E_STATUS" 0
echo "the finder's appends survived a FIFO, a torn line and a full disk"
