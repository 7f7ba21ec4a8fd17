#!/usr/bin/env bash
# RETURN on a row, end to end: the sender in the finder's folder gets the
# row's letter and number, runs with the terminal in its normal modes, and
# each outcome shows on row 25. Then the sample catalogue with the
# demonstration sender, as `make run` starts them.
#   send_test.sh FINDER SOURCE_DIR
source "$(dirname "$0")/lib.sh"

e2e_init "$1"
source_dir=$2
run=$E2E_DIR/run

row25() { e2e_screen | sed -n 25p; }

wait_row25() {
    local want=$1 i
    for ((i = 0; i < E2E_TIMEOUT * 20; i++)); do
        [ "$(row25)" = "$want" ] && return 0
        sleep 0.05
    done
    e2e_fail "row 25 is '$(row25)', expected '$want'"
}

# The fake sender: records "count:letter:number" and the terminal's modes,
# then ends as the file "outcome" says.
write_sender() {
    cat > "$1" << 'EOF'
#!/bin/sh
printf '%s:%s:%s\n' "$#" "${1-}" "${2-}" >> sent.log
stty -g > modes 2> /dev/null
read outcome < outcome
[ "$outcome" = killed ] && kill -KILL $$
exit "$outcome"
EOF
    chmod 755 "$1"
}

e2e_catalogue << 'EOF'
"ひまわり","ヒマワリ","ﾋﾏﾜﾘ","日向ハル","ヒナタハル","ﾋﾅﾀﾊﾙ","","",,4711,,,,,,,,88,
"あさがお","アサガオ","ｱｻｶﾞｵ","日向ハル","ヒナタハル","ﾋﾅﾀﾊﾙ","","",,5000,6000,,,,,,,,
EOF
write_sender "$run/irsender"
# Never to be run: the PATH is not searched.
mkdir "$E2E_DIR/bin"
printf '#!/bin/sh\ntouch "%s/path-sender-ran"\n' "$E2E_DIR" > "$E2E_DIR/bin/irsender"
chmod 755 "$E2E_DIR/bin/irsender"

e2e_start "PATH=$E2E_DIR/bin:$PATH"
e2e_wait_text "$E2E_MAIN_HINTS"
e2e_menu Down Space # DAM
e2e_criterion 1 "ひまわり"
e2e_keys Space
e2e_wait_text ' 0:"ひまわり"'

blank=""
raykey="RAYKEYを組み込んで下さい"
unsupported="このシステムはサポートされていません"
missing="irsender.comがありません"
sends=0
# outcome, then what row 25 shows; a message stands until the next send.
for step in "1|$raykey" "0|$blank" "2|$unsupported" "3|$blank" "1|$raykey" "255|$blank" \
    "2|$unsupported" "killed|$blank"; do
    outcome=${step%%|*}
    want=${step#*|}
    echo "$outcome" > "$run/outcome"
    e2e_keys Enter
    sends=$((sends + 1))
    e2e_wait_lines "$run/sent.log" "$sends"
    wait_row25 "$want"
    e2e_expect_equal "arguments (outcome $outcome)" "$(tail -n 1 "$run/sent.log")" "2:D:4711"
done
e2e_expect_equal "modes while the sender ran" "$(cat "$run/modes")" "$(e2e_modes_before)"
# The cursor stays where the status line left it: after the 40 blanks, or
# after a message.
e2e_expect_equal "cursor after a quiet send" "$(e2e_cursor)" "25,41"
echo 1 > "$run/outcome"
e2e_keys Enter
wait_row25 "$raykey"
e2e_expect_equal "cursor after a message" "$(e2e_cursor)" "25,25"
sends=$((sends + 1))

# A sender that cannot be run: not executable, a directory, missing (with
# one on the PATH).
echo 0 > "$run/outcome"
chmod 644 "$run/irsender"
e2e_keys Enter
wait_row25 "$missing"
chmod 755 "$run/irsender"
e2e_keys Enter
sends=$((sends + 1))
wait_row25 "$blank"
mv "$run/irsender" "$E2E_DIR/irsender.saved"
mkdir "$run/irsender"
e2e_keys Enter
wait_row25 "$missing"
rmdir "$run/irsender"
mv "$E2E_DIR/irsender.saved" "$run/irsender"
e2e_keys Enter
sends=$((sends + 1))
wait_row25 "$blank"
mv "$run/irsender" "$E2E_DIR/irsender.saved"
e2e_keys Enter
wait_row25 "$missing"
mv "$E2E_DIR/irsender.saved" "$run/irsender"
[ ! -e "$E2E_DIR/path-sender-ran" ] || e2e_fail "the sender on the PATH was run"
e2e_expect_equal "sends that reached the sender" "$(wc -l < "$run/sent.log")" "$sends"

# Joysound takes DAM's mark: the DAM row now sends its Joysound number,
# which is empty, so the letter comes alone.
e2e_menu Down Space Down Space # DAM off, Joysound '0'
e2e_keys Enter
sends=$((sends + 1))
e2e_wait_lines "$run/sent.log" "$sends"
e2e_expect_equal "an empty number" "$(tail -n 1 "$run/sent.log")" "1:J:"
e2e_quit
e2e_expect_equal "exit status" "$E2E_STATUS" 0

# The sample and the demonstration sender: RETURN writes the row's letter
# and number into irsender.log; on 孫悟空 it answers "not supported".
rm -rf "$run" && mkdir "$run"
cp "$source_dir/examples/tunedeck.csv" "$source_dir/examples/irsender" "$run/"
e2e_start
e2e_wait_text "$E2E_MAIN_HINTS"
e2e_menu Down Space # DAM
e2e_criterion 1 '"恋'
e2e_keys Space
e2e_wait_text ' 0:"恋の'
e2e_keys Down Enter
e2e_wait_lines "$run/irsender.log" 1
grep -qE '^D [0-9-]+$' "$run/irsender.log" || e2e_fail "irsender.log: $(cat "$run/irsender.log")"
wait_row25 "$blank"
e2e_menu Down Space Down Down Down Down Down Down Down Down Space # DAM off, 孫悟空 '0'
e2e_keys Space
e2e_wait_text ' 0:"恋の'
e2e_keys Enter
wait_row25 "$unsupported"
e2e_wait_lines "$run/irsender.log" 2
tail -n 1 "$run/irsender.log" | grep -qE '^S [0-9]+$' || e2e_fail "irsender.log: $(cat "$run/irsender.log")"
e2e_keys q
e2e_wait_exit
e2e_expect_equal "exit status" "$E2E_STATUS" 0
exit 0
