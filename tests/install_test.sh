#!/bin/sh
# Installs the built program and library into a temporary prefix, runs the
# installed program on a file made here, builds programs against the
# installed library (with pkg-config and with CMake) and imports its Python
# module, then uninstalls it the README's way, from the install manifest.
# Usage: install_test.sh BUILD_DIR
set -eu
build=$1
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
# The library directory the build was configured with (Debian's multiarch
# one unless told otherwise).
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# The CMake package names its targets' file after the build type.
config=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
# Everything this test writes is under $work, but for the manifest below.
work=$(mktemp -d)
prefix="$work/prefix"
manifest="$build/install_manifest.txt"
# Installing rewrites the manifest; keep the one from the user's own install,
# which the README tells them to uninstall with, and leave none otherwise.
saved=""
if [ -f "$manifest" ]; then
  saved="$work/manifest"
  cp -p "$manifest" "$saved"
fi
restore() {
  if [ -n "$saved" ]; then cp -p "$saved" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
fail() { echo "install test: $*"; exit 1; }
[ -f "$source/examples/single.spr" ] && [ -n "$libdir" ] && [ -n "$version" ] || fail "$build/CMakeCache.txt names no source tree, libdir or version"

cmake --install "$build" --prefix "$prefix" >/dev/null
# Exactly these: the packages' own files (changelogs, the library packages'
# copyright, lintian override) stay out of a plain install.
(cd "$prefix" && find . ! -type d | sort) >"$work/files"
sort >"$work/expected-files" <<LIST
./bin/tavik
./include/tavik.h
./lib/python3/dist-packages/tavik/__init__.py
./$libdir/cmake/Tavik/TavikConfig.cmake
./$libdir/cmake/Tavik/TavikConfigVersion.cmake
./$libdir/cmake/Tavik/TavikTargets-$config.cmake
./$libdir/cmake/Tavik/TavikTargets.cmake
./$libdir/libtavik.a
./$libdir/libtavik.so
./$libdir/libtavik.so.1
./$libdir/libtavik.so.1.0.0
./$libdir/pkgconfig/tavik.pc
./share/bash-completion/completions/tavik
./share/doc/tavik/copyright
./share/man/man1/tavik.1.gz
./share/mime/packages/tavik.xml
LIST
diff "$work/expected-files" "$work/files" >"$work/diff" || fail "installed files differ: $(cat "$work/diff")"
[ "$(readlink "$prefix/$libdir/libtavik.so")" = libtavik.so.1 ] || fail "libtavik.so does not link to libtavik.so.1"
[ "$(readlink "$prefix/$libdir/libtavik.so.1")" = libtavik.so.1.0.0 ] || fail "libtavik.so.1 does not link to libtavik.so.1.0.0"
[ ! -x "$prefix/$libdir/libtavik.so.1.0.0" ] || fail "the shared library is executable"
[ -x "$prefix/bin/tavik" ] || fail "bin/tavik is not executable"
if command -v groff >/dev/null; then
  warnings=$(gzip -dc "$prefix/share/man/man1/tavik.1.gz" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff warns: $warnings"
fi

# A Packed file of 30 bytes: 320 x 200, 2^8 colours, 20 runs.
printf 'P\0\0P\0\0R\0\0\001\0\0\100\0\0\0\0\0\310\0\0\010\0\0\0\0\0\0\0\0' >"$work/file.ppr"
status=0
"$prefix/bin/tavik" "$work/file.ppr" >"$work/out" 2>"$work/err" || status=$?
printf 'Packed Pixel Run Format\r\nRun Count = 20\r\nWidth     = 320\r\nHeight    = 200\r\nColors    = 256\r\n' >"$work/expected"
cmp -s "$work/out" "$work/expected" || fail "unexpected report: $(od -c "$work/out")"
[ ! -s "$work/err" ] || fail "wrote to standard error"
[ "$status" -eq 0 ] || fail "status $status"

# A library built with the sanitizers needs their runtime in every program
# that loads it: its consumers are built and run by the other builds.
sanitized=$(sed -n 's/^TAVIK_SANITIZE:BOOL=//p' "$build/CMakeCache.txt")
if [ "$sanitized" != ON ]; then
. "$source/tests/library_consumers.sh"
check_library_consumers "$prefix" "$prefix/$libdir"
fi

# The README's uninstall, with the manifest this install wrote.
xargs rm <"$manifest"
rmdir "$prefix/share/doc/tavik" || fail "the documents' directory is not empty after uninstalling"
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || fail "left after uninstalling: $left"
echo "installed, ran, built against, imported and uninstalled"
