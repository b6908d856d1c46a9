#!/bin/sh
# Installs the built program into a temporary prefix, runs the installed copy
# on a file made here, then uninstalls it the README's way, from the install
# manifest. Usage: install_test.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
manifest="$build/install_manifest.txt"
# Installing rewrites the manifest; keep the one from the user's own install,
# which the README tells them to uninstall with.
saved=""
if [ -f "$manifest" ]; then
  saved="$prefix.manifest"
  cp "$manifest" "$saved"
fi
restore() {
  rm -rf "$prefix"
  if [ -n "$saved" ]; then mv "$saved" "$manifest"; else rm -f "$manifest"; fi
}
trap restore EXIT
fail() { echo "install test: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
# Exactly these: the package's own files (changelog, lintian override) stay
# out of a plain install.
(cd "$prefix" && find . -type f | sort) >"$prefix.files"
cat >"$prefix.expected" <<'LIST'
./bin/tavik
./share/doc/tavik/copyright
./share/man/man1/tavik.1.gz
LIST
diff "$prefix.expected" "$prefix.files" >"$prefix.diff" || fail "installed files differ: $(cat "$prefix.diff")"
rm -f "$prefix.files" "$prefix.expected" "$prefix.diff"
[ -x "$prefix/bin/tavik" ] || fail "bin/tavik is not executable"
if command -v groff >/dev/null; then
  warnings=$(gzip -dc "$prefix/share/man/man1/tavik.1.gz" | groff -man -ww -z 2>&1)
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
rm -f "$prefix/file.ppr" "$prefix/out" "$prefix/err" "$prefix/expected"

# The README's uninstall, with the manifest this install wrote.
xargs rm <"$manifest"
left=$(find "$prefix" -type f)
[ -z "$left" ] || fail "left after uninstalling: $left"
echo "installed, ran and uninstalled"
