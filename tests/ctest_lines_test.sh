#!/bin/bash
# tests/ctest_lines.awk, which make test reads ctest through: every test's
# line fits 80 columns and keeps its verdict and both ends of its name, a
# failing test's output and the summary pass whole, and a tick with no test
# ended since the last one names those still running.
#   ctest_lines_test.sh AWK_SCRIPT
set -u
got=$(awk -f "$1" <<'CTEST'
Test project /tmp/x/build
    Start 1: Catalogue/CheckerBadLine.AreFoundWithTheirOffsetAndReason/ClosingQuoteNotFollowedByComma
    Start 2: ok
@@tick
    Start 3: segv
@@tick
  1/4 Test #1: Catalogue/CheckerBadLine.AreFoundWithTheirOffsetAndReason/ClosingQuoteNotFollowedByComma ...***Failed    0.02 sec
[  FAILED  ] Catalogue/CheckerBadLine.AreFoundWithTheirOffsetAndReason/ClosingQuoteNotFollowedByComma, where the output is wider than eighty columns
@@tick
  2/4 Test #2: ok ...........................................................................................   Passed    0.01 sec
  3/4 Test #3: segv .........................................................................................***Exception: SegFault  0.02 sec
100/104 Test #4: slow .......................................................................................***Timeout 1500.04 sec

25% tests passed, 3 tests failed out of 4
CTEST
)
status=0
fail() {
    echo "FAIL: $*"
    status=1
}
expect() { grep -qxF -- "$1" <<<"$got" || fail "no line '$1' in:"$'\n'"$got"; }

expect '     1/4 Catalogue/CheckerBadLine....ngQuoteNotFollowedByComma . ***Failed 0.0 s'
expect '     2/4 ok ....................................................... Passed 0.0 s'
expect '     3/4 segv ..................................... ***Exception: SegFault 0.0 s'
expect ' 100/104 slow .............................................. ***Timeout 1500.0 s'
expect '[  FAILED  ] Catalogue/CheckerBadLine.AreFoundWithTheirOffsetAndReason/ClosingQuoteNotFollowedByComma, where the output is wider than eighty columns'
expect 'Test project /tmp/x/build'
expect '25% tests passed, 3 tests failed out of 4'
grep -q 'Start' <<<"$got" && fail "a Start line is left"
# Two ticks before the first test ends, one after: two lines, the tests in
# the order ctest started them, each with the time since it started.
[ "$(grep -c '^still running' <<<"$got")" = 2 ] || fail "not two 'still running' lines"
expect 'still running: Catalogue/Chec...llowedByComma (10+ s), ok (10+ s)'
expect 'still running: Catalogue/Chec...llowedByComma (20+ s), ok (20+ s), segv (10+ s)'
grep -E ' (Passed|\*\*\*.*) [0-9.]+ s$' <<<"$got" | awk 'length > 80 { print "FAIL: wider than 80: " $0 }' | grep . && status=1
[ "$status" = 0 ] && echo "ctest lines: every case as expected"
exit $status
