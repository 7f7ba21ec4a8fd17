#!/usr/bin/env bash
# The screen comes back whole: after something else wrote over it, Ctrl-L, a
# stop and a continue, and a resize away and back each draw every cell
# again, the highlight included, with the cursor where it was. While the
# terminal is too small one line says so.
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)

e2e_init "$1"
e2e_catalogue "$here/fixtures/songs.txt"
main_hints="[TAB]:通信カラオケ選択 [1～8]:検索項目入力"

pane_tty() { _e2e_tmux display -p -t e2e '#{pane_tty}'; }
# Writes over the finder's screen from outside, as another program would.
scribble() { printf '\e[m\e[2J\e[3;5Hsomething else\e[7m wrote here\e[m\n$ ' > "$(pane_tty)"; }

# The pane with its attributes; blanks at a row's end do not count.
screen_now() { e2e_screen_escapes | sed 's/ *$//'; }

wait_whole() { # WHAT
    local i
    for ((i = 0; i < E2E_TIMEOUT * 20; i++)); do
        [ "$(screen_now)" = "$whole" ] && [ "$(e2e_cursor)" = "$cursor" ] && return 0
        sleep 0.05
    done
    echo "--- difference (whole, seen) ---" >&2
    diff <(echo "$whole") <(screen_now) >&2
    e2e_fail "the screen did not come back after $1 (cursor $(e2e_cursor), was $cursor)"
}

e2e_start
e2e_wait_text "$main_hints"
e2e_keys 1
e2e_wait_text "あ～:部分一致"
e2e_type "の"
e2e_keys Enter
e2e_wait_text "$main_hints"
e2e_keys Tab
e2e_wait_text "[TAB]:選択終了"
e2e_keys Space Down Space Tab
e2e_wait_text "$main_hints"
e2e_keys Space
e2e_wait_text ' 0:"夜の港町"'
e2e_keys Down
sleep 0.5
whole=$(screen_now)
cursor=$(e2e_cursor)
grep -q $'\e\\[7m' <<< "$whole" || e2e_fail "no highlight to bring back"

scribble
e2e_wait_text "something else"
e2e_keys C-l
wait_whole "Ctrl-L"

pid=$(cat "$E2E_DIR/pid")
kill -TSTP "$pid"
for ((i = 0; i < 100; i++)); do
    [ "$(awk '{print $3}' "/proc/$pid/stat")" = T ] && break
    sleep 0.05
done
scribble
e2e_wait_text "something else"
kill -CONT "$pid"
wait_whole "a stop and a continue"

_e2e_tmux resize-window -t e2e -x 60 -y 20
e2e_wait_text "Needs 80 x 25 (columns x rows); this terminal is 60 x 20."
# Keys typed meanwhile do nothing.
e2e_keys Up
sleep 0.3
_e2e_tmux resize-window -t e2e -x 80 -y 25
wait_whole "a resize away and back"

# The cursor key still moves the highlight, and the finder ends as usual.
e2e_keys Up
sleep 0.3
[ "$(screen_now)" != "$whole" ] || e2e_fail "the highlight did not move"
e2e_keys q
e2e_wait_exit
e2e_expect_equal "exit status" "$E2E_STATUS" 0
e2e_expect_equal "modes after q" "$(e2e_modes_after)" "$(e2e_modes_before)"
echo "repaint: ok"
