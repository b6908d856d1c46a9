#!/bin/sh
# Builds the Debian packages with CPack, twice, and checks that the two sets
# are the same bytes; unpacks them into a temporary root (they are never
# installed on this machine), runs the program from there, builds programs
# against the library there and imports its Python module; installs the
# program's package with dpkg into a root of its own, where it must read S3
# buckets (tests/reads_s3_test.py); runs lintian when present.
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
manifests="install_manifest_tavik.txt install_manifest_libtavik1.txt install_manifest_libtavik-dev.txt
install_manifest_python3-tavik.txt"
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
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || cc -print-multiarch)
# The CMake package names its targets' file after the build type.
config=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
debs="tavik_${version}_$arch.deb libtavik1_${version}_$arch.deb libtavik-dev_${version}_$arch.deb
python3-tavik_${version}_all.deb"
made=$(cd "$work/out" && ls ./*.deb | sed 's|^\./||' | sort)
[ "$made" = "$(printf '%s\n' $debs | sort)" ] || fail "made $made, not $debs"
deb="$work/out/tavik_${version}_$arch.deb"
lib="$work/out/libtavik1_${version}_$arch.deb"
dev="$work/out/libtavik-dev_${version}_$arch.deb"
py="$work/out/python3-tavik_${version}_all.deb"

# Reproducible: made again a second later, by a builder with another umask,
# the packages have the same bytes; every file in them has the time of the
# source's last commit (the changelog's date outside a git checkout), or
# SOURCE_DATE_EPOCH's when the caller set it.
sleep 1
(umask 002 && package "$work/again")
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || echo 1797163200)}
stamp=$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M')
for name in $debs; do
  cmp -s "$work/out/$name" "$work/again/$name" || fail "two builds of one source differ:
$(ar tv "$work/out/$name")
$(ar tv "$work/again/$name")"
  TZ=UTC dpkg-deb -c "$work/out/$name" | awk -v stamp="$stamp" '$4 " " $5 != stamp { print "  " $0 }' >"$work/times"
  [ ! -s "$work/times" ] || fail "$name: files not dated $stamp, the last commit's time:
$(cat "$work/times")"
  # Owned by root, every one.
  dpkg-deb -c "$work/out/$name" | awk '$2 != "root/root" { print "not owned by root: " $0 }' >"$work/owners"
  [ ! -s "$work/owners" ] || fail "$name: $(cat "$work/owners")"
done

# field PACKAGE FIELD EXPECTED: the control field is as expected.
field() {
  got=$(dpkg-deb -f "$1" "$2")
  [ "$got" = "$3" ] || fail "$(basename "$1"): $2 is \"$got\", not \"$3\""
}
field "$deb" Package tavik
field "$lib" Package libtavik1
field "$dev" Package libtavik-dev
field "$py" Package python3-tavik
for package in "$deb" "$lib" "$dev" "$py"; do
  field "$package" Version "$version"
  field "$package" Source tavik
done
field "$deb" Section graphics
field "$lib" Section libs
field "$dev" Section libdevel
field "$py" Section python
field "$py" Architecture all
field "$dev" Depends "libtavik1 (= $version)"
field "$py" Depends "libtavik1 (>= $version), python3"
# The library's dependencies come from dpkg-shlibdeps; nothing is built with
# the C library copied in but the static program.
for needed in libc6 libstdc++6; do
  dpkg-deb -f "$lib" Depends | grep -q "$needed" || fail "libtavik1's Depends lacks $needed: $(dpkg-deb -f "$lib" Depends)"
done
for package in "$lib" "$dev" "$py"; do
  field "$package" Built-Using ""
done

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
    [ -n "$depends" ] || fail "a dynamic program depends on nothing"
    [ -z "$built_using" ] || fail "a dynamic program is built using: $built_using"
    ;;
esac
# libcurl is loaded only when a run meets a URL, so no dependency names it:
# a dynamic program recommends it, a static one cannot load it.
if [ "$linking" = dynamic ]; then field "$deb" Recommends libcurl4; else field "$deb" Recommends ""; fi

# The shared library's control files: the shlibs file, by which programs
# linked to it come to depend on libtavik1, and libc's ldconfig trigger in
# place of maintainer scripts.
mkdir "$work/control"
dpkg-deb -e "$lib" "$work/control"
(cd "$work/control" && ls) >"$work/control-files"
printf '%s\n' control md5sums shlibs triggers | diff - "$work/control-files" >"$work/diff" ||
  fail "libtavik1's control files: $(cat "$work/diff")"
[ "$(cat "$work/control/shlibs")" = "libtavik 1 libtavik1 (>= $version)" ] ||
  fail "libtavik1's shlibs: $(cat "$work/control/shlibs")"
[ "$(cat "$work/control/triggers")" = "activate-noawait ldconfig" ] ||
  fail "libtavik1's triggers: $(cat "$work/control/triggers")"
for package in "$deb" "$dev" "$py"; do
  dpkg-deb -I "$package" | grep -qE '^ +[0-9]+ bytes, +[0-9]+ lines +\*? *(pre|post)(inst|rm) ' &&
    fail "$(basename "$package") has maintainer scripts"
done

# Exactly these files in each: nothing from the tests or the build tree may
# slip in, and each file is in the one package that ships it.
# contents PACKAGE: the package's files and links, sorted.
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort; }
# expect PACKAGE: its contents are the lines given on standard input.
expect() {
  sort >"$work/expected-files"
  contents "$1" | diff "$work/expected-files" - >"$work/diff" ||
    fail "unexpected contents of $(basename "$1"): $(cat "$work/diff")"
}
{
  echo ./usr/bin/tavik
  echo ./usr/share/bash-completion/completions/tavik
  echo ./usr/share/doc/tavik/changelog.gz
  echo ./usr/share/doc/tavik/copyright
  # Only a static program needs lintian's leave to be static.
  [ "$linking" = dynamic ] || echo ./usr/share/lintian/overrides/tavik
  echo ./usr/share/man/man1/tavik.1.gz
  echo ./usr/share/mime/packages/tavik.xml
} | expect "$deb"
expect "$lib" <<LIST
./usr/lib/$multiarch/libtavik.so.1
./usr/lib/$multiarch/libtavik.so.1.0.0
./usr/share/doc/libtavik1/changelog.gz
./usr/share/doc/libtavik1/copyright
LIST
expect "$dev" <<LIST
./usr/include/tavik.h
./usr/lib/$multiarch/cmake/Tavik/TavikConfig.cmake
./usr/lib/$multiarch/cmake/Tavik/TavikConfigVersion.cmake
./usr/lib/$multiarch/cmake/Tavik/TavikTargets-$config.cmake
./usr/lib/$multiarch/cmake/Tavik/TavikTargets.cmake
./usr/lib/$multiarch/libtavik.a
./usr/lib/$multiarch/libtavik.so
./usr/lib/$multiarch/pkgconfig/tavik.pc
./usr/share/doc/libtavik-dev/changelog.gz
./usr/share/doc/libtavik-dev/copyright
LIST
expect "$py" <<LIST
./usr/lib/python3/dist-packages/tavik/__init__.py
./usr/share/doc/python3-tavik/changelog.gz
./usr/share/doc/python3-tavik/copyright
LIST

root="$work/root"
for package in "$deb" "$lib" "$dev" "$py"; do
  dpkg-deb -x "$package" "$root"
done
[ -x "$root/usr/bin/tavik" ] || fail "usr/bin/tavik is not executable"
gzip -dc "$root/usr/share/man/man1/tavik.1.gz" >"$work/tavik.1" || fail "manual page is not gzip"
head -n 1 "$work/tavik.1" | grep -q "\"Tavik $version\"" || fail "manual page footer: $(head -n 1 "$work/tavik.1")"
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$work/tavik.1" 2>&1)
  [ -z "$warnings" ] || fail "groff warns: $warnings"
fi
for name in tavik libtavik1 libtavik-dev python3-tavik; do
  gzip -dc "$root/usr/share/doc/$name/changelog.gz" | head -n 1 | grep -q "^tavik ($version) " ||
    fail "$name's changelog does not start with version $version"
done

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

# The Depends name the package of every library the program loads, as ldd
# finds them on this machine.
named=$(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g' | grep . || true)
ldd "$root/usr/bin/tavik" 2>&1 | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' >"$work/loaded" || true
[ "$linking" = static ] || [ -s "$work/loaded" ] || fail "ldd finds no library: $(ldd "$root/usr/bin/tavik" 2>&1)"
while read -r library; do
  owner=$(dpkg-query -S "$library" 2>/dev/null || dpkg-query -S "$(realpath "$library")" 2>/dev/null) ||
    fail "no package holds $library, which the program loads"
  owner=${owner%%:*}
  echo "$named" | grep -qxF "$owner" || fail "the program loads $library, of $owner, which Depends ($depends) does not name"
done <"$work/loaded"

# Installed by dpkg into a root of the test's own, whose database holds the
# packages the Depends name as this machine has them installed: dpkg checks
# each dependency, versions too, before it sets the package up.
installed="$work/installed"
mkdir -p "$installed/var/lib/dpkg/info" "$installed/var/lib/dpkg/updates"
: >"$installed/var/lib/dpkg/status"
for package in $named; do
  dpkg-query -s "$package" >>"$installed/var/lib/dpkg/status" 2>/dev/null ||
    fail "$package, which the program depends on, is not installed here"
  echo >>"$installed/var/lib/dpkg/status"
  : >"$installed/var/lib/dpkg/info/$(dpkg-query -W -f='${binary:Package}' "$package").list"
done
PATH="$PATH:/usr/sbin:/sbin" dpkg --root="$installed" --log=/dev/null --force-not-root -i "$deb" \
  >"$work/dpkg.log" 2>&1 || fail "dpkg could not install the package: $(cat "$work/dpkg.log")"
[ "$(dpkg-query --admindir="$installed/var/lib/dpkg" -W -f='${Status}' tavik)" = "install ok installed" ] ||
  fail "dpkg left the package $(dpkg-query --admindir="$installed/var/lib/dpkg" -W -f='${Status}' tavik)"
# Installed, the program reads S3 buckets (a static one reads no URLs).
if [ "$linking" = dynamic ]; then
  python3 "$source/tests/reads_s3_test.py" "$installed/usr/bin/tavik" >"$work/reads.log" 2>&1 ||
    fail "the installed program does not read S3 buckets: $(cat "$work/reads.log")"
  grep -E '(skipped|^OK)' "$work/reads.log" | sed 's/^/the installed program, S3: /'
fi

# A library built with the sanitizers needs their runtime in every program
# that loads it: its consumers are built and run by the other builds.
sanitized=$(sed -n 's/^TAVIK_SANITIZE:BOOL=//p' "$build/CMakeCache.txt")
if [ "$sanitized" != ON ]; then
# The packages' files name /usr; the root stands for it.
. "$source/tests/library_consumers.sh"
check_library_consumers "$root/usr" "$root/usr/lib/$multiarch" "$root"
fi

# The licence is MIT (Expat to Debian), in Debian's machine-readable format.
for name in tavik libtavik1 libtavik-dev python3-tavik; do
  copyright="$root/usr/share/doc/$name/copyright"
  head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$name's copyright file is not machine-readable: $(head -n 1 "$copyright")"
  grep -q '^License: Expat$' "$copyright" || fail "$name's copyright file does not give the Expat (MIT) licence"
done
copyright="$root/usr/share/doc/tavik/copyright"
# A static program holds the C library: its notices, where its source is and
# how to relink, as its LGPL asks. A dynamic one holds Tavik's code only.
if [ "$linking" = static ]; then
  for text in 'GNU Lesser General Public License' 'apt-get source glibc=VERSION' 'To relink' \
    'GCC RUNTIME LIBRARY EXCEPTION'; do
    grep -qF "$text" "$copyright" || fail "copyright file lacks \"$text\""
  done
else
  ! grep -qiE 'statically|GNU C Library|Built-Using' "$copyright" ||
    fail "a dynamic program's copyright file speaks of a static one: $(grep -iE 'statically|GNU C Library|Built-Using' "$copyright")"
fi

# lintian, overrides shown: no error, no warning; every override it uses is
# explained by a comment just above it.
if command -v lintian >/dev/null; then
  # (--fail-on would count an overridden error as an error once overrides
  # are shown, so the tags are read instead.)
  lintian --show-overrides --fail-on none "$deb" "$lib" "$dev" "$py" >"$work/lintian" 2>&1 ||
    fail "lintian: $(cat "$work/lintian")"
  # (It skips, and says so, a package it cannot read.)
  if grep -E '^[EW]: |^Skipping' "$work/lintian" >"$work/complaints"; then fail "lintian: $(cat "$work/complaints")"; fi
  awk '/^#/ { explained = 1; next } NF && !explained { print "  " $0 } { explained = 0 }' \
    "$source/packaging/lintian-overrides" >"$work/bare"
  [ ! -s "$work/bare" ] || fail "lintian overrides without a reason above them: $(cat "$work/bare")"
fi
echo "packaged, unpacked and ran tavik $version, built against libtavik and imported its module"
