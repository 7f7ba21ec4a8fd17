#!/usr/bin/env bash
# SPACE lists what a search of the whole catalogue would: a criterion added
# before any search, an addition after a retype, a system chosen after a
# search and a narrowing after the too-many message each read the catalogue
# again; a sound narrowing does not. Also: row 8 blank under the
# choose-a-system message, and a song whose Joysound number is too long
# still listed for DAM.
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)

e2e_init "$1"
e2e_catalogue "$here/fixtures/due.txt"

scans() { e2e_count_written 検索中です; }

# Toggles the systems named (X2000 DAM Joysound), in this order, in one run
# of the menu, which starts on X2000.
menu() {
    local at=0 to name keys=()
    for name in "$@"; do
        case $name in X2000) to=0 ;; DAM) to=1 ;; Joysound) to=2 ;; esac
        while ((at < to)); do keys+=(Down); at=$((at + 1)); done
        while ((at > to)); do keys+=(Up); at=$((at - 1)); done
        keys+=(Space)
    done
    e2e_menu -w "[SPACE]:選択/選択解除" "${keys[@]}"
}

# The rows listed, as mark:title, one blank between.
listed() {
    e2e_screen | sed -n '7,21p' | cut -d'|' -f1 | sed 's/ *$//' | grep -v '^$' |
        sed -E 's/^ *([0-9]):"([^"]*)".*/\1:\2/' | tr '\n' ' ' | sed 's/ $//'
}

# SPACE, then waits for the list WANT; SCANS is how many scans there must
# have been since the start.
space_lists() {
    local want=$1 scans_wanted=$2 i
    e2e_keys Space
    for ((i = 0; i < E2E_TIMEOUT * 20; i++)); do
        [ "$(listed)" = "$want" ] && break
        sleep 0.05
    done
    e2e_expect_equal "rows listed" "$(listed)" "$want"
    sleep 0.2
    e2e_expect_equal "scans so far" "$(scans)" "$scans_wanted"
}

e2e_start
e2e_wait_text "$E2E_MAIN_HINTS"
e2e_record_output

# A criterion added before any search has run: the first SPACE scans.
e2e_criterion 1 "星"
e2e_criterion 4 "月島"
menu DAM
space_lists "0:流れ星 0:星屑" 1

# A search, then a retype and an addition: the addition does not undo the
# scan that the retype made due.
e2e_criterion 4 ""
space_lists "0:星の歌 0:流れ星 0:星屑" 2
e2e_criterion 1 "恋"
e2e_criterion 4 "月島"
space_lists "0:恋のランチタイム" 3

# Joysound chosen after a search: its rows come too. 星屑's Joysound number
# is over 9 bytes: no Joysound row, but its DAM row stays.
e2e_criterion 4 ""
e2e_criterion 1 "星"
space_lists "0:星の歌 0:流れ星 0:星屑" 4
menu Joysound
space_lists "0:星の歌 1:星の歌 0:流れ星 1:恋の星 1:夜空の星 0:星屑" 5

# A sound narrowing: the rows already found, no scan.
e2e_criterion 4 "月島"
space_lists "0:流れ星 1:夜空の星 0:星屑" 5

# Over the limit: 50 songs on DAM and Joysound.
e2e_criterion 4 ""
e2e_criterion 1 "雨の日"
e2e_keys Space
e2e_wait_text "検索条件を変更して下さい"
e2e_expect_equal "scans so far" "$(scans)" 6

# No system chosen right after it: the message on row 7, row 8 blank.
menu DAM Joysound
e2e_keys Space
e2e_wait_text "機器を選択して下さい[Push Tab]"
sleep 0.2
e2e_expect_equal "row 7" "$(e2e_screen | sed -n 7p | cut -d'|' -f1 | sed 's/ *$//')" \
    "機器を選択して下さい[Push Tab]"
e2e_expect_equal "row 8" "$(e2e_screen | sed -n 8p | cut -d'|' -f1 | sed 's/ *$//')" ""

# A narrowing after the limit: the search is still due, and lists two rows.
menu DAM Joysound
e2e_criterion 4 "月島"
space_lists "0:雨の日07 1:雨の日07" 7
space_lists "0:雨の日07 1:雨の日07" 7

e2e_keys q
e2e_wait_exit
e2e_expect_equal "exit status" "$E2E_STATUS" 0
echo "search due: ok"
