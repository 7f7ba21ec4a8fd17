# End-to-end harness: the built finder in a real terminal (a private tmux
# server, one 80 x 25 window, UTF-8), driven by keys, read back from the pane.
#
# A test script sources this file, then:
#   e2e_init BINARY                 temp dir $E2E_DIR, own tmux socket; all cleaned up at exit
#   e2e_catalogue [FILE]            $E2E_DIR/tunedeck.csv from UTF-8 catalogue lines (FILE or
#                                   stdin): a 140-byte header added, CR LF, Shift-JIS
#   e2e_start [-s COLSxROWS] [NAME=VALUE...]  the finder, with the arguments in E2E_ARGS (an array)
#                                   runs the finder in $E2E_DIR in a fresh pane (80x25 unless -s),
#                                   with LANG=C.UTF-8 and the given environment
#   e2e_keys KEY...                 tmux key names: Up Down Left Right PPage NPage Enter Tab
#                                   Space BSpace Escape C-c, or plain characters (q 1 s)
#   e2e_type TEXT                   TEXT typed literally (UTF-8)
#   e2e_criterion [-g] BOX [TEXT]   TEXT typed into criterion box BOX ('1' to '8'; none: the
#                                   box emptied), waits for the main hint pair again; with -g
#                                   only for the prompt to go (the hints may not come back)
#   e2e_menu [-w HINT] KEY...       the machine menu opened, KEY... pressed in it, closed again;
#                                   waits for its hint HINT (else [TAB]:選択終了), then the main hints
#   e2e_first_search KEY...         e2e_start, の in box 1, e2e_menu KEY..., SPACE; waits for the
#                                   first of fixtures/songs.txt's songs with の (夜の港町)
#   $E2E_MAIN_HINTS                 the main hint pair, as row 23 shows it
#   e2e_screen                      the pane, 25 lines, trailing blanks removed
#   e2e_screen_escapes              the same with attribute escapes (reverse video is \e[7m)
#   e2e_cursor                      the cursor as "ROW,COLUMN", 1-based
#   e2e_wait_text TEXT [SECONDS]    until TEXT is on the screen
#   e2e_wait_gone TEXT [SECONDS]    until TEXT is no longer on the screen
#   e2e_wait_screen FILE [SECONDS]  until the screen equals FILE (trailing blanks not counted)
#   e2e_wait_screen_escapes [-c ROW,COLUMN] SCREEN WHAT
#                                   until e2e_screen_escapes equals SCREEN (and the cursor is
#                                   at ROW,COLUMN); else the difference, and fails with WHAT
#   e2e_wait_lines FILE COUNT       until FILE has COUNT lines or more
#   e2e_wait_exit [SECONDS]         until the finder has ended; sets E2E_STATUS
#   e2e_expect_equal WHAT GOT WANT  fails unless GOT equals WANT
#   e2e_modes_now                   `stty -g` of the pane's terminal, taken from outside
#   e2e_modes_before, e2e_modes_after   `stty -g` in the pane before the finder started and
#                                   after it ended
#   e2e_signal SIGNAL               sends SIGNAL (TERM, INT, ...) to the finder
#   e2e_fail MESSAGE                prints MESSAGE and the screen, ends the test with status 1
# Waits poll every 50 ms; the default time-out is $E2E_TIMEOUT seconds (20).
#
# Example:
#   source "$(dirname "$0")/lib.sh"
#   e2e_init "$1"
#   e2e_catalogue "$(dirname "$0")/fixtures/songs.txt"
#   e2e_start
#   e2e_wait_text "8>逆引き"
#   e2e_keys q
#   e2e_wait_exit
#   e2e_expect_equal "exit status" "$E2E_STATUS" 0

set -u

E2E_TIMEOUT=${E2E_TIMEOUT:-20}
E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_MAIN_HINTS="[TAB]:通信カラオケ選択 [1～8]:検索項目入力"

e2e_fail() {
    echo "FAIL: $*" >&2
    if [ -n "${E2E_SOCKET:-}" ] && _e2e_tmux has-session -t e2e 2>/dev/null; then
        echo "--- screen (cursor $(e2e_cursor)) ---" >&2
        e2e_screen | sed 's/^/|/' >&2
        echo "---" >&2
    fi
    exit 1
}

_e2e_tmux() { TMUX= TMUX_TMPDIR="$E2E_DIR" tmux -L "$E2E_SOCKET" -f /dev/null "$@"; }

_e2e_cleanup() {
    if [ -s "${E2E_DIR:-}/watchdog.pid" ]; then kill "$(cat "$E2E_DIR/watchdog.pid")" 2>/dev/null; fi
    if [ -n "${E2E_SOCKET:-}" ]; then _e2e_tmux kill-server 2>/dev/null; fi
    if [ -n "${E2E_DIR:-}" ]; then rm -rf "$E2E_DIR"; fi
}

e2e_init() {
    [ -x "${1:-}" ] || { echo "FAIL: no program at ${1:-(none given)}" >&2; exit 1; }
    E2E_BINARY=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    command -v tmux > /dev/null || { echo "FAIL: tmux is not installed" >&2; exit 1; }
    command -v iconv > /dev/null || { echo "FAIL: iconv is not installed" >&2; exit 1; }
    E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/td-e2e.XXXXXX")
    E2E_SOCKET="td-e2e-$$"
    trap _e2e_cleanup EXIT
    trap 'exit 1' INT TERM HUP
    mkdir "$E2E_DIR/run"
    # Should this script be killed outright, the server still goes in the end.
    (
        trap '' HUP
        sleep 900 &
        echo $! > "$E2E_DIR/watchdog.pid"
        wait $!
        _e2e_tmux kill-server
        rm -rf "$E2E_DIR"
    ) > /dev/null 2>&1 &
}

e2e_catalogue() {
    local file=${1:--}
    {
        printf '%-140s' "tunedeck end-to-end fixture"
        sed 's/\r$//; s/$/\r/' "$file" | iconv -f UTF-8 -t CP932
    } > "$E2E_DIR/run/tunedeck.csv" || e2e_fail "catalogue not made from $file"
}

e2e_start() {
    local size=80x25
    if [ "${1:-}" = -s ]; then
        size=$2
        shift 2
    fi
    _e2e_tmux kill-session -t e2e 2>/dev/null
    rm -f "$E2E_DIR"/pid "$E2E_DIR"/status "$E2E_DIR"/stty.before "$E2E_DIR"/stty.after
    {
        echo 'unset LC_ALL LC_CTYPE LC_MESSAGES'
        echo 'export LANG=C.UTF-8'
        for setting in "$@"; do printf 'export %q\n' "$setting"; done
        printf 'cd %q || exit 1\n' "$E2E_DIR/run"
        printf 'stty -g > %q\n' "$E2E_DIR/stty.before"
        # The shell's own reports (a finder ended by a signal) stay off the
        # screen, and a Ctrl-C meant for the finder does not end the shell.
        echo 'exec 3>&2 2>/dev/null'
        echo "trap ':' INT"
        printf 'sh -c %q %q %q' 'echo $$ > "$1"; shift; exec "$0" "$@"' "$E2E_BINARY" "$E2E_DIR/pid"
        for argument in ${E2E_ARGS[@]+"${E2E_ARGS[@]}"}; do printf ' %q' "$argument"; done
        printf ' 2>&3\n'
        echo 'status=$?'
        printf 'stty -g > %q\n' "$E2E_DIR/stty.after"
        printf 'echo $status > %q.new && mv %q.new %q\n' "$E2E_DIR/status" "$E2E_DIR/status" \
            "$E2E_DIR/status"
        echo 'exec sleep 900'
    } > "$E2E_DIR/pane.sh"
    # The server ends with its last session, and a new session asked of it
    # while it is going away fails ("server exited unexpectedly"): ask again.
    local i error
    for ((i = 0; ; i++)); do
        error=$(LANG=C.UTF-8 _e2e_tmux new-session -d -s e2e -x "${size%x*}" -y "${size#*x}" \
            "bash $E2E_DIR/pane.sh" 2>&1) && break
        _e2e_tmux has-session -t e2e 2>/dev/null && break
        ((i < 100)) || e2e_fail "tmux did not start: $error"
        sleep 0.1
    done
    for ((i = 0; i < E2E_TIMEOUT * 20; i++)); do
        [ -s "$E2E_DIR/pid" ] && return 0
        [ -s "$E2E_DIR/status" ] && return 0
        sleep 0.05
    done
    e2e_fail "the finder did not start"
}

e2e_keys() { _e2e_tmux send-keys -t e2e "$@"; }
e2e_type() { _e2e_tmux send-keys -t e2e -l "$1"; }

e2e_criterion() {
    local gone=
    if [ "$1" = -g ]; then
        gone=1
        shift
    fi
    e2e_keys "$1"
    e2e_wait_text "あ～:部分一致"
    [ -n "${2:-}" ] && e2e_type "$2"
    e2e_keys Enter
    if [ -n "$gone" ]; then
        e2e_wait_gone "あ～:部分一致"
    else
        e2e_wait_text "$E2E_MAIN_HINTS"
    fi
}

e2e_menu() {
    local hint="[TAB]:選択終了"
    if [ "$1" = -w ]; then
        hint=$2
        shift 2
    fi
    e2e_keys Tab
    e2e_wait_text "$hint"
    e2e_keys "$@" Tab
    e2e_wait_text "$E2E_MAIN_HINTS"
}

e2e_first_search() {
    e2e_start
    e2e_wait_text "$E2E_MAIN_HINTS"
    e2e_criterion 1 "の"
    e2e_menu "$@"
    e2e_keys Space
    e2e_wait_text ' 0:"夜の港町"'
}

# From now on everything the finder writes to the terminal is kept, for
# e2e_written and e2e_count_written.
e2e_record_output() { _e2e_tmux pipe-pane -t e2e -o "cat >> $E2E_DIR/out.log"; }
e2e_written() { cat "$E2E_DIR/out.log"; }
e2e_count_written() { e2e_written | grep -o -- "$1" | wc -l; }

e2e_screen() { _e2e_tmux capture-pane -p -N -t e2e | sed 's/ *$//'; }
e2e_screen_escapes() { _e2e_tmux capture-pane -p -e -N -t e2e | sed 's/ *$//'; }

e2e_cursor() {
    local xy
    xy=$(_e2e_tmux display -p -t e2e '#{cursor_y} #{cursor_x}')
    echo "$((${xy% *} + 1)),$((${xy#* } + 1))"
}

e2e_wait_text() {
    local text=$1 seconds=${2:-$E2E_TIMEOUT} i
    for ((i = 0; i < seconds * 20; i++)); do
        e2e_screen | grep -qF -- "$text" && return 0
        sleep 0.05
    done
    e2e_fail "waited ${seconds}s for: $text"
}

e2e_wait_gone() {
    local text=$1 seconds=${2:-$E2E_TIMEOUT} i
    for ((i = 0; i < seconds * 20; i++)); do
        e2e_screen | grep -qF -- "$text" || return 0
        sleep 0.05
    done
    e2e_fail "waited ${seconds}s for this to go: $text"
}

e2e_wait_screen() {
    local file=$1 seconds=${2:-$E2E_TIMEOUT} i want
    want=$(sed 's/ *$//' "$file")
    for ((i = 0; i < seconds * 20; i++)); do
        [ "$(e2e_screen)" = "$want" ] && return 0
        sleep 0.05
    done
    echo "--- difference (expected $file, seen) ---" >&2
    diff <(echo "$want") <(e2e_screen) >&2
    e2e_fail "waited ${seconds}s for the screen in $file"
}

e2e_wait_screen_escapes() {
    local cursor='' i
    if [ "$1" = -c ]; then
        cursor=$2
        shift 2
    fi
    for ((i = 0; i < E2E_TIMEOUT * 20; i++)); do
        [ "$(e2e_screen_escapes)" = "$1" ] && { [ -z "$cursor" ] || [ "$(e2e_cursor)" = "$cursor" ]; } &&
            return 0
        sleep 0.05
    done
    echo "--- difference (wanted, seen) ---" >&2
    diff <(echo "$1") <(e2e_screen_escapes) >&2
    e2e_fail "$2${cursor:+ (cursor $(e2e_cursor), wanted $cursor)}"
}

e2e_wait_lines() {
    local i
    for ((i = 0; i < E2E_TIMEOUT * 20; i++)); do
        [ -f "$1" ] && [ "$(wc -l < "$1")" -ge "$2" ] && return 0
        sleep 0.05
    done
    e2e_fail "$1 has not $2 lines"
}

e2e_wait_exit() {
    local seconds=${1:-$E2E_TIMEOUT} i
    for ((i = 0; i < seconds * 20; i++)); do
        if [ -s "$E2E_DIR/status" ]; then
            E2E_STATUS=$(cat "$E2E_DIR/status")
            return 0
        fi
        sleep 0.05
    done
    e2e_fail "the finder did not end within ${seconds}s"
}

# q until the finder ends: a q typed while a sender still runs is dropped
# with the other keys typed meanwhile, and the test cannot see when it ends.
e2e_quit() {
    local i
    for ((i = 0; i < E2E_TIMEOUT * 4; i++)); do
        [ -s "$E2E_DIR/status" ] && break
        e2e_keys q
        sleep 0.25
    done
    e2e_wait_exit
}

e2e_expect_equal() {
    [ "$2" = "$3" ] || e2e_fail "$1: got '$2', expected '$3'"
}

e2e_modes_now() { stty -g -F "$(_e2e_tmux display -p -t e2e '#{pane_tty}')"; }
e2e_modes_before() { cat "$E2E_DIR/stty.before"; }
e2e_modes_after() { cat "$E2E_DIR/stty.after"; }

e2e_signal() {
    [ -s "$E2E_DIR/pid" ] || e2e_fail "no finder to signal"
    kill -s "$1" "$(cat "$E2E_DIR/pid")"
}
