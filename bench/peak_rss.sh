#!/usr/bin/env bash
# The finder's peak resident size against its catalogue: a generated
# catalogue of SONGS songs, the real finder started in a terminal (the
# end-to-end harness's tmux), one full search for the last song (its title,
# reading and artist, on a machine it has a number for),
# then VmHWM read from /proc before 'q'.
#   bench/peak_rss.sh [BUILD_DIR [SONGS]]     defaults: build, 300000
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
songs=${2:-300000}
source "$here/../tests/e2e/lib.sh"

e2e_init "$build/tunedeck"
catalogue=$E2E_DIR/run/tunedeck.csv
"$build/tunedeck-gencat" --seed 1 --songs "$songs" --out "$catalogue" || e2e_fail "no catalogue"
# The last song's columns, quotes kept (a whole column), in UTF-8 for typing.
field() { tail -n 1 "$catalogue" | cut -d, -f"$1" | tr -d '\r' | iconv -f CP932 -t UTF-8; }
title=$(field 1)
reading=$(field 2)
artist=$(field 4)
# The first machine the song has a number for.
machine=0
while [ -z "$(field $((9 + machine)))" ] && [ $machine -lt 9 ]; do machine=$((machine + 1)); done

e2e_start
hints="[TAB]:通信カラオケ選択 [1～8]:検索項目入力"
e2e_wait_text "$hints"
e2e_keys Tab
e2e_wait_text "[SPACE]:選択/選択解除"
for ((m = 0; m < machine; m++)); do e2e_keys Down; done
e2e_keys Space Tab
e2e_wait_text "$hints"
for criterion in "1 $title" "2 $reading" "4 $artist"; do
    e2e_keys "${criterion%% *}"
    e2e_wait_text "あ～:部分一致"
    e2e_type "${criterion#* }"
    e2e_keys Enter
    e2e_wait_text "$hints"
done
e2e_keys Space
e2e_wait_text "$title" 60

pid=$(cat "$E2E_DIR/pid")
hwm_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
e2e_keys q
e2e_wait_exit
bytes=$(stat -c %s "$catalogue")
awk -v hwm="$hwm_kb" -v bytes="$bytes" -v songs="$songs" 'BEGIN {
    mib = 1024 * 1024
    printf "catalogue %d songs, %.1f MiB; peak resident %.1f MiB = %.3f x catalogue;", \
        songs, bytes / mib, hwm * 1024 / mib, hwm * 1024 / bytes
    printf " bound 1.1 x catalogue + 8 MiB = %.1f MiB\n", (1.1 * bytes + 8 * mib) / mib
}'
