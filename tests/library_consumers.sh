#!/bin/sh
# For the install and package tests, sourced: programs built against an
# installed library, a C program through pkg-config (linked to the shared
# library and to the archive) and the same through CMake's find_package,
# each of which must report examples/single.spr as the installed program
# does, and so must the installed Python module.
# check_library_consumers PREFIX LIBDIR [SYSROOT [PYTHON_DIR]]: PREFIX holds
# bin/; LIBDIR is the library's directory; SYSROOT, when the files name /usr
# but lie below another root, is that root; PYTHON_DIR holds the module
# (Debian's lib/python3/dist-packages below PREFIX unless given; none when
# given empty). Uses the caller's $work, $source, $version and fail.
check_library_consumers() {
  use_prefix=$1
  use_libdir=$2
  use_sysroot=${3:-}
  python_dir=${4-$use_prefix/lib/python3/dist-packages}
  mkdir "$work/use"
  cat >"$work/use/use.c" <<'C'
#include <stdio.h>
#include <string.h>
#include <tavik.h>
int main(int argc, char **argv) {
  tavik_result r, many;
  char record[512], record_of_many[512];
  if (argc != 2 || tavik_examine_path(argv[1], &r) != 0) return 2;
  tavik_json_record(argv[1], strlen(argv[1]), &r, record, sizeof record);
  /* The call for many paths, from the same library, gives the same. */
  if (tavik_examine_many((const char *const *)argv + 1, 1, 0, &many) != 0) return 3;
  tavik_json_record(argv[1], strlen(argv[1]), &many, record_of_many, sizeof record_of_many);
  if (strcmp(record, record_of_many) != 0) return 3;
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
  if [ -n "$use_sysroot" ]; then
    export PKG_CONFIG_LIBDIR="$use_libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$use_sysroot"
  else
    export PKG_CONFIG_PATH="$use_libdir/pkgconfig"
  fi
  # (-ltavik would pick the shared library, which lies beside the archive.)
  cc -o "$work/use/pc-shared" "$work/use/use.c" $(pkg-config --cflags --libs tavik) 2>"$work/err" ||
    fail "pkg-config build (shared): $(cat "$work/err")"
  cc -o "$work/use/pc-static" "$work/use/use.c" $(pkg-config --cflags tavik) \
    $(pkg-config --static --libs tavik | sed 's/-ltavik\b/-l:libtavik.a/') 2>"$work/err" ||
    fail "pkg-config build (static): $(cat "$work/err")"
  unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_PATH
  cmake -S "$work/use" -B "$work/use/build" -DCMAKE_PREFIX_PATH="$use_prefix" >"$work/log" 2>&1 &&
    cmake --build "$work/use/build" >>"$work/log" 2>&1 || fail "CMake build: $(cat "$work/log")"
  (cd "$source/examples" && "$use_prefix/bin/tavik" --jsonl single.spr) | tr -d '\r' >"$work/record"
  printf '%s SPR 200 160x100 16\n' "$version" | cat - "$work/record" >"$work/expected"
  for program in pc-shared pc-static build/use-shared build/use-static; do
    out=$(cd "$source/examples" && LD_LIBRARY_PATH="$use_libdir" "$work/use/$program" single.spr) ||
      fail "$program: status $?"
    [ "$out" = "$(cat "$work/expected")" ] || fail "$program reports: $out"
    case $program in
      *static) needs=no ;;
      *) needs=yes ;;
    esac
    if readelf -d "$work/use/$program" | grep -q 'NEEDED.*libtavik\.so\.1'; then linked=yes; else linked=no; fi
    [ "$linked" = "$needs" ] || fail "$program: linked to libtavik.so.1: $linked"
  done
  [ -n "$python_dir" ] || return 0
  # The module finds the installed library (by its soname, in a package).
  out=$(cd "$source/examples" && PYTHONPATH="$python_dir" LD_LIBRARY_PATH="$use_libdir" \
    python3 -c 'import json, tavik; print(tavik.__file__); r = tavik.examine("single.spr"); assert tavik.examine_many(["single.spr"]) == [r]; print(json.dumps(r, separators=(",", ":")))') ||
    fail "python: $out"
  [ "$out" = "$(printf '%s\n%s' "$python_dir/tavik/__init__.py" "$(cat "$work/record")")" ] ||
    fail "python reports: $out"
}
