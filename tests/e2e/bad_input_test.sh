#!/usr/bin/env bash
# Bad input, end to end: bad_input_test.sh FINDER CHECKER ROW runs one row of
# the table below with the real finder in tmux. Each row shows its outcome on
# the screen; the finder never crashes or hangs, gives the terminal its modes
# back, leaves no process behind and no sanitizer report (the sanitizers'
# log_path points into the test's directory). For a bad catalogue the
# catalogue checker must also name every fault in it.
source "$(dirname "$0")/lib.sh"

finder=$1
checker=$2
row=$3
e2e_init "$finder"
run=$E2E_DIR/run
catalogue=$run/tunedeck.csv
reports=$E2E_DIR/sanitizer
mkdir "$reports"
chmod 1777 "$reports" # written by a finder that runs as another user too
sanitizers=("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$reports/asan"
    "UBSAN_OPTIONS=${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}log_path=$reports/ubsan")

# A catalogue line in UTF-8: title, X2000 number, memo.
song() { printf '"%s","","","Artist","","","","",%s,,,,,,,,,,%s\n' "$1" "$2" "${3:-}"; }
# Every catalogue ends with this song, so that a search is known to be over
# when it is listed.
last_song() { song "おわり" 9999 "last"; }
# Appends raw bytes (printf format and arguments) to the catalogue.
append() { printf "$@" >> "$catalogue"; }
sjis() { printf '%s' "$1" | iconv -f UTF-8 -t CP932; }

start() {
    e2e_start "${sanitizers[@]}" "$@"
    e2e_wait_text "8>逆引き"
}

# Bad input may keep the main hints from coming back: a criterion here waits
# only for its prompt to go (e2e_criterion -g), the machine menu for its hint.
choose_x2000() {
    e2e_keys Tab
    e2e_wait_text "[TAB]:選択終了"
    e2e_keys Space
    e2e_wait_text "0:X2000"
    e2e_keys Tab
    e2e_wait_gone "[TAB]:選択終了"
}

# Searches every title (a criterion of one double quote) on X2000 and waits
# until the catalogue's last song is listed.
search_all() {
    e2e_criterion -g 1 '"'
    choose_x2000
    e2e_keys Space
    e2e_wait_text '"おわり"'
}

listed() { e2e_screen | grep -qF -- "\"$1\""; }
expect_listed() { listed "$1" || e2e_fail "not listed: $1"; }
expect_not_listed() { ! listed "$1" || e2e_fail "listed, but should not be: $1"; }

no_reports() {
    if [ -n "$(ls -A "$reports")" ]; then
        cat "$reports"/* >&2
        e2e_fail "sanitizer report"
    fi
}

# The finder has ended with this status, the terminal has its modes back
# and nothing of the finder is left.
ended() {
    local pid
    pid=$(cat "$E2E_DIR/pid")
    e2e_wait_exit
    e2e_expect_equal "exit status" "$E2E_STATUS" "$1"
    e2e_expect_equal "modes after the finder" "$(e2e_modes_after)" "$(e2e_modes_before)"
    e2e_expect_equal "modes seen from outside" "$(e2e_modes_now)" "$(e2e_modes_before)"
    ! kill -0 "$pid" 2> /dev/null || e2e_fail "the finder's process is still there"
    if [ -s "$run/sender.pid" ]; then
        ! kill -0 "$(cat "$run/sender.pid")" 2> /dev/null || e2e_fail "the sender is still running"
    fi
    no_reports
}

quit() {
    e2e_keys q
    ended 0
}

# checker_finds PATTERN...: the checker exits 1 and has a line matching
# every PATTERN (an extended regular expression).
checker_finds() {
    local out status=0 pattern
    out=$(cd "$run" && "$checker") || status=$?
    e2e_expect_equal "checker exit status" "$status" 1
    for pattern in "$@"; do
        grep -qE -- "$pattern" <<< "$out" || e2e_fail "the checker said nothing like: $pattern
$out"
    done
}

# A line of exactly length bytes before its CR LF: prefix, then filler bytes.
padded() { local fill; fill=$(printf "$3%.0s" $(seq $(($2 - ${#1})))); printf '%s%s' "$1" "$fill"; }

good_catalogue() {
    { song "はじめ" 1001; last_song; } | e2e_catalogue
}

case $row in
zero_bytes)
    # A zero byte ends its page's text: the songs after it on that page are
    # not found, those before it are.
    song "はじめ" 1001 | e2e_catalogue
    append '"zero\0byte","","","Artist","","","","",1002,,,,,,,,,,\r\n'
    sjis "$(song "隠れた歌" 1003)" >> "$catalogue"
    append '\r\n'
    sjis "$(last_song)" >> "$catalogue"
    append '\r\n'
    start
    e2e_criterion -g 1 '"'
    choose_x2000
    e2e_keys Space
    e2e_wait_text '"はじめ"'
    sleep 0.5
    expect_not_listed "隠れた歌"
    expect_not_listed "おわり"
    quit
    checker_finds "^tunedeck.csv:2: a zero byte: the finder ignores the rest" \
        "^tunedeck.csv:3: not read: it lies after the zero byte" \
        "^tunedeck.csv:4: not read: it lies after the zero byte"
    ;;
bare_lf)
    # A bare LF: the line's last byte is taken for its CR. A memo loses its
    # last byte; a line with an empty memo loses its last separator and is
    # dropped.
    song "はじめ" 1001 | e2e_catalogue
    sjis "$(song "メモあり" 1002 "memo")" >> "$catalogue"
    append '\n'
    sjis "$(song "メモなし" 1003)" >> "$catalogue"
    append '\n'
    sjis "$(last_song)" >> "$catalogue"
    append '\r\n'
    start
    search_all
    expect_listed "はじめ"
    expect_listed "メモあり"
    expect_not_listed "メモなし"
    quit
    checker_finds "^tunedeck.csv:2: no CR before the line feed" \
        "^tunedeck.csv:3: no CR before the line feed" \
        "^tunedeck.csv:3: the finder drops the line: it has only 18 of its 19 columns"
    ;;
long_line)
    # 1000 bytes: the finder keeps the first 255, so a song whose numbers
    # come early is still found, one whose title runs on is dropped, and
    # the next line is read as usual.
    song "はじめ" 1001 | e2e_catalogue
    padded '"long memo","","","Artist","","","","",1002,,,,,,,,,,' 1000 m >> "$catalogue"
    append '\r\n'
    rest='","","","Artist","","","","",1003,,,,,,,,,,'
    padded '"TTTT' $((1000 - ${#rest})) T >> "$catalogue"
    append '%s\r\n' "$rest"
    sjis "$(last_song)" >> "$catalogue"
    append '\r\n'
    start
    search_all
    expect_listed "はじめ"
    e2e_screen | grep -qF '"long memo"' || e2e_fail "the 1000-byte line with early numbers is lost"
    e2e_screen | grep -qF 'TTTT' && e2e_fail "a line cut inside its title is listed"
    quit
    checker_finds "^tunedeck.csv:2: the line has 1000 bytes, more than 255" \
        "^tunedeck.csv:3: the line has 1000 bytes, more than 255" \
        "^tunedeck.csv:3: the finder drops the line: it has only 1 of its 19 columns in the 255 bytes"
    ;;
seventeen_separators)
    { song "はじめ" 1001; echo '"seventeen","","","Artist","","","","",1002,,,,,,,,,memo'
        last_song; } | e2e_catalogue
    start
    search_all
    expect_listed "はじめ"
    expect_not_listed "seventeen"
    quit
    checker_finds "^tunedeck.csv:2: the finder drops the line: it has only 18 of its 19 columns"
    ;;
swallowing_column)
    # "swallow" is followed by a blank, not a comma: the column runs on into
    # the next one and the line no longer lines up.
    { song "はじめ" 1001; echo '"swallow" ,"","","Artist","","","","",1002,,,,,,,,,,'
        last_song; } | e2e_catalogue
    start
    search_all
    expect_listed "はじめ"
    expect_not_listed "swallow"
    quit
    checker_finds "^tunedeck.csv:2: text column 1 \(title\): its closing double quote is not followed by a comma"
    ;;
not_shift_jis)
    # Bytes that are no Shift-JIS: shown as something, never crash the screen.
    song "はじめ" 1001 | e2e_catalogue
    append '"bad \x80 byte","","","Artist","","","","",1002,,,,,,,,,,\r\n'
    append '"bad \xA0 byte","","","Artist","","","","",1003,,,,,,,,,,\r\n'
    append '"bad \xFD\xFE\xFF bytes","","","Artist","","","","",1004,,,,,,,,,,\r\n'
    append '"lead at end","","","Artist","","","","",1005,,,,,,,,,,m\x82\r\n'
    sjis "$(last_song)" >> "$catalogue"
    append '\r\n'
    start
    search_all
    expect_listed "はじめ"
    e2e_screen | grep -q '"bad . byte"' || e2e_fail "the song with 0x80 is not listed"
    [ "$(e2e_screen | grep -c '"bad .*byte')" -eq 3 ] || e2e_fail "not every bad-byte song listed"
    expect_listed "lead at end"
    # Nothing scrolled the screen: the frame is where it was.
    e2e_expect_equal "row 22" "$(e2e_screen | sed -n 22p)" "$(printf '=%.0s' $(seq 80))"
    quit
    checker_finds "the byte 0x80 is not Shift-JIS" "the byte 0xA0 is not Shift-JIS" \
        "the byte 0xFD is not Shift-JIS \\(and 2 more places in this line" \
        "the Shift-JIS lead byte 0x82 ends the line without its second byte"
    ;;
empty_file | file_139)
    if [ "$row" = empty_file ]; then : > "$catalogue"; else printf '%139s' "" > "$catalogue"; fi
    start
    e2e_criterion -g 1 '"'
    choose_x2000
    e2e_keys Space
    sleep 1
    e2e_screen | sed -n '7,21p' | grep -q '^ *[0-9]:' && e2e_fail "a row listed from no songs"
    quit
    if [ "$row" = empty_file ]; then
        checker_finds "the file is empty"
    else
        checker_finds "only 139 bytes, fewer than its 140-byte header"
    fi
    ;;
larger_than_ems)
    # 100 free pages of 16 KB, and a catalogue that needs 102 of them.
    {
        printf '%-140s' "header"
        yes "$(sjis "$(song "たくさん" 1001)")" | head -n 40000 | sed 's/$/\r/'
    } > "$catalogue"
    [ "$(stat -c %s "$catalogue")" -gt $((101 * 16384)) ] || e2e_fail "catalogue too small"
    e2e_start "${sanitizers[@]}" TUNEDECK_EMS=100
    e2e_wait_text "EMS allocate error"
    ended 255
    ;;
directory)
    mkdir "$catalogue"
    e2e_start "${sanitizers[@]}"
    e2e_wait_text "tunedeck.csv is not exist"
    ended 255
    out=$(cd "$run" && "$checker" 2>&1) && e2e_fail "the checker read a directory"
    grep -qF "tunedeck.csv cannot be read: it is a directory" <<< "$out" || e2e_fail "checker: $out"
    ;;
fifo)
    # A FIFO never blocks the open: no catalogue, at once.
    mkfifo "$catalogue"
    e2e_start "${sanitizers[@]}"
    e2e_wait_text "tunedeck.csv is not exist" 5
    ended 255
    # The start-up lines came before it.
    e2e_screen | grep -q "EMS PAGES free/total" || e2e_fail "the start-up lines are missing"
    ;;
term_dumb)
    # A terminal that cannot place the cursor is refused, untouched.
    good_catalogue
    e2e_start "${sanitizers[@]}" TERM=dumb
    e2e_wait_text "TERM is dumb"
    ended 255
    e2e_expect_equal "lines written" "$(e2e_screen | grep -c .)" 1
    ;;
unreadable)
    # Mode 000 stops every user but root, and the tests run as root: then
    # the finder and the checker run as the user nobody.
    good_catalogue
    chmod 000 "$catalogue"
    as=()
    if [ "$(id -u)" -eq 0 ]; then
        command -v setpriv > /dev/null || { echo "SKIP: root without setpriv"; exit 77; }
        as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        chmod 755 "$E2E_DIR" "$run"
        setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$finder" ||
            { echo "SKIP: the user nobody cannot run $finder"; exit 77; }
    fi
    printf '#!/bin/sh\nexec %s %q\n' "${as[*]}" "$finder" > "$E2E_DIR/as-nobody"
    chmod 755 "$E2E_DIR/as-nobody"
    E2E_BINARY=$E2E_DIR/as-nobody
    e2e_start "${sanitizers[@]}"
    e2e_wait_text "tunedeck.csv is not exist"
    ended 255
    out=$(cd "$run" && "${as[@]}" "$checker" 2>&1) && e2e_fail "the checker read it"
    grep -qF "tunedeck.csv cannot be read: Permission denied" <<< "$out" || e2e_fail "checker: $out"
    ;;
criterion_300)
    # 300 characters typed into the memo box: kept cut to its 63 bytes on a
    # character boundary, 31 of them; the finder goes on as before.
    a31=$(printf 'あ%.0s' $(seq 31))
    { song "はじめ" 1001; song "三十一" 1002 "$a31"; song "三十" 1003 "${a31%あ}x"; last_song; } |
        e2e_catalogue
    start
    # The echo stops at the screen's edge; the box's row is drawn whole again.
    e2e_criterion -g 7 "$(printf 'あ%.0s' $(seq 300))"
    choose_x2000
    e2e_keys Space
    e2e_wait_text '"三十一"'
    expect_not_listed "三十"
    expect_not_listed "はじめ"
    e2e_criterion -g 7 ""
    e2e_criterion -g 1 '"'
    e2e_keys Space
    e2e_wait_text '"おわり"'
    expect_listed "はじめ"
    quit
    ;;
criterion_60)
    # 60 characters into box 1: 39 kept, the box shows 24 of them, the row
    # both labels and both boxes, and nothing else on the screen changed.
    good_catalogue
    start
    before=$(e2e_screen)
    text=$(printf '%s' {A..Z} {a..z} 01234567)
    e2e_criterion -g 1 "$text"
    e2e_wait_text "[TAB]:通信カラオケ選択"
    for r in 1 3 4 5 6 22 23; do
        e2e_expect_equal "row $r" "$(e2e_screen | sed -n ${r}p)" "$(sed -n ${r}p <<< "$before")"
    done
    e2e_expect_equal "row 2" "$(e2e_screen | sed -n 2p)" \
        "1>歌     【${text:0:24}】4>名前     【                        】"
    quit
    ;;
ctrl_d_criteria_entry)
    # Ctrl-D ends the one line read; the machine menu works as ever after it.
    good_catalogue
    start
    e2e_keys 1
    e2e_wait_text "あ～:部分一致"
    e2e_keys C-d
    e2e_wait_gone "あ～:部分一致"
    choose_x2000
    e2e_criterion -g 1 '"'
    e2e_keys Space
    e2e_wait_text '"おわり"'
    quit
    ;;
criterion_not_shift_jis)
    # Characters with no Shift-JIS form become 〓 in the criterion.
    { song "はじめ" 1001; song "〓〓の歌" 1002; last_song; } | e2e_catalogue
    start
    e2e_criterion -g 1 "🎤𠮷"
    choose_x2000
    e2e_keys Space
    e2e_wait_text '"〓〓の歌"'
    expect_not_listed "はじめ"
    quit
    ;;
stdin_closed | stdin_null)
    # No keyboard at all: the end of input reads as 'q'.
    good_catalogue
    if [ "$row" = stdin_closed ]; then redirect='0<&-'; else redirect='< /dev/null'; fi
    printf '#!/bin/sh\nexec %q %s\n' "$finder" "$redirect" > "$E2E_DIR/no-input"
    chmod 755 "$E2E_DIR/no-input"
    E2E_BINARY=$E2E_DIR/no-input
    e2e_start "${sanitizers[@]}"
    ended 0
    ;;
resized)
    # Smaller and back again while the finder runs, in the key loop and in
    # criteria entry; the screen is whole again and the finder goes on working.
    song "はじめ" 1001 | e2e_catalogue
    start
    _e2e_tmux resize-window -t e2e -x 60 -y 20
    sleep 0.5
    _e2e_tmux resize-window -t e2e -x 80 -y 25
    e2e_wait_screen "$(dirname "$0")/expected/start_screen.txt" 5
    e2e_keys 1
    e2e_wait_text "あ～:部分一致"
    _e2e_tmux resize-window -t e2e -x 40 -y 10
    sleep 0.5
    _e2e_tmux resize-window -t e2e -x 80 -y 25
    e2e_type '"'
    e2e_keys Enter
    e2e_wait_gone "あ～:部分一致"
    choose_x2000
    e2e_keys Space
    e2e_wait_text '"はじめ"'
    quit
    ;;
ctrl_c_key_loop | ctrl_c_criteria_entry | ctrl_c_machine_menu)
    good_catalogue
    start
    case $row in
    ctrl_c_criteria_entry)
        e2e_keys 1
        e2e_wait_text "あ～:部分一致"
        e2e_type "途中"
        ;;
    ctrl_c_machine_menu)
        e2e_keys Tab
        e2e_wait_text "[TAB]:選択終了"
        ;;
    esac
    e2e_keys C-c
    ended 130
    ;;
sender_prints | sender_never_exits | sender_killed)
    good_catalogue
    {
        printf '#!/bin/sh\necho $$ > sender.pid\n'
        case $row in
        sender_prints) printf 'echo "sender says $1 $2"\necho "sender complains" >&2\n' ;;
        sender_never_exits) printf 'exec sleep 3600\n' ;;
        sender_killed) printf 'kill -KILL $$\n' ;;
        esac
    } > "$run/irsender"
    chmod 755 "$run/irsender"
    start
    search_all
    e2e_keys Enter
    case $row in
    sender_prints)
        # What it wrote is gone again: the finder draws its screen whole.
        for ((i = 0; i < 100; i++)); do [ -s "$run/sender.pid" ] && break; sleep 0.05; done
        e2e_wait_gone "送信中です"
        e2e_wait_gone "sender says"
        e2e_expect_equal "row 22" "$(e2e_screen | sed -n 22p)" "$(printf '=%.0s' $(seq 80))"
        expect_listed "おわり"
        ;;
    sender_never_exits)
        e2e_wait_text "送信中です"
        for ((i = 0; i < 100; i++)); do [ -s "$run/sender.pid" ] && break; sleep 0.05; done
        sleep 1
        e2e_screen | grep -qF "送信中です" || e2e_fail "the finder did not wait for its sender"
        kill -TERM "$(cat "$run/sender.pid")"
        ;;
    esac
    e2e_wait_gone "送信中です"
    # The finder takes keys again: the highlight moves.
    e2e_keys Down
    sleep 0.3
    e2e_keys q
    ended 0
    ;;
*)
    echo "no such row: $row" >&2
    exit 2
    ;;
esac
exit 0
