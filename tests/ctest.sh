#!/usr/bin/env bash
# ctest.sh [CTEST ARGUMENTS]: ctest in the current build folder, a failing
# test's output in full, read through ctest_lines.awk: one line of 80 columns
# a test, and the tests still running named when nothing has ended for 10 s.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# mawk, Debian's awk, reads a pipe a block at a time unless told otherwise.
lines=()
awk -W version 2>&1 | grep -q mawk && lines=(-W interactive)
{
    ctest --output-on-failure "$@" &
    tests=$!
    (while sleep 10; do echo "@@tick"; done) &
    ticker=$!
    wait "$tests"
    status=$?
    kill "$ticker"
    exit "$status"
} | awk "${lines[@]}" -f "$here/ctest_lines.awk"
