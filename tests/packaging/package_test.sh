#!/bin/bash
# make package: the Debian package's fields and contents, and the packaged
# programs run from an unpacked root.
#   package_test.sh BUILD_DIR VERSION
set -u
build=$1 version=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tunedeck-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/tunedeck_"$version"_*.deb 2>/dev/null)
[ -f "$deb" ] || { echo "FAIL: no tunedeck_${version}_*.deb"; ls -R "$work/out"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tunedeck ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[[ "$(field Depends)" == *libc6* ]] || fail "Depends, from the shared libraries: '$(field Depends)'"

dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v '/$' | sed 's|^\./|/|' | sort >"$work/contents"
for f in /usr/bin/tunedeck /usr/bin/tunedeck-check /usr/bin/tunedeck-import /usr/bin/tunedeck-export \
    /usr/bin/irsender-lirc /usr/share/man/man1/tunedeck-import.1 /usr/share/man/man1/tunedeck-export.1 \
    /usr/share/man/man1/tunedeck.1 /usr/share/man/man1/tunedeck-check.1 /usr/share/man/man1/irsender-lirc.1 \
    /usr/share/man/man5/tunedeck.csv.5 /usr/share/tunedeck/irsender-lirc.conf \
    /usr/share/tunedeck/examples/tunedeck.csv /usr/share/tunedeck/examples/irsender \
    /usr/share/doc/tunedeck/README.md; do
    grep -qxF "$f" "$work/contents" || fail "$f not in the package"
done
grep -v '^/usr/' "$work/contents" && fail "files outside /usr"

dpkg-deb -x "$deb" "$work/root"
# Each packaged program runs from there, with the package's version.
for program in "$work"/root/usr/bin/*; do
    name=$(basename "$program")
    got=$("$program" --version)
    [ "$got" = "$name $version" ] || fail "packaged $name --version: '$got'"
done
[ "$status" = 0 ] && echo "package $(basename "$deb"): $(wc -l <"$work/contents") files"
exit $status
