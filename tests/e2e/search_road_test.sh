#!/usr/bin/env bash
# A typical day with the finder, screen by screen: criteria typed, machines
# chosen, a search, the highlight and the pages, a narrowing without a new
# scan, the too-many message, the menu's marks moving up, Japanese criteria
# typed as UTF-8, a criterion longer than its slot, and 'q'.
# E2E_RECORD=1 writes the expected screens instead of comparing them.
source "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)

e2e_init "$1"
e2e_catalogue "$here/fixtures/road.txt"

screen_is() {
    local file="$here/expected/road_$1.txt"
    if [ -n "${E2E_RECORD:-}" ]; then
        sleep 0.5
        e2e_screen > "$file"
    else
        e2e_wait_screen "$file"
    fi
}

# Screen rows shown in reverse video.
reversed_rows() {
    e2e_screen_escapes | grep -n $'\e\\[7m' | cut -d: -f1 | tr '\n' ' ' | sed 's/ $//'
}

e2e_start
e2e_wait_text "$E2E_MAIN_HINTS"
e2e_record_output

# A title criterion, then DAM and Joysound chosen in that order.
e2e_criterion 1 "青い"
e2e_menu -w "[SPACE]:選択/選択解除" Down Space Down Space
e2e_keys Space
# Rows of the run of equal titles stand in the order the machines were chosen.
screen_is first_search
e2e_expect_equal "highlight after the search" "$(reversed_rows)" "7"
e2e_expect_equal "cursor parked" "$(e2e_cursor)" "25,80"
e2e_written | grep -q "検索中です.*ソート中です" || e2e_fail "no progress messages during the search"

# An artist criterion added beside the title narrows the rows: no new scan.
e2e_criterion 4 "ソ"
e2e_keys Space
screen_is narrowed
e2e_expect_equal "scans so far" "$(e2e_count_written 検索中です)" 1

# Clearing the artist and retyping the title scans again: 30 rows, two full pages.
e2e_criterion 4 ""
e2e_criterion 1 "夏の日"
e2e_keys Space
e2e_wait_text '"夏の日01"'
e2e_expect_equal "scans so far" "$(e2e_count_written 検索中です)" 2
for ((i = 0; i < 14; i++)); do e2e_keys Down; done
e2e_wait_text ' 0:"夏の日08"'
sleep 0.2
e2e_expect_equal "highlight on the last row" "$(reversed_rows)" "21"
e2e_keys Down
screen_is page_1
e2e_expect_equal "highlight after turning down" "$(reversed_rows)" "7"
e2e_keys Up
e2e_wait_text ' 1:"夏の日01"'
sleep 0.2
e2e_expect_equal "highlight after turning back up" "$(reversed_rows)" "21"
e2e_keys NPage
e2e_wait_text ' 1:"夏の日08"'
e2e_keys NPage
screen_is empty_page
e2e_expect_equal "nothing highlighted on the empty page" "$(reversed_rows)" ""
e2e_keys Enter NPage PPage
e2e_wait_text ' 1:"夏の日15"'
e2e_keys Left
e2e_wait_text ' 0:"夏の日01"'
sleep 0.2
e2e_expect_equal "highlight on page 0" "$(reversed_rows)" "7"
e2e_screen | grep -q "irsender" && e2e_fail "RETURN on the empty page ran the sender"

# More than 99 rows.
e2e_criterion 1 "雨の歌"
e2e_keys Space
screen_is too_many

# Unchoosing DAM moves Joysound's mark up.
e2e_menu -w "[SPACE]:選択/選択解除" Down Space
screen_is dam_unchosen

# Japanese criteria with a trail byte 0x5C: 表 in a title, ソ in an artist.
e2e_menu -w "[SPACE]:選択/選択解除" Down Space
e2e_criterion 1 "表"
e2e_keys Space
e2e_wait_text ' 1:"青空の表"'
# A prefix criterion: a title that begins with 青, by an artist with ソ.
e2e_criterion 4 "ソ"
e2e_criterion 1 '"青'
e2e_keys Space
screen_is prefix_and_trail_5c

# A criterion longer than its slot keeps its first 39 bytes; the rest of the
# line (q's included) never reaches the key loop.
e2e_criterion 4 ""
e2e_criterion 1 '"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789a"qqqqqqqqqqqqqqqqqqqqqq'
e2e_keys Space
e2e_wait_text ' 1:"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678:"長い人"'
[ -s "$E2E_DIR/status" ] && e2e_fail "typed text leaked into the key loop"

# 'q': the modes as they were, the screen as the finder left it.
before=$(e2e_screen)
e2e_keys q
e2e_wait_exit
e2e_expect_equal "exit status" "$E2E_STATUS" 0
e2e_expect_equal "modes after q" "$(e2e_modes_after)" "$(e2e_modes_before)"
e2e_expect_equal "screen after q" "$(e2e_screen)" "$before"
echo "search road: ok"
