#!/usr/bin/env bash
# ctest.sh [CTEST ARGUMENTS]: ctest in the current build folder, a failing
# test's output in full, read through ctest_lines.awk: one line of 80 columns
# a test, and the tests still running named when nothing has ended for 10 s.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
{
    ctest --output-on-failure "$@" &
    tests=$!
    (while sleep 10; do echo "@@tick"; done) &
    ticker=$!
    wait "$tests"
    status=$?
    kill "$ticker"
    exit "$status"
} | awk -f "$here/ctest_lines.awk"
