#!/bin/sh
# The MIME definition, installed into a temporary prefix and compiled there by
# update-mime-database, gives a desktop the two formats' types: by extension
# (any case), and by the tag letters when the name has none. gio reads the
# database through XDG_DATA_HOME, as a file manager does.
# Usage: mime_test.sh BUILD_DIR
# Exits 77, which ctest reports as skipped, when a tool it needs is missing.
set -eu
build=$1
for tool in update-mime-database gio; do
  if ! command -v "$tool" >/dev/null; then
    echo "MIME test skipped: $tool not found (Debian packages shared-mime-info and libglib2.0-bin; scripts/test installs them)"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "MIME test: $*"; exit 1; }

# Installed as a user installs it, into a prefix of its own.
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
. "$source/tests/support/install_records.sh"
keep_install_records "$build" "$work/records"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
restore_install_records "$build" "$work/records"
[ -f "$work/prefix/share/mime/packages/tavik.xml" ] || fail "share/mime/packages/tavik.xml is not installed"
update-mime-database "$work/prefix/share/mime" >"$work/update" 2>&1 || fail "update-mime-database: $(cat "$work/update")"

# Made here: a Single file of 16 bytes and a Packed file of 24, with their
# tags, and a file of the same bytes as the Single one but the tag's last
# letter, which must stay unknown by content.
mkdir "$work/files"
printf 'S\0P\0R\0\0\0\240\0\0\0\144\0\004\0' >"$work/files/picture.spr"
printf 'P\0\0P\0\0R\0\0\001\0\0\100\0\0\0\0\0\310\0\0\010\0\0' >"$work/files/picture.PPR"
cp "$work/files/picture.spr" "$work/files/single"
cp "$work/files/picture.PPR" "$work/files/packed"
printf 'S\0P\0X\0\0\0\240\0\0\0\144\0\004\0' >"$work/files/neither"

# type NAME: the type gio gives the file NAME, the database here alone in view.
type() {
  XDG_DATA_HOME="$work/prefix/share" XDG_DATA_DIRS="$work/prefix/share" \
    gio info -a standard::content-type "$work/files/$1" 2>&1 | sed -n 's/^ *standard::content-type: //p'
}
failed=""
for case in picture.spr:image/x-pelorin-spr picture.PPR:image/x-pelorin-ppr \
  single:image/x-pelorin-spr packed:image/x-pelorin-ppr; do
  name=${case%%:*}
  expected=${case#*:}
  got=$(type "$name")
  [ "$got" = "$expected" ] || failed="$failed
  $name: $got, expected $expected"
done
got=$(type neither)
case $got in
image/x-pelorin-*) failed="$failed
  neither: $got, expected no pixel-run type" ;;
esac
[ -z "$failed" ] || fail "types differ:$failed"
grep -q '<comment>Pelorin Single Pixel Run image</comment>' "$work/prefix/share/mime/packages/tavik.xml" &&
  grep -q '<comment>Pelorin Packed Pixel Run image</comment>' "$work/prefix/share/mime/packages/tavik.xml" ||
  fail "the types are not described as the formats' names"
echo "both formats known by extension and by content"
