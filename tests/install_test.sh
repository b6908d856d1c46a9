#!/bin/sh
# Installs the built program, library and Python module into a temporary
# prefix, twice, runs the installed program on a file made here, builds
# programs against the installed library (with pkg-config and with CMake)
# and imports the module with nothing set, then uninstalls with the build's
# uninstall target, which must leave the prefix as it was: every file and
# folder the install made gone, any other kept.
# Usage: install_test.sh BUILD_DIR [PYTHON]
# PYTHON is the interpreter the install asks where modules go, when the
# build found one.
set -eu
build=$1
python=${2:-}
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
# The library directory the build was configured with (Debian's multiarch
# one unless told otherwise).
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# The CMake package names its targets' file after the build type.
config=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
# A library built with the sanitizers needs their runtime in every program
# that loads it: its consumers are built and run by the other builds.
sanitized=$(sed -n 's/^TAVIK_SANITIZE:BOOL=//p' "$build/CMakeCache.txt")
# Everything this test writes is under $work, but for the records below.
work=$(mktemp -d)
prefix="$work/prefix"
. "$source/tests/support/install_records.sh"
keep_install_records "$build" "$work/records"
restore() {
  restore_install_records "$build" "$work/records"
  rm -rf "$work"
}
trap restore EXIT
fail() { echo "install test: $*"; exit 1; }
[ -f "$source/examples/single.spr" ] && [ -n "$libdir" ] && [ -n "$version" ] || fail "$build/CMakeCache.txt names no source tree, libdir or version"

# The prefix is a virtual environment of the build's interpreter, whose own
# folders the install must leave, and whose interpreter looks for modules
# where an install for its prefix puts them.
module=""
if [ -n "$python" ]; then
  "$python" -m venv --without-pip "$prefix" >"$work/log" 2>&1 || fail "$python -m venv: $(cat "$work/log")"
  purelib=$("$prefix/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
  case $purelib in
    "$prefix"/*) module="${purelib#"$prefix"/}/tavik" ;;
    *) fail "the environment's modules are in $purelib, not below $prefix" ;;
  esac
else
  mkdir "$prefix"
fi
(cd "$prefix" && find . | sort) >"$work/before"
# The second install finds everything in place, and the folders it finds
# are still the first one's to remove.
cmake --install "$build" --prefix "$prefix" >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null
# Exactly these: the packages' own files (changelogs, the library packages'
# copyright, lintian override) stay out of a plain install. The module
# records where the library went.
(cd "$prefix" && find . ! -type d | sort | comm -13 "$work/before" -) >"$work/files"
{
  [ -z "$module" ] || printf './%s/__init__.py\n./%s/_installed.py\n' "$module" "$module"
  cat <<LIST
./bin/tavik
./include/tavik.h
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
} | sort >"$work/expected-files"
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

if [ "$sanitized" != ON ]; then
  . "$source/tests/library_consumers.sh"
  check_library_consumers "$prefix" "$prefix/$libdir" "" "${module:+$prefix/${module%/tavik}}"
  # The environment's interpreter, with nothing set, imports the module and
  # it loads the library installed with it.
  if [ -n "$module" ]; then
    out=$(cd "$source/examples" && env -i "$prefix/bin/python" -c 'import json, os, tavik
print(tavik.__file__)
print(json.dumps(tavik.examine("single.spr"), separators=(",", ":")))
print(sorted({os.path.realpath(line.split()[-1]) for line in open("/proc/self/maps") if "libtavik" in line}))' 2>&1) ||
      fail "the installed module: $out"
    expected=$(printf '%s\n%s\n%s' "$prefix/$module/__init__.py" "$(cat "$work/record")" \
      "['$(realpath "$prefix/$libdir/libtavik.so.1")']")
    [ "$out" = "$expected" ] || fail "the installed module reports:
$out
not:
$expected"
  fi
fi

# A file of another's in a folder the install made keeps that folder.
mkdir -p "$prefix/share/bash-completion/completions"
touch "$prefix/share/bash-completion/completions/other"
cmake --build "$build" --target uninstall >"$work/log" 2>&1 || fail "the uninstall failed: $(cat "$work/log")"
{
  cat "$work/before"
  printf '%s\n' ./share ./share/bash-completion ./share/bash-completion/completions \
    ./share/bash-completion/completions/other
} | sort -u >"$work/expected"
(cd "$prefix" && find . | sort) >"$work/after"
diff "$work/expected" "$work/after" >"$work/diff" || fail "the uninstall left the prefix so (- expected, + found):
$(cat "$work/diff")"
echo "installed, ran, built against, imported and uninstalled"
