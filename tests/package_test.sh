#!/bin/sh
# Builds the Debian package with CPack, twice, and checks that the two are
# the same bytes; unpacks it into a temporary root (it is never installed on
# this machine) and runs the program from there; runs lintian when present.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION CPACK static|dynamic
# Exits 77, which ctest reports as skipped, when dpkg-deb is missing.
set -eu
build=$1
source=$2
version=$3
cpack=$4
linking=$5
fail() { echo "package test: $*"; exit 1; }
if ! command -v dpkg-deb >/dev/null; then
  echo "package test skipped: dpkg-deb not found (it comes with dpkg, on Debian and its derivatives)"
  exit 77
fi
work=$(mktemp -d)
# CPack's installs write their manifests into the build directory, whatever
# -B says: keep the ones a build by hand left there, and leave no others.
manifests="install_manifest_Unspecified.txt install_manifest_deb.txt"
mkdir "$work/manifests"
for manifest in $manifests; do
  [ ! -f "$build/$manifest" ] || cp -p "$build/$manifest" "$work/manifests/"
done
restore() {
  for manifest in $manifests; do
    if [ -f "$work/manifests/$manifest" ]; then
      cp -p "$work/manifests/$manifest" "$build/$manifest"
    else
      rm -f "$build/$manifest"
    fi
  done
  rm -rf "$work"
}
trap restore EXIT

# package DIR: builds the package with CPack under DIR. CPack stages and
# writes the package under its -B directory, so this never meets a package
# being built in the build directory by hand.
package() {
  (cd "$build" && "$cpack" -G DEB -B "$1" >"$work/cpack.log" 2>&1) || fail "cpack failed: $(cat "$work/cpack.log")"
}
package "$work/out"
deb="$work/out/tavik_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); made: $(ls "$work/out")"

# Reproducible: made again a second later, by a builder with another umask,
# the package has the same bytes; every file in it has the time of the
# source's last commit (the changelog's date outside a git checkout), or
# SOURCE_DATE_EPOCH's when the caller set it.
sleep 1
(umask 002 && package "$work/again")
cmp -s "$deb" "$work/again/$(basename "$deb")" || fail "two builds of one source differ:
$(ar tv "$deb")
$(ar tv "$work/again/$(basename "$deb")")"
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || echo 1797163200)}
stamp=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M')
TZ=UTC dpkg-deb -c "$deb" | awk -v stamp="$stamp" '$4 " " $5 != stamp { print "  " $0 }' >"$work/times"
[ ! -s "$work/times" ] || fail "files not dated $stamp, the last commit's time:
$(cat "$work/times")"

[ "$(dpkg-deb -f "$deb" Package)" = tavik ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"

depends=$(dpkg-deb -f "$deb" Depends)
built_using=$(dpkg-deb -f "$deb" Built-Using)
case $linking in
  static)
    [ -z "$depends" ] || fail "a static program depends on: $depends"
    # The C library the program holds, as dpkg names its source and version.
    libc=$(dpkg-query -S "$(realpath "$(cc -print-file-name=libc.a)")" | sed 's/: .*//')
    expected=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$libc")
    [ "$built_using" = "$expected" ] || fail "Built-Using is \"$built_using\", not \"$expected\""
    ;;
  *)
    echo "$depends" | grep -q 'libc6' || fail "a dynamic program's Depends lacks libc6: $depends"
    [ -z "$built_using" ] || fail "a dynamic program is built using: $built_using"
    ;;
esac

# Exactly these files, owned by root: nothing from the tests or the build
# tree may slip in.
dpkg-deb -c "$deb" | awk '$2 != "root/root" { print "not owned by root: " $0 }' >"$work/owners"
[ ! -s "$work/owners" ] || fail "$(cat "$work/owners")"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/files"
{
  echo ./usr/bin/tavik
  echo ./usr/share/bash-completion/completions/tavik
  echo ./usr/share/doc/tavik/changelog.gz
  echo ./usr/share/doc/tavik/copyright
  # Only a static program needs lintian's leave to be static.
  [ "$linking" = dynamic ] || echo ./usr/share/lintian/overrides/tavik
  echo ./usr/share/man/man1/tavik.1.gz
  echo ./usr/share/mime/packages/tavik.xml
} | sort >"$work/expected-files"
diff "$work/expected-files" "$work/files" >"$work/diff" || fail "unexpected contents: $(cat "$work/diff")"

root="$work/root"
dpkg-deb -x "$deb" "$root"
[ -x "$root/usr/bin/tavik" ] || fail "usr/bin/tavik is not executable"
gzip -dc "$root/usr/share/man/man1/tavik.1.gz" >"$work/tavik.1" || fail "manual page is not gzip"
head -n 1 "$work/tavik.1" | grep -q "\"Tavik $version\"" || fail "manual page footer: $(head -n 1 "$work/tavik.1")"
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$work/tavik.1" 2>&1)
  [ -z "$warnings" ] || fail "groff warns: $warnings"
fi
gzip -dc "$root/usr/share/doc/tavik/changelog.gz" | head -n 1 | grep -q "^tavik ($version) " ||
  fail "changelog does not start with version $version"

# run FILE EXPECTED-STATUS: runs the packaged program; its output is in $work/out.txt.
run() {
  status=0
  "$root/usr/bin/tavik" "$@" >"$work/out.txt" 2>"$work/err.txt" || status=$?
  [ ! -s "$work/err.txt" ] || fail "wrote to standard error: $(cat "$work/err.txt")"
}
# The README's worked example and the manual page's Packed example.
run "$source/examples/single.spr"
[ "$status" -eq 0 ] || fail "single.spr: status $status"
printf 'Single Pixel Run Format\r\nRun Count = 200\r\nWidth     = 160\r\nHeight    = 100\r\nColors    = 16\r\n' >"$work/expected"
cmp -s "$work/out.txt" "$work/expected" || fail "single.spr: $(od -c "$work/out.txt")"
run "$source/examples/packed.ppr"
[ "$status" -eq 0 ] || fail "packed.ppr: status $status"
printf 'Packed Pixel Run Format\r\nRun Count = 400\r\nWidth     = 320\r\nHeight    = 200\r\nColors    = 256\r\n' >"$work/expected"
cmp -s "$work/out.txt" "$work/expected" || fail "packed.ppr: $(od -c "$work/out.txt")"
# The usage screen names the version; it must be the package's.
run
[ "$status" -eq 1 ] || fail "usage: status $status"
head -n 1 "$work/out.txt" | grep -q "^Tavik V$version" || fail "usage names $(head -n 1 "$work/out.txt"), package $version"

# The licence is MIT (Expat to Debian), in Debian's machine-readable format.
copyright="$root/usr/share/doc/tavik/copyright"
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright file is not machine-readable: $(head -n 1 "$copyright")"
grep -q '^License: Expat$' "$copyright" || fail "copyright file does not give the Expat (MIT) licence"
# A static program holds the C library: its notices, where its source is and
# how to relink, as its LGPL asks.
if [ "$linking" = static ]; then
  for text in 'GNU Lesser General Public License' 'apt-get source glibc=VERSION' 'To relink' \
    'GCC RUNTIME LIBRARY EXCEPTION'; do
    grep -qF "$text" "$copyright" || fail "copyright file lacks \"$text\""
  done
fi

# lintian, overrides shown: no error, no warning; every override it uses is
# explained by a comment just above it.
if command -v lintian >/dev/null; then
  # (--fail-on would count an overridden error as an error once overrides
  # are shown, so the tags are read instead.)
  lintian --show-overrides --fail-on none "$deb" >"$work/lintian" 2>&1 || fail "lintian: $(cat "$work/lintian")"
  if grep -E '^[EW]: ' "$work/lintian" >"$work/complaints"; then fail "lintian: $(cat "$work/complaints")"; fi
  awk '/^#/ { explained = 1; next } NF && !explained { print "  " $0 } { explained = 0 }' \
    "$source/packaging/lintian-overrides" >"$work/bare"
  [ ! -s "$work/bare" ] || fail "lintian overrides without a reason above them: $(cat "$work/bare")"
fi
echo "packaged, unpacked and ran tavik $version"
