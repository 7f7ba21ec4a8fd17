#!/bin/bash
# The shipped senders: the LIRC sender against a fake irsend on the PATH, and
# the demonstration sender.
#   sender_scripts_test.sh SOURCE_DIR BUILT_IRSENDER_LIRC
set -u

source_dir=$1
lirc=$2
example_conf=$source_dir/machines/irsender-lirc.conf
demo=$source_dir/examples/irsender

work=$(mktemp -d "${TMPDIR:-/tmp}/tunedeck-senders-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A fake irsend: records each call, one line, arguments in <>; FAKE_IRSEND
# chooses what it does: ok, down (lircd not running) or unknown (remote unknown).
mkdir "$work/bin"
cat >"$work/bin/irsend" <<'EOF'
#!/bin/sh
line=
for a in "$@"; do line="$line<$a>"; done
printf '%s\n' "$line" >>"$FAKE_IRSEND_CALLS"
case ${FAKE_IRSEND:-ok} in
down) echo "irsend: could not connect to socket" >&2; echo "irsend: No such file or directory" >&2; exit 1 ;;
unknown) echo "irsend: command failed: SEND_ONCE $2 $3" >&2; echo "irsend: unknown remote: \"$2\"" >&2; exit 1 ;;
esac
exit 0
EOF
# A fake sleep: records its argument and, as sleep does on a bad one, writes
# to both streams, which must reach nobody.
cat >"$work/bin/sleep" <<'EOF'
#!/bin/sh
printf '%s\n' "$*" >>"$FAKE_SLEEP_CALLS"
echo "sleep: noise on stdout"
echo "sleep: noise on stderr" >&2
EOF
chmod 755 "$work/bin/irsend" "$work/bin/sleep"
export FAKE_SLEEP_CALLS=$work/sleeps

# The catalogue folder, with the sender linked in as irsender.
folder=$work/catalogue
mkdir "$folder"
ln -s "$lirc" "$folder/irsender"
keys="K0 K1 K2 K3 K4 K5 K6 K7 K8 K9"
cat >"$folder/irsender-lirc.conf" <<EOF
# test configuration
D  dam   $keys  OK

J  joy   J0 J1 J2 J3 J4 J5 J6 J7 J8 J9  ENTER
EOF

export FAKE_IRSEND_CALLS=$work/calls
system_path=$PATH
export PATH="$work/bin:$PATH"

# run_lirc NAME EXPECTED_STATUS EXPECTED_CALLS [ENV=VALUE...] -- ARGS...
# The sender writes nothing on either stream: the terminal shows the finder.
run_lirc() {
    local name=$1 expected=$2 calls=$3
    shift 3
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    : >"$FAKE_IRSEND_CALLS"
    : >"$FAKE_SLEEP_CALLS"
    rm -f "$folder/irsender-lirc.log"
    (cd "$folder" && env "${env[@]}" ./irsender "$@") >"$work/out" 2>&1
    local status=$?
    [ "$status" = "$expected" ] || fail "$name: status $status, expected $expected"
    [ ! -s "$work/out" ] || fail "$name: wrote to the terminal: $(cat "$work/out")"
    local got
    got=$(tr '\n' ' ' <"$FAKE_IRSEND_CALLS")
    [ "$got" = "$calls" ] || fail "$name: irsend calls '$got', expected '$calls'"
    if [ "$expected" != 0 ] && [ ! -s "$folder/irsender-lirc.log" ] && [[ " ${env[*]} " != *IRSENDER_LIRC_LOG=* ]]; then
        fail "$name: a failure left no line in irsender-lirc.log"
    fi
}

d() { printf '<SEND_ONCE><dam><%s> ' "$@"; }

run_lirc "digits then send key" 0 "$(d K1 K2 K0 K9 OK)" -- D 1209
run_lirc "second machine" 0 "<SEND_ONCE><joy><J7> <SEND_ONCE><joy><ENTER> " -- J 7
run_lirc "hyphen skipped" 0 "$(d K1 K2 K3 K4 K5 K6 OK)" -- D 1234-56
run_lirc "letter without a remote" 2 "" -- S 1234
run_lirc "lircd down" 1 "<SEND_ONCE><dam><K1> " FAKE_IRSEND=down -- D 12
run_lirc "remote unknown to lircd" 2 "<SEND_ONCE><dam><K1> " FAKE_IRSEND=unknown -- D 12
if ! PATH=$system_path command -v irsend >/dev/null; then
    run_lirc "irsend not installed" 1 "" PATH="$system_path" -- D 12
fi
for bad in Q d DD "" "D;" '$(touch pwned)'; do
    run_lirc "letter '$bad'" 2 "" -- "$bad" 12
done
for bad in "" - "1 2" "12;" '$(touch pwned)' '`touch pwned`' "1*" "12 " "-x"; do
    run_lirc "number '$bad'" 2 "" -- D "$bad"
done
run_lirc "letter alone" 2 "" -- D
run_lirc "no arguments" 2 "" --
run_lirc "three arguments" 2 "" -- D 1 2
[ ! -e "$folder/pwned" ] || fail "an argument reached a shell"

# Configuration elsewhere, and configurations that must be refused.
conf=$work/other.conf
printf 'device /run/lirc/lircd\nD dam %s OK\r\n' "$keys" >"$conf"
run_lirc "IRSENDER_LIRC_CONF, device, CR LF" 0 \
    "<--device=/run/lirc/lircd><SEND_ONCE><dam><K5> <--device=/run/lirc/lircd><SEND_ONCE><dam><OK> " \
    IRSENDER_LIRC_CONF="$conf" -- D 5
run_lirc "configuration missing" 2 "" IRSENDER_LIRC_CONF="$work/missing.conf" -- D 5
bad_confs=(
    "D -h $keys OK"
    "D \$(touch\$IFS$work/pwned) $keys OK"
    "D dam $keys \`touch $work/pwned\`"
    "D dam K0 K1 OK"
    "D dam $keys OK extra"
    "D dam $keys OK
D dam2 $keys OK"
    "device relative/socket
D dam $keys OK"
    "gap 1;touch $work/pwned
D dam $keys OK"
    "remote dam"
    "D dam* $keys OK"
)
for text in "${bad_confs[@]}"; do
    printf '%s\n' "$text" >"$conf"
    run_lirc "configuration '$text'" 2 "" IRSENDER_LIRC_CONF="$conf" -- D 5
done
[ ! -e "$work/pwned" ] || fail "a configuration value reached a shell"

# gap: a decimal number of seconds from 0 to 2, slept before every press
# but the first; anything else is refused before irsend runs.
for good in 0 2 0.2 .5 2.0 1.999 02; do
    printf 'gap %s\nD dam %s OK\n' "$good" "$keys" >"$conf"
    run_lirc "gap '$good'" 0 "$(d K1 K2 OK)" IRSENDER_LIRC_CONF="$conf" -- D 12
    [ "$(tr '\n' ' ' <"$FAKE_SLEEP_CALLS")" = "$good $good " ] ||
        fail "gap '$good': slept '$(cat "$FAKE_SLEEP_CALLS")'"
done
for bad in . 3 2.5 2.01 10 -1 1e1 0x1 2. 1..2 1,5 99999999999999999999 '1;2'; do
    printf 'gap %s\nD dam %s OK\n' "$bad" "$keys" >"$conf"
    run_lirc "gap '$bad'" 2 "" IRSENDER_LIRC_CONF="$conf" -- D 12
    grep -q 'other.conf:1: the gap must be' "$folder/irsender-lirc.log" 2>/dev/null ||
        fail "gap '$bad': the log does not name the line"
    [ ! -s "$FAKE_SLEEP_CALLS" ] || fail "gap '$bad': slept"
done

# A configuration saved with a byte-order mark reads as without one; a BOM
# anywhere else is still an unknown line.
printf '\357\273\277D dam %s OK\r\n' "$keys" >"$conf"
run_lirc "BOM, CR LF" 0 "$(d K4 OK)" IRSENDER_LIRC_CONF="$conf" -- D 4
printf '\357\273\277# comment\nD dam %s OK\n' "$keys" >"$conf"
run_lirc "BOM before a comment" 0 "$(d K4 OK)" IRSENDER_LIRC_CONF="$conf" -- D 4
printf 'D dam %s OK\n\357\273\277gap 0\n' "$keys" >"$conf"
run_lirc "BOM on the second line" 2 "" IRSENDER_LIRC_CONF="$conf" -- D 4

# The log: IRSENDER_LIRC_LOG=/dev/stderr shows the failure on standard error
# (and only there); by default it goes to irsender-lirc.log in the current
# folder, not beside the script.
rm -f "$folder/irsender-lirc.log"
err=$(cd "$folder" && IRSENDER_LIRC_LOG=/dev/stderr ./irsender S 1 2>&1 >/dev/null)
[[ "$err" == *"irsender-lirc: S: no remote configured"* ]] || fail "log to /dev/stderr: got '$err'"
[ ! -e "$folder/irsender-lirc.log" ] || fail "log to /dev/stderr also wrote irsender-lirc.log"
out=$(cd "$folder" && IRSENDER_LIRC_LOG=/dev/stderr ./irsender S 1 2>/dev/null)
[ -z "$out" ] || fail "log to /dev/stderr went to standard output: '$out'"
installed=$work/installed
mkdir "$installed"
cp "$lirc" "$installed/irsender-lirc"
(cd "$folder" && "$installed/irsender-lirc" S 1)
[ -s "$folder/irsender-lirc.log" ] || fail "default log: nothing in the current folder"
[ ! -e "$installed/irsender-lirc.log" ] || fail "default log: written beside the script"
rm -f "$folder/irsender-lirc.log"

# The shipped example configuration is valid as it stands.
run_lirc "example configuration" 0 "<SEND_ONCE><dam_remote><KEY_3> <SEND_ONCE><dam_remote><KEY_OK> " \
    IRSENDER_LIRC_CONF="$example_conf" IRSENDER_LIRC_LOG="$work/example.log" -- D 3

# The demonstration sender logs beside itself, whatever the current directory.
demo_dir=$work/demo
mkdir "$demo_dir"
cp "$demo" "$demo_dir/irsender"
(cd "$work" && "$demo_dir/irsender" D 1234) || fail "demo: D did not exit 0"
(cd "$demo_dir" && ./irsender X)
[ $? = 0 ] || fail "demo: X with no number did not exit 0"
(cd "$demo_dir" && ./irsender S 77)
[ $? = 2 ] || fail "demo: S did not exit 2"
expected=$'D 1234\nX \nS 77'
[ "$(cat "$demo_dir/irsender.log")" = "$expected" ] || fail "demo: log is '$(cat "$demo_dir/irsender.log")'"
[ -x "$demo" ] || fail "demo: examples/irsender is not executable"

[ $failures = 0 ] && echo "all sender script checks passed"
exit $((failures != 0))
