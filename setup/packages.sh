#!/usr/bin/env bash
# packages.sh STEP...: makes sure the Debian packages that the steps need
# (setup/debian-packages) are installed, then that every npm package lock in
# the tree has its node_modules. Fast when nothing is missing. As root it
# installs what is missing; otherwise it names the command in one line and
# fails. TUNEDECK_SETUP=off skips it (a machine set up by other means).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ "${TUNEDECK_SETUP:-on}" != off ] || exit 0

wanted=()
while read -r package steps _; do
    [[ -n "$package" && "$package" != \#* ]] || continue
    for step in "$@"; do
        [[ ",$steps," == *",$step,"* ]] && wanted+=("$package") && break
    done
done <"$root/setup/debian-packages"

# Installed packages and what they provide ("nodejs" may provide npm).
missing() {
    local have
    have=" $(dpkg-query -W -f='${db:Status-Status} ${Package} ${Provides}\n' 2>/dev/null |
        sed -nE 's/^installed //p' | sed -E 's/ \([^)]*\)//g; s/,//g; s/:[a-z0-9]+//g' | tr '\n' ' ') "
    for package in "${wanted[@]}"; do
        [[ "$have" == *" $package "* ]] || echo "$package"
    done
}

if [ ${#wanted[@]} -gt 0 ] && command -v dpkg-query >/dev/null; then
    mapfile -t need < <(missing)
    if [ ${#need[@]} -gt 0 ]; then
        if [ "$(id -u)" != 0 ]; then
            echo "setup: missing Debian packages; run: sudo apt-get install -y ${need[*]}" >&2
            exit 1
        fi
        # One install at a time on this machine; another may have done it meanwhile.
        exec 8>"${TMPDIR:-/tmp}/tunedeck-setup.lock"
        flock 8
        mapfile -t need < <(missing)
        if [ ${#need[@]} -gt 0 ]; then
            echo "setup: installing ${need[*]}"
            export DEBIAN_FRONTEND=noninteractive
            apt-get update -qq
            apt-get install -y -qq -o DPkg::Lock::Timeout=300 "${need[@]}"
        fi
        exec 8>&-
    fi
elif [ ${#wanted[@]} -gt 0 ]; then
    echo "setup: not a Debian system; install the equivalents of setup/debian-packages by hand" >&2
fi

# npm: a folder with a package lock gets its node_modules by npm ci, again
# whenever the lock or package.json is newer than the last npm ci here.
while IFS= read -r lock; do
    dir="$(dirname "$lock")"
    stamp="$dir/node_modules/.npm-ci-done"
    if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ] || [ "$dir/package.json" -nt "$stamp" ]; then
        echo "setup: npm ci in ${dir#"$root"/}"
        (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
        mkdir -p "$dir/node_modules" && touch "$stamp"
    fi
done < <(find "$root" \( -name node_modules -o -name .git -o -path "$root/build*" \) -prune -o \
    -name package-lock.json -print)
