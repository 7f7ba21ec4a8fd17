#!/bin/bash
# --help, --version and bad usage, the same for every program: status, what
# went to standard output and what to standard error.
#   standard_options_test.sh VERSION NAME=PATH...
set -u
version=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/tunedeck-options-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# check NAME PATH STATUS STDOUT_PATTERN STDERR_PATTERN ARGS...: runs in an
# empty folder with standard input from /dev/null; patterns are bash globs
# over the whole stream.
check() {
    local name=$1 path=$2 status=$3 out_pattern=$4 err_pattern=$5
    shift 5
    (cd "$work/run" && "$path" "$@" </dev/null >"$work/out" 2>"$work/err")
    local got=$?
    local what="$name $*"
    [ "$got" = "$status" ] || fail "$what: status $got, expected $status"
    # shellcheck disable=SC2053
    [[ "$(cat "$work/out")" == $out_pattern ]] || fail "$what: standard output '$(cat "$work/out")'"
    # shellcheck disable=SC2053
    [[ "$(cat "$work/err")" == $err_pattern ]] || fail "$what: standard error '$(cat "$work/err")'"
}
mkdir "$work/run"

one_line() { # the pattern of one line naming $1
    printf '%s' "*$1*"
}

for entry in "$@"; do
    name=${entry%%=*}
    path=${entry#*=}
    check "$name" "$path" 0 "usage: $name*" "" --help
    check "$name" "$path" 0 "usage: $name*" "" -h
    check "$name" "$path" 0 "$name $version" "" --version
    check "$name" "$path" 2 "" "$name: unknown option '--frob'*" --frob
    check "$name" "$path" 2 "" "$name: unknown option '-x'*" -x
    [ "$(wc -l <"$work/err")" = 1 ] || fail "$name -x: not one line on standard error"
    # A write that fails is an error, not a success.
    for option in --help --version; do
        (cd "$work/run" && "$path" "$option" </dev/null >/dev/full 2>"$work/err")
        [ $? = 2 ] || fail "$name $option to a full disk: status not 2"
        [ -s "$work/err" ] || fail "$name $option to a full disk: nothing on standard error"
    done
done

declare -A program
for entry in "$@"; do program[${entry%%=*}]=${entry#*=}; done

# The finder takes nothing else; --help is answered anywhere among the
# arguments, as the tools do.
finder=${program[tunedeck]}
check tunedeck "$finder" 2 "" "tunedeck: takes no arguments*" tunedeck.csv
check tunedeck "$finder" 2 "" "tunedeck: takes no arguments*" -- --help
check tunedeck "$finder" 0 "usage: tunedeck*" "" extra --help

# --help touches neither the terminal nor the expanded memory nor the
# catalogue: on a terminal whose modes are compared before and after, with a
# TUNEDECK_EMS that would stop the start-up and a catalogue that cannot be
# opened, it writes the usage alone (no escape sequence) and exits 0.
mkdir "$work/finder"
printf 'header' >"$work/finder/tunedeck.csv"
chmod 000 "$work/finder/tunedeck.csv"
cat >"$work/finder/run.sh" <<RUN
before=\$(stty -g)
TUNEDECK_EMS=bogus "$finder" --help >"$work/finder/out" 2>&1
echo "status \$?" >"$work/finder/status"
[ "\$(stty -g)" = "\$before" ] && echo same >"$work/finder/modes"
RUN
(cd "$work/finder" && script -qec "bash $work/finder/run.sh" /dev/null >/dev/null </dev/null)
[ "$(cat "$work/finder/status" 2>/dev/null)" = "status 0" ] ||
    fail "tunedeck --help on a terminal: $(cat "$work/finder/status" 2>/dev/null)"
[ "$(cat "$work/finder/modes" 2>/dev/null)" = same ] || fail "tunedeck --help changed the terminal modes"
grep -q $'\e' "$work/finder/out" && fail "tunedeck --help wrote an escape sequence"
[[ "$(head -1 "$work/finder/out")" == "usage: tunedeck"* ]] || fail "tunedeck --help on a terminal: '$(cat "$work/finder/out")'"

if [ -n "${program[tunedeck-check]-}" ]; then
    check tunedeck-check "${program[tunedeck-check]}" 2 "" "tunedeck-check: takes one catalogue at most*" a.csv b.csv
fi
if [ -n "${program[tunedeck-gencat]-}" ]; then
    gencat=${program[tunedeck-gencat]}
    check tunedeck-gencat "$gencat" 2 "" "tunedeck-gencat: --songs wants a value*" --songs
    check tunedeck-gencat "$gencat" 2 "" "tunedeck-gencat: --songs wants a number, not 'x'*" --songs x
    check tunedeck-gencat "$gencat" 2 "" "tunedeck-gencat: takes no operand 'out.csv'*" out.csv
fi
# The sender is called by the finder with a letter and a number: only a
# single argument is taken for an option.
if [ -n "${program[irsender-lirc]-}" ]; then
    check irsender-lirc "${program[irsender-lirc]}" 2 "" "" D --help
    check irsender-lirc "${program[irsender-lirc]}" 2 "" "" --help D
fi

[ $failures = 0 ] && echo "all standard option checks passed"
exit $((failures != 0))
