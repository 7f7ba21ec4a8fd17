#!/usr/bin/env bash
# What a sender leaves behind, one case a line: a string or sequence left
# open swallows nothing the finder writes after the send (the screen is the
# stored one, and keys show again); terminal modes the sender set are not
# the ones given back when a signal ends the finder during its send.
#   sender_leftovers_test.sh FINDER
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)

e2e_init "$1"
run=$E2E_DIR/run
e2e_catalogue "$here/fixtures/songs.txt"

# name | what the sender does (sh) | then: "screen", or "SIGNAL STATUS" sent during the send
cases=(
    "open DCS (a cut-off image)|printf '\\033P0;1q#0'|screen"
    "open OSC (a title)|printf '\\033]2;half a title'|screen"
    "open APC|printf '\\033_Gf=100;AAAA'|screen"
    "open PM|printf '\\033^private'|screen"
    "open SOS|printf '\\033Xstring'|screen"
    "half a CSI sequence|printf '\\033[1;'|screen"
    "raw modes, SIGTERM|stty raw -echo -opost; sleep 30|TERM 143"
    "raw modes, SIGHUP|stty raw -echo -opost; sleep 30|HUP 129"
    "raw modes, SIGINT|stty raw -echo -opost; sleep 30|INT 130"
    "raw modes, SIGQUIT|stty raw -echo -opost; sleep 30|QUIT 131"
)

for line in "${cases[@]}"; do
    IFS='|' read -r name act then <<< "$line"
    printf '#!/bin/sh\necho "$1 $2" >> sent.log\n%s\n' "$act" > "$run/irsender"
    chmod 755 "$run/irsender"
    rm -f "$run/sent.log"
    e2e_first_search Space # X2000
    e2e_keys Down
    sleep 0.3
    down=$(e2e_screen_escapes)
    e2e_keys Up
    sleep 0.3
    e2e_keys Enter
    e2e_wait_lines "$run/sent.log" 1
    case $then in
    screen)
        e2e_wait_screen "$here/expected/sent_first_row.txt" 5
        e2e_keys Down
        e2e_wait_screen_escapes "$down" "$name: the highlight does not move after the send"
        e2e_quit
        e2e_expect_equal "$name: exit status" "$E2E_STATUS" 0
        ;;
    *)
        for ((i = 0; i < 100; i++)); do
            [ "$(e2e_modes_now)" != "$(e2e_modes_before)" ] && break
            sleep 0.05
        done
        e2e_signal "${then% *}"
        e2e_wait_exit
        e2e_expect_equal "$name: exit status" "$E2E_STATUS" "${then#* }"
        ;;
    esac
    e2e_expect_equal "$name: modes after" "$(e2e_modes_after)" "$(e2e_modes_before)"
done
echo "sender leftovers: ok"
