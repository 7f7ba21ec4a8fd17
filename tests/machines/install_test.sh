#!/bin/bash
# make install's layout: the finder and the LIRC sender on the PATH, runnable;
# the example configuration, the sample and the demonstration sender beside.
#   install_test.sh CMAKE BUILD_DIR
set -u
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tunedeck-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
"$1" --install "$2" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
status=0
for f in bin/tunedeck bin/irsender-lirc share/tunedeck/examples/irsender; do
    if [ ! -f "$prefix/$f" ] || [ ! -x "$prefix/$f" ]; then echo "FAIL: $f missing or not executable"; status=1; fi
done
for f in share/tunedeck/irsender-lirc.conf share/tunedeck/examples/tunedeck.csv share/doc/tunedeck/README.md; do
    [ -s "$prefix/$f" ] || { echo "FAIL: $f missing"; status=1; }
done
cmp -s "$prefix/share/tunedeck/examples/tunedeck.csv" "$(dirname "$0")/../../examples/tunedeck.csv" ||
    { echo "FAIL: the installed sample differs from examples/tunedeck.csv"; status=1; }
exit $status
