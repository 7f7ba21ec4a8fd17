#!/usr/bin/env bash
# The start screen in an 80 x 25 UTF-8 terminal, cell by cell; 'q' ends the
# finder with the screen left as it was and the terminal's modes given back.
source "$(dirname "$0")/lib.sh"
here=$(dirname "$0")

e2e_init "$1"
e2e_catalogue "$here/fixtures/songs.txt"
e2e_start
e2e_wait_screen "$here/expected/start_screen.txt"
e2e_expect_equal "cursor" "$(e2e_cursor)" "25,80"
if e2e_screen_escapes | grep -q $'\e\\[7m'; then e2e_fail "reverse video on the start screen"; fi

e2e_keys q
e2e_wait_exit
e2e_expect_equal "exit status after q" "$E2E_STATUS" 0
e2e_expect_equal "terminal modes after q" "$(e2e_modes_after)" "$(e2e_modes_before)"
e2e_wait_screen "$here/expected/start_screen.txt" 2
