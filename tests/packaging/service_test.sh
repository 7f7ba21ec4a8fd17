#!/bin/bash
# The remote's service unit as make install puts it: systemd takes it without
# a word, and the program it starts takes its options (in an empty folder it
# must end on the missing catalogue, not on a usage error).
#   service_test.sh CMAKE BUILD_DIR
set -u
cmake=$1 build=$2
if ! command -v systemd-analyze >/dev/null || [ ! -d /usr/lib/systemd/system ] && [ ! -d /lib/systemd/system ]; then
    echo "skipped: no systemd on this machine, so make install puts no unit"
    exit 0
fi
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tunedeck-service-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
unit=$prefix/lib/systemd/system/tunedeck-serve.service
[ -s "$unit" ] || { echo "FAIL: no $unit"; exit 1; }

out=$(MANPATH=$prefix/share/man systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify says: $out"

# The command line as systemd would run it with the unit's own defaults.
exec_line=$(sed -n 's/^ExecStart=//p' "$unit")
[[ "$exec_line" == "$prefix/bin/tunedeck-serve "* ]] || fail "ExecStart does not start the installed program: $exec_line"
dir=$prefix/room
mkdir "$dir"
TUNEDECK_DIR=$dir TUNEDECK_OPTIONS="--listen 127.0.0.1:0" \
    bash -c "timeout 10 $(sed -e 's/\${\([A-Z_]*\)}/$\1/g' <<<"$exec_line")" </dev/null >"$prefix/out" 2>&1
code=$?
[ "$code" = 1 ] || fail "in an empty folder the unit's command ended $code, not 1: $(cat "$prefix/out")"
grep -q "$dir" "$prefix/out" || fail "the failure does not name the folder: $(cat "$prefix/out")"
exit $status
