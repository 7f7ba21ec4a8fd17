#!/bin/bash
# Every manual page renders without a warning, as man renders it on a UTF-8
# terminal (preconv for the Japanese texts, the utf8 device), and the build
# filled in every placeholder.
#   man_pages_test.sh PAGE...
set -u
failures=0
for page in "$@"; do
    if ! err=$(groff -k -Tutf8 -man -ww -z "$page" 2>&1) || [ -n "$err" ]; then
        echo "FAIL: $page: $err" >&2
        failures=$((failures + 1))
    fi
    if grep -n '@[A-Z_]*@' "$page" >&2; then
        echo "FAIL: $page: a placeholder is left" >&2
        failures=$((failures + 1))
    fi
done
[ $failures = 0 ] && echo "all $# manual pages render cleanly"
exit $((failures != 0))
