#!/usr/bin/env bash
# The finder's start-up to its first screen on a generated catalogue of SONGS
# songs (4,000,000 by default, about 500 MB), STARTS times (bench/startup.py);
# skipped with a line when the disk lacks room for the catalogue.
#   bench/startup.sh [BUILD_DIR [SONGS [STARTS]]]   defaults: build, 4000000, 20
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
songs=${2:-4000000}
starts=${3:-20}
need_mb=$((songs / 7000 + 100))
free_mb=$(df -Pm "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $4 }')
if [ "${free_mb:-0}" -lt "$need_mb" ]; then
    echo "start-up at $songs songs: skipped, ${free_mb} MB free in ${TMPDIR:-/tmp} (needs $need_mb)"
    exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tunedeck-startup-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/tunedeck-gencat" --seed 1 --songs "$songs" --out "$work/tunedeck.csv" || exit 2
"$here/startup.py" "$build/tunedeck" "$work" "$starts"
