#!/bin/sh
# Installs the built program into a temporary prefix and runs the installed
# copy on a file made here. Usage: install_test.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install test: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/tavik" ] || fail "no bin/tavik"
[ -f "$prefix/share/man/man1/tavik.1" ] || fail "no share/man/man1/tavik.1"
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$prefix/share/man/man1/tavik.1" 2>&1)
  [ -z "$warnings" ] || fail "groff warns: $warnings"
fi

# A Packed file of 30 bytes: 320 x 200, 2^8 colours, 20 runs.
printf 'P\0\0P\0\0R\0\0\001\0\0\100\0\0\0\0\0\310\0\0\010\0\0\0\0\0\0\0\0' >"$prefix/file.ppr"
status=0
"$prefix/bin/tavik" "$prefix/file.ppr" >"$prefix/out" 2>"$prefix/err" || status=$?
printf 'Packed Pixel Run Format\r\nRun Count = 20\r\nWidth     = 320\r\nHeight    = 200\r\nColors    = 256\r\n' >"$prefix/expected"
cmp -s "$prefix/out" "$prefix/expected" || fail "unexpected report: $(od -c "$prefix/out")"
[ ! -s "$prefix/err" ] || fail "wrote to standard error"
[ "$status" -eq 0 ] || fail "status $status"
echo "installed and ran"
