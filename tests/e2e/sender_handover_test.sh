#!/usr/bin/env bash
# The terminal around a sender: the sender runs in its own process group,
# the terminal's foreground; what it writes and switches on is undone after
# it (the drawing modes too), keys typed meanwhile are thrown away, and a
# SIGTERM to the finder during a send ends the sender too.
#   sender_handover_test.sh FINDER
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)

e2e_init "$1"
run=$E2E_DIR/run
e2e_catalogue "$here/fixtures/songs.txt"
flags() { _e2e_tmux display -p -t e2e 'alternate #{alternate_on} mouse #{mouse_any_flag} cursor #{cursor_flag}'; }
drawing_modes() { _e2e_tmux display -p -t e2e 'insert #{insert_flag} origin #{origin_flag} wrap #{wrap_flag} region #{scroll_region_upper}-#{scroll_region_lower}'; }
# The screen as it was before the send, the highlight included.
wait_before() { e2e_wait_screen_escapes "$before" "the screen is not as before the send: $1"; }

# The sender logs each run and whether its group had the terminal, then
# does what the file "act" says.
cat > "$run/irsender" << 'EOF2'
#!/bin/sh
echo $$ > sender.pid
echo "$1 $2" >> sent.log
[ "$(ps -o pgid= -p $$ | tr -d ' ')" = "$(ps -o tpgid= -p $$ | tr -d ' ')" ] && echo yes >> foreground.log
case $(cat act) in
lines) i=0; while [ $i -lt 40 ]; do echo "sender line $i"; i=$((i + 1)); done; sleep 1.5 ;;
modes) printf '\033[?1049h\033[?1000h\033[?1006h\033[?2004h\033[?25l\033[7mreversed'; sleep 0.3 ;;
forever) sleep 3600 & echo $! > child.pid; wait ;;
pause) sleep 1.5 ;;
insert) printf '\033[4h' ;;
region) printf '\033[5;15r\033[?6h' ;;
nowrap) printf '\033[?7l' ;;
graphics) printf '\033(0' ;;
shifted) printf '\033)0\016' ;;
esac
exit 0
EOF2
chmod 755 "$run/irsender"

e2e_first_search Space # X2000
sleep 0.3
before=$(e2e_screen_escapes)
# A partial update: the highlight one row down, and back.
e2e_keys Down
sleep 0.3
down=$(e2e_screen_escapes)
e2e_keys Up
wait_before "Up again"

# 40 lines and a pause, with RETURN, Down and RETURN typed meanwhile.
echo lines > "$run/act"
e2e_keys Enter
e2e_wait_lines "$run/sent.log" 1
e2e_wait_text "sender line 39"
e2e_keys Enter Down Enter
# After the send row 25 is blank again, and the rest as it was.
wait_before "40 lines"
sleep 0.5
e2e_expect_equal "sends" "$(wc -l < "$run/sent.log")" 1
e2e_expect_equal "the sender had the terminal" "$(cat "$run/foreground.log")" "yes"
wait_before "keys typed during the send did nothing"

# The alternate screen, the mouse, bracketed paste, a hidden cursor and
# reverse video switched on by the sender are off again.
echo modes > "$run/act"
e2e_keys Enter
e2e_wait_lines "$run/sent.log" 2
wait_before "modes"
e2e_expect_equal "terminal flags" "$(flags)" "alternate 0 mouse 0 cursor 1"
e2e_keys Down
e2e_wait_screen_escapes "$down" "the finder takes keys no more"
e2e_keys Up
wait_before "the highlight moved up after modes"

# Insert mode, origin mode with a scroll region, auto-wrap off and another
# character set, each left by a sender: the screen is drawn as before the
# send, and partial updates land where they belong.
sends=2
for act in insert region nowrap graphics shifted; do
    echo $act > "$run/act"
    e2e_keys Enter
    sends=$((sends + 1))
    e2e_wait_lines "$run/sent.log" $sends
    wait_before "$act"
    e2e_expect_equal "drawing modes after $act" "$(drawing_modes)" "insert 0 origin 0 wrap 1 region 0-24"
    e2e_keys Down
    e2e_wait_screen_escapes "$down" "the highlight moved down after $act"
    e2e_keys Up
    wait_before "the highlight moved up after $act"
done

# Ctrl-Z during a send stops the sender and the finder with it; a continue
# of the finder lets the sender go on, and the send ends as usual.
echo pause > "$run/act"
e2e_keys Enter
sends=$((sends + 1))
e2e_wait_lines "$run/sent.log" $sends
e2e_keys C-z
pid=$(cat "$E2E_DIR/pid")
for ((i = 0; i < 100; i++)); do
    [ "$(awk '{print $3}' "/proc/$pid/stat")" = T ] && break
    sleep 0.05
done
e2e_expect_equal "the finder stopped with its sender" "$(awk '{print $3}' "/proc/$pid/stat")" T
kill -CONT "$pid"
wait_before "a stop during the send"
e2e_expect_equal "sends" "$(wc -l < "$run/sent.log")" $sends

# SIGTERM during a send ends the sender, its children, then the finder.
echo forever > "$run/act"
e2e_keys Enter
e2e_wait_lines "$run/sent.log" $((sends + 1))
for ((i = 0; i < 100; i++)); do [ -s "$run/child.pid" ] && break; sleep 0.05; done
e2e_signal TERM
e2e_wait_exit
e2e_expect_equal "exit status" "$E2E_STATUS" 143
e2e_expect_equal "modes after" "$(e2e_modes_after)" "$(e2e_modes_before)"
# A process that has ended may stay a zombie for a while, under an init that
# is slow to reap.
running() { [ -e "/proc/$1" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2> /dev/null)" != Z ]; }
gone() { # PID WHAT
    local i
    for ((i = 0; i < 40; i++)); do
        running "$1" || return 0
        sleep 0.05
    done
    e2e_fail "$2 is still running"
}
gone "$(cat "$run/sender.pid")" "the sender"
gone "$(cat "$run/child.pid")" "the sender's child"
echo "sender hand-over: ok"
