#!/bin/bash
# setup/packages.sh against stand-ins for dpkg-query, apt-get, id and npm:
# what it installs, what it tells a user who is not root, and when it leaves
# the machine alone.
#   packages_test.sh SOURCE_DIR
set -u
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tunedeck-setup-XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

mkdir -p "$work/bin"
# dpkg-query prints the installed lines kept in $work/installed.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
cat "$WORK/installed"
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$WORK/calls"
STUB
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
echo "$FAKE_UID"
STUB
cat >"$work/bin/npm" <<'STUB'
#!/bin/sh
echo "npm $* in ${PWD##*/}" >>"$WORK/calls"
STUB
chmod +x "$work/bin"/*

# A tree of its own: the script and a short list.
tree=$work/tree
mkdir -p "$tree/setup"
cp "$source/setup/packages.sh" "$tree/setup/"
cat >"$tree/setup/debian-packages" <<'LIST'
# package steps why
cmake      build       the build
tmux       test        the e2e tests
npm        test        npm ci
wrk        test,bench  the load test
LIST

# run UID STEPS...: the script's output and status, and what it called.
run() {
    local uid=$1
    shift
    rm -f "$work/calls"
    out=$(WORK=$work FAKE_UID=$uid PATH="$work/bin:$PATH" "$tree/setup/packages.sh" "$@" 2>&1)
    rc=$?
    calls=$(cat "$work/calls" 2>/dev/null | tr '\n' ';')
}
installed() { printf 'installed %s\n' "$@" >"$work/installed"; }

# name | installed (Package Provides) | uid | steps | status | output holds | calls
while IFS='|' read -r name have uid steps want_rc want_out want_calls; do
    tr ':' '\n' <<<"$have" | tr '_' ' ' | sed 's/^/installed /' >"$work/installed"
    run "$uid" $steps
    [ "$rc" = "$want_rc" ] || fail "$name: status $rc, not $want_rc ($out)"
    [[ "$out" == *"$want_out"* ]] || fail "$name: output '$out' lacks '$want_out'"
    [ "$calls" = "$want_calls" ] || fail "$name: calls '$calls', not '$want_calls'"
done <<'CASES'
all there|cmake:tmux:npm:wrk|1000|build test bench|0|||
only the steps asked for|cmake|1000|build|0|||
npm provided by nodejs|cmake:tmux:nodejs_npm,_nodejs-doc:wrk|1000|test|0|||
a version in provides|cmake:tmux:nodejs_npm_(=_9.2):wrk|1000|test|0|||
not root: the command|cmake:npm|1000|build test|1|run: sudo apt-get install -y tmux wrk||
root: update once, install the missing|cmake:npm|0|test bench|0|setup: installing tmux wrk|apt-get update -qq;apt-get install -y -qq -o DPkg::Lock::Timeout=300 tmux wrk;|
CASES
# (In the table, ":" parts one installed package from the next and "_" stands for a space.)

# A package that is half removed (config-files) is not there.
printf 'installed cmake\nconfig-files tmux\n' >"$work/installed"
run 1000 build test
[[ "$out" == *"install -y tmux npm wrk"* ]] || fail "a package with only its configuration left counted as there: $out"

# The list's lines name no package twice and every step is one the Makefile knows.
while read -r what; do fail "setup/debian-packages: $what"; done < <(
    awk '!/^#/ && NF { split($2, s, ","); for (i in s) if (s[i] !~ /^(build|test|bench)$/) print "step " s[i];
                       if (seen[$1]++) print "twice " $1 }' "$source/setup/debian-packages")

# npm ci where a lock has no node_modules, or a newer lock than the last install.
installed cmake tmux npm wrk
mkdir -p "$tree/web" "$tree/build/web"
echo '{}' >"$tree/web/package-lock.json"
echo '{}' >"$tree/web/package.json"
echo '{}' >"$tree/build/web/package-lock.json"
run 1000 build
[[ "$calls" == "npm ci "*" in web;" ]] || fail "no node_modules: calls '$calls'"
run 1000 build
[ -z "$calls" ] || fail "node_modules up to date: calls '$calls'"
touch -d '+1 minute' "$tree/web/package-lock.json"
run 1000 build
[[ "$calls" == "npm ci "*" in web;" ]] || fail "a newer lock: calls '$calls'"

installed cmake
TUNEDECK_SETUP=off WORK=$work FAKE_UID=1000 PATH="$work/bin:$PATH" "$tree/setup/packages.sh" build test >/dev/null 2>&1 ||
    fail "TUNEDECK_SETUP=off did not skip"
[ "$status" = 0 ] && echo "set-up: every case as expected"
exit $status
