#!/usr/bin/env bash
# The search and load bench in rounds (see bench/harness.h) at 300,000 songs,
# then at 4,000,000 where the disk and the memory allow it (a line says when
# they do not), then the ratios of both.
#   bench/search_bench.sh [BUILD_DIR [ROUNDS [OUT_DIR]]]   defaults: build-bench, 30, build
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
rounds=${2:-30}
out=${3:-$here/../build}
bench=$build/bench/tunedeck_bench
mkdir -p "$out"
status=0
"$bench" --rounds="$rounds" --out="$out/bench-300k.json" || status=1
files=("$out/bench-300k.json")

# The 4M catalogue is about 500 MB on disk; in memory the file, the pages it
# is loaded into twice (the search's and the load's) and two read buffers.
need_disk_mb=1200
need_memory_mb=4000
disk_mb=$(df -Pm "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $4 }')
memory_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
if [ "${disk_mb:-0}" -lt $need_disk_mb ] || [ "${memory_mb:-0}" -lt $need_memory_mb ]; then
    echo "4,000,000 songs: skipped, ${disk_mb} MB free in ${TMPDIR:-/tmp} (needs $need_disk_mb)" \
        "and ${memory_mb} MB of memory available (needs $need_memory_mb)"
else
    "$bench" --songs=4000000 --rounds="$rounds" --out="$out/bench-4m.json" || status=1
    files+=("$out/bench-4m.json")
fi
"$here/ratios.py" "${files[@]}"
exit $status
