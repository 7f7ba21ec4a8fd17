#!/usr/bin/env bash
# tunedeck --fold: a reading typed in hiragana finds it in katakana,
# hiragana and half-width katakana, not a voiced kana; a song with no number
# on the chosen system stays unlisted. Without --fold the same criterion
# finds only the hiragana reading.
# E2E_RECORD=1 writes the expected screens instead of comparing them.
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)

e2e_init "$1"
e2e_catalogue "$here/fixtures/fold.txt"

screen_is() {
    local file="$here/expected/fold_$1.txt"
    if [ -n "${E2E_RECORD:-}" ]; then
        sleep 0.5
        e2e_screen > "$file"
    else
        e2e_wait_screen "$file"
    fi
}

# One case a line: the arguments, the criterion typed in box 2, the screen.
while read -r args typed screen; do
    E2E_ARGS=("$args")
    [ "$args" = - ] && E2E_ARGS=()
    e2e_start
    e2e_wait_text "$E2E_MAIN_HINTS"
    e2e_criterion 2 "$typed"
    e2e_menu -w "[SPACE]:選択/選択解除" Down Space
    e2e_keys Space
    screen_is "$screen"
    e2e_keys q
    e2e_wait_exit
    e2e_expect_equal "exit status" "$E2E_STATUS" 0
done << 'CASES'
--fold こい box2_hiragana
-f     こい box2_hiragana
-      こい box2_plain
CASES
echo "fold: ok"
