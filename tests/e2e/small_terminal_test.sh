#!/usr/bin/env bash
# A terminal smaller than 80 x 25 (tmux ignores the request to grow): the
# finder ends at start with one line naming both sizes and status 255.
source "$(dirname "$0")/lib.sh"

e2e_init "$1"
e2e_catalogue "$(dirname "$0")/fixtures/songs.txt"
e2e_start -s 70x20
e2e_wait_exit
e2e_expect_equal "exit status" "$E2E_STATUS" 255
e2e_wait_text "80 x 25" 2
e2e_wait_text "70 x 20" 2
lines=$(e2e_screen | grep -c .)
e2e_expect_equal "lines written" "$lines" 1
e2e_expect_equal "terminal modes" "$(e2e_modes_after)" "$(e2e_modes_before)"
