#!/usr/bin/env bash
# The screen comes back whole: after something else wrote over it, Ctrl-L, a
# stop and a continue, and a resize away and back each draw every cell
# again, the highlight included, with the cursor where it was. While the
# terminal is too small one line says so.
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)

e2e_init "$1"
e2e_catalogue "$here/fixtures/songs.txt"

pane_tty() { _e2e_tmux display -p -t e2e '#{pane_tty}'; }
# Writes over the finder's screen from outside, as another program would.
scribble() { printf '\e[m\e[2J\e[3;5Hsomething else\e[7m wrote here\e[m\n$ ' > "$(pane_tty)"; }

# Every cell as it was, the highlight included, and the cursor where it was.
wait_whole() { e2e_wait_screen_escapes -c "$cursor" "$whole" "the screen did not come back after $1"; }

e2e_first_search Space Down Space # X2000, DAM
e2e_keys Down
sleep 0.5
whole=$(e2e_screen_escapes)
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
[ "$(e2e_screen_escapes)" != "$whole" ] || e2e_fail "the highlight did not move"
e2e_keys q
e2e_wait_exit
e2e_expect_equal "exit status" "$E2E_STATUS" 0
e2e_expect_equal "modes after q" "$(e2e_modes_after)" "$(e2e_modes_before)"
echo "repaint: ok"
