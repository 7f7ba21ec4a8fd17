#!/bin/bash
# make install's layout: the programs on the PATH, runnable; the manual pages;
# the example configuration, the sample and the demonstration sender beside.
# Then make uninstall's step removes exactly those files.
#   install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -u
cmake=$1 build=$2 source=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tunedeck-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

# Files of someone else's, in the folders the install shares and in one of
# its own: the uninstall must leave them.
mkdir -p "$prefix/bin" "$prefix/share/man/man1" "$prefix/share/tunedeck"
echo other >"$prefix/bin/other-program"
echo other >"$prefix/share/man/man1/other.1"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
cp "$build/install_manifest.txt" "$prefix.manifest"
trap 'rm -rf "$prefix" "$prefix.manifest"' EXIT

for f in bin/tunedeck bin/tunedeck-check bin/tunedeck-import bin/tunedeck-export bin/irsender-lirc \
    share/tunedeck/examples/irsender; do
    [ -f "$prefix/$f" ] && [ -x "$prefix/$f" ] || fail "$f missing or not executable"
done
for f in share/tunedeck/irsender-lirc.conf share/tunedeck/examples/tunedeck.csv share/doc/tunedeck/README.md \
    share/doc/tunedeck/copyright share/man/man1/tunedeck.1.gz share/man/man1/tunedeck-check.1.gz \
    share/man/man1/irsender-lirc.1.gz share/man/man1/tunedeck-import.1.gz share/man/man1/tunedeck-export.1.gz \
    share/man/man5/tunedeck.csv.5.gz; do
    [ -s "$prefix/$f" ] || fail "$f missing"
done
# Every program installed has its manual page.
for program in "$prefix"/bin/*; do
    name=$(basename "$program")
    [ "$name" = other-program ] || [ -s "$prefix/share/man/man1/$name.1.gz" ] || fail "$name has no manual page"
done
# The tools find their workbook module where the install puts it, from
# their own folder: a workbook goes out and comes back.
[ -s "$prefix/lib/tunedeck/modules/tunedeck-xlsx.so" ] || fail "lib/tunedeck/modules/tunedeck-xlsx.so missing"
"$prefix/bin/tunedeck-export" "$source/examples/tunedeck.csv" -o "$prefix.xlsx" 2>/dev/null &&
    "$prefix/bin/tunedeck-import" "$prefix.xlsx" -o "$prefix.csv" 2>/dev/null ||
    fail "the installed tools cannot write and read a workbook"
rm -f "$prefix.xlsx" "$prefix.csv"
cmp -s "$prefix/share/tunedeck/examples/tunedeck.csv" "$source/examples/tunedeck.csv" ||
    fail "the installed sample differs from examples/tunedeck.csv"
MANPATH=$prefix/share/man man -w tunedeck.csv >/dev/null 2>&1 || fail "man finds no tunedeck.csv page"

# make uninstall: the files of the manifest go, with tunedeck's own folders
# once empty; nothing else does.
"$cmake" -DMANIFEST="$prefix.manifest" -P "$source/cmake/uninstall.cmake" >/dev/null || fail "uninstall failed"
left=$(cd "$prefix" && find . ! -type d | sort | tr '\n' ' ')
[ "$left" = "./bin/other-program ./share/man/man1/other.1 " ] || fail "after uninstall: $left"
[ ! -e "$prefix/share/tunedeck/examples" ] || fail "share/tunedeck/examples left"
[ ! -e "$prefix/share/doc/tunedeck" ] || fail "share/doc/tunedeck left"
[ ! -e "$prefix/lib/tunedeck" ] || fail "lib/tunedeck left"
# A second uninstall finds nothing to remove and does no harm.
"$cmake" -DMANIFEST="$prefix.manifest" -P "$source/cmake/uninstall.cmake" >/dev/null || fail "second uninstall failed"
"$cmake" -DMANIFEST="$prefix.none" -P "$source/cmake/uninstall.cmake" >/dev/null 2>&1 &&
    fail "uninstall without a manifest succeeded"
exit $status
