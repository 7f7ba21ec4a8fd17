#!/usr/bin/env bash
# The terminal's modes: keys are read without echo while the finder runs,
# and the modes it found are given back after 'q', Ctrl-C and every signal
# that ends it. The
# screen stays as the finder left it.
source "$(dirname "$0")/lib.sh"
here=$(dirname "$0")

e2e_init "$1"
e2e_catalogue "$here/fixtures/songs.txt"

# how the finder is ended | its exit status
endings=("keys q|0" "signal TERM|143" "keys C-c|130")
# Every signal that ends a process by default, faults included: status 128 + its number.
for sig in HUP PIPE USR1 USR2 ALRM VTALRM PROF XCPU XFSZ ABRT SEGV BUS FPE ILL; do
    endings+=("signal $sig|$((128 + $(kill -l "$sig")))")
done
for ending in "${endings[@]}"; do
    how=${ending%|*}
    e2e_start
    e2e_wait_text "8>逆引き"
    [ "$(e2e_modes_now)" != "$(e2e_modes_before)" ] || e2e_fail "modes unchanged while running"
    case $how in
    keys*) e2e_keys "${how#keys }" ;;
    signal*) e2e_signal "${how#signal }" ;;
    esac
    e2e_wait_exit
    e2e_expect_equal "exit status after $how" "$E2E_STATUS" "${ending#*|}"
    e2e_expect_equal "modes after $how" "$(e2e_modes_after)" "$(e2e_modes_before)"
    e2e_expect_equal "modes seen from outside after $how" "$(e2e_modes_now)" "$(e2e_modes_before)"
    e2e_wait_screen "$here/expected/start_screen.txt" 2
done
