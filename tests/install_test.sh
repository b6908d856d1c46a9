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
# Programs built against the installed library: a C program through
# pkg-config, linked to the shared library and to the archive, and the same
# through CMake's find_package; each must report examples/single.spr as the
# installed program does.
mkdir "$work/use"
cat >"$work/use/use.c" <<'C'
#include <stdio.h>
#include <string.h>
#include <tavik.h>
int main(int argc, char **argv) {
  tavik_result r;
  char record[512];
  if (argc != 2 || tavik_examine_path(argv[1], &r) != 0) return 2;
  tavik_json_record(argv[1], strlen(argv[1]), &r, record, sizeof record);
  printf("%s %s %lld %ux%u %u\n%s\n", tavik_version(), r.format, (long long)r.runs, r.width, r.height, r.colors, record);
  return r.status;
}
C
cat >"$work/use/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(use C CXX)
find_package(Tavik 1 REQUIRED)
add_executable(use-shared use.c)
target_link_libraries(use-shared PRIVATE Tavik::tavik)
add_executable(use-static use.c)
target_link_libraries(use-static PRIVATE Tavik::tavik_static)
CMAKE
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
# (-ltavik would pick the shared library, which lies beside the archive.)
cc -o "$work/use/pc-shared" "$work/use/use.c" $(pkg-config --cflags --libs tavik) 2>"$work/err" ||
  fail "pkg-config build (shared): $(cat "$work/err")"
cc -o "$work/use/pc-static" "$work/use/use.c" $(pkg-config --cflags tavik) \
  $(pkg-config --static --libs tavik | sed 's/-ltavik\b/-l:libtavik.a/') 2>"$work/err" ||
  fail "pkg-config build (static): $(cat "$work/err")"
cmake -S "$work/use" -B "$work/use/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 &&
  cmake --build "$work/use/build" >>"$work/log" 2>&1 || fail "CMake build: $(cat "$work/log")"
(cd "$source/examples" && "$prefix/bin/tavik" --jsonl single.spr) | tr -d '\r' >"$work/record"
printf '%s SPR 200 160x100 16\n' "$version" | cat - "$work/record" >"$work/expected"
for program in pc-shared pc-static build/use-shared build/use-static; do
  out=$(cd "$source/examples" && LD_LIBRARY_PATH="$prefix/$libdir" "$work/use/$program" single.spr) ||
    fail "$program: status $?"
  [ "$out" = "$(cat "$work/expected")" ] || fail "$program reports: $out"
  case $program in
    *static) needs=no ;;
    *) needs=yes ;;
  esac
  if readelf -d "$work/use/$program" | grep -q 'NEEDED.*libtavik\.so\.1'; then linked=yes; else linked=no; fi
  [ "$linked" = "$needs" ] || fail "$program: linked to libtavik.so.1: $linked"
done
# The module finds the installed library by its soname.
out=$(cd "$source/examples" && PYTHONPATH="$prefix/lib/python3/dist-packages" LD_LIBRARY_PATH="$prefix/$libdir" \
  python3 -c 'import json, tavik; print(tavik.__file__); print(json.dumps(tavik.examine("single.spr"), separators=(",", ":")))') ||
  fail "python: $out"
[ "$out" = "$(printf '%s\n%s' "$prefix/lib/python3/dist-packages/tavik/__init__.py" "$(cat "$work/record")")" ] ||
  fail "python reports: $out"
fi

# The README's uninstall, with the manifest this install wrote.
xargs rm <"$manifest"
rmdir "$prefix/share/doc/tavik" || fail "the documents' directory is not empty after uninstalling"
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || fail "left after uninstalling: $left"
echo "installed, ran, built against, imported and uninstalled"
