#!/bin/bash
# make package: the Debian package's fields and contents, the packaged
# programs run from an unpacked root, and lintian finds nothing to warn of.
#   package_test.sh BUILD_DIR VERSION RELEASE
set -u
build=$1 version=$2 release=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tunedeck-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/tunedeck_"$version-$release"_*.deb 2>/dev/null)
[ -f "$deb" ] || { echo "FAIL: no tunedeck_$version-${release}_*.deb"; ls -R "$work/out"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tunedeck ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version-$release" ] || fail "Version: $(field Version)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || fail "Maintainer, a name and an address: $(field Maintainer)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[[ "$(field Depends)" == *libc6* ]] || fail "Depends, from the shared libraries: '$(field Depends)'"

dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v '/$' | sed 's|^\./|/|' | sort >"$work/contents"
for f in /usr/bin/tunedeck /usr/bin/tunedeck-check /usr/bin/tunedeck-import /usr/bin/tunedeck-export \
    /usr/bin/irsender-lirc /usr/lib/tunedeck/modules/tunedeck-xlsx.so \
    /usr/share/man/man1/tunedeck-import.1.gz /usr/share/man/man1/tunedeck-export.1.gz \
    /usr/share/man/man1/tunedeck.1.gz /usr/share/man/man1/tunedeck-check.1.gz \
    /usr/share/man/man1/irsender-lirc.1.gz /usr/share/man/man5/tunedeck.csv.5.gz \
    /usr/share/tunedeck/irsender-lirc.conf /usr/share/tunedeck/examples/tunedeck.csv \
    /usr/share/tunedeck/examples/irsender /usr/share/doc/tunedeck/README.md \
    /usr/share/doc/tunedeck/copyright /usr/share/doc/tunedeck/changelog.Debian.gz \
    /usr/lib/systemd/system/tunedeck-serve.service /usr/share/tunedeck/tunedeck-serve.default; do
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
# The packaged tools find their workbook module in the package's place for it.
"$work/root/usr/bin/tunedeck-export" "$work/root/usr/share/tunedeck/examples/tunedeck.csv" \
    -o "$work/songs.xlsx" 2>/dev/null || fail "the packaged tunedeck-export cannot write a workbook"
# The changelog's newest entry is this package's version.
head -1 < <(gzip -dc "$work/root/usr/share/doc/tunedeck/changelog.Debian.gz") |
    grep -q "^tunedeck ($version-$release) " || fail "changelog.Debian.gz does not start with $version-$release"

# Debian's policy, as lintian knows it: no error, no warning. The one tag let
# pass is for uploads to Debian's archive (docs/decisions.md).
if ! command -v lintian >/dev/null; then
    fail "no lintian (make test installs it: setup/debian-packages)"
else
    lintian --suppress-tags initial-upload-closes-no-bugs "$deb" >"$work/lintian" 2>&1
    grep -E '^[EW]: ' "$work/lintian" && fail "lintian (above)"
fi
[ "$status" = 0 ] && echo "package $(basename "$deb"): $(wc -l <"$work/contents") files"
exit $status
