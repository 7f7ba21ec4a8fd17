#!/usr/bin/env bash
# make_test.sh MAKE: make test's steps in turn, each announced when it starts
# and timed when it ends; the first failure ends the rest. The plain build
# runs beside lint. The sanitizer build and then the fuzz build run from the
# start in the background, at a lower priority, on the cores the steps before
# them leave idle (the end-to-end tests mostly wait); their output goes to
# build-asan/build.log and build-fuzz/build.log and is shown when they fail.
set -uo pipefail
make=$1
cd "$(dirname "$0")/.."
begin=$SECONDS
state=$(mktemp -d)
mkdir -p build-asan build-fuzz
# Lint needs only the configured tree and its texts, so the plain build runs
# beside it, its output in build/build.log, shown when it fails.
$make configure >/dev/null && cmake --build build --target texts >/dev/null || exit 1
set -m # the background builds in process groups of their own, to be ended whole
(
    $make build-run >build/build.log 2>&1
    echo $? >"$state/plain"
) &
plain=$!
(
    nice -n 10 $make asan-build >build-asan/build.log 2>&1
    echo $? >"$state/asan"
    nice -n 10 $make fuzz-build >build-fuzz/build.log 2>&1
    echo $? >"$state/fuzz"
) &
builds=$!
set +m
trap 'kill -- -$plain -$builds 2>/dev/null; rm -rf "$state"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

step() { # step TITLE COMMAND...
    local title=$1 start=$SECONDS
    shift
    echo "== $title"
    if "$@"; then
        echo "== $title: $((SECONDS - start)) s"
    else
        echo "== $title: FAILED after $((SECONDS - start)) s"
        exit 1
    fi
}

# await NAME LOG: waits for a background build, saying how far it is every 15 s.
await() {
    local name=$1 log=$2 said=$SECONDS
    while [ ! -f "$state/$name" ]; do
        if ((SECONDS - said >= 15)); then
            echo "waiting for the $name build: $(grep -oE '^\[ *[0-9]+%\]' "$log" | tail -1)"
            said=$SECONDS
        fi
        sleep 1
    done
    [ "$(cat "$state/$name")" = 0 ] && return
    echo "the $name build failed; the end of $log:"
    tail -n 60 "$log"
    return 1
}
plain() { await plain build/build.log; }
asan() { await asan build-asan/build.log && $make test-asan-run; }
fuzz() { await fuzz build-fuzz/build.log && $make fuzz-smoke-run; }

step lint $make lint-run
step build plain
step tests $make test-plain-run
step "tests under ASan+UBSan" asan
step "fuzz smoke" fuzz
echo "== make test: passed in $((SECONDS - begin)) s"
