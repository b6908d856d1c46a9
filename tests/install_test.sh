#!/bin/sh
# Installs the built program into a temporary prefix, runs the installed copy
# on a file made here, then uninstalls it the README's way, from the install
# manifest. Usage: install_test.sh BUILD_DIR
set -eu
build=$1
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

cmake --install "$build" --prefix "$prefix" >/dev/null
# Exactly these: the package's own files (changelog, lintian override) stay
# out of a plain install.
(cd "$prefix" && find . -type f | sort) >"$work/files"
cat >"$work/expected-files" <<'LIST'
./bin/tavik
./share/bash-completion/completions/tavik
./share/doc/tavik/copyright
./share/man/man1/tavik.1.gz
./share/mime/packages/tavik.xml
LIST
diff "$work/expected-files" "$work/files" >"$work/diff" || fail "installed files differ: $(cat "$work/diff")"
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

# The README's uninstall, with the manifest this install wrote.
xargs rm <"$manifest"
rmdir "$prefix/share/doc/tavik" || fail "the documents' directory is not empty after uninstalling"
left=$(find "$prefix" -type f)
[ -z "$left" ] || fail "left after uninstalling: $left"
echo "installed, ran and uninstalled"
