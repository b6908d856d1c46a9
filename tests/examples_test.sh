#!/bin/sh
# The example files are what examples/make-examples.sh makes, and the
# reports the README and the manual page show for them are what the built
# program prints. Usage: examples_test.sh SOURCE_DIR PROGRAM
set -eu
source=$1
program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "examples test: $*"; exit 1; }

# The script writes next to itself, so run a copy.
mkdir "$work/examples"
cp "$source/examples/make-examples.sh" "$work/examples/"
sh "$work/examples/make-examples.sh"
for file in single.spr packed.ppr; do
  cmp -s "$work/examples/$file" "$source/examples/$file" || fail "examples/$file is not what make-examples.sh makes"
done
[ "$(wc -c <"$source/examples/single.spr")" -eq 400 ] || fail "single.spr is not 400 bytes"
[ "$(wc -c <"$source/examples/packed.ppr")" -eq 600 ] || fail "packed.ppr is not 600 bytes"

# shown FILE START END: the lines after the one equal to START, up to the
# one equal to END.
shown() { awk -v start="$2" -v end="$3" '$0 == end { on = 0 } on { print } $0 == start { on = 1 }' "$1"; }

shown "$source/README.md" '$ build/tavik examples/single.spr' '```' >"$work/readme"
[ -s "$work/readme" ] || fail "no worked example in README.md"
"$program" "$source/examples/single.spr" | tr -d '\r' >"$work/single"
diff "$work/readme" "$work/single" >"$work/diff" || fail "README's report differs: $(cat "$work/diff")"

shown "$source/README.md" '$ build/tavik --each examples/single.spr README.md' '```' >"$work/readme-each"
[ -s "$work/readme-each" ] || fail "no --each example in README.md"
(cd "$source" && "$program" --each examples/single.spr README.md | tr -d '\r') >"$work/each" || true
diff "$work/readme-each" "$work/each" >"$work/diff" || fail "README's --each example differs: $(cat "$work/diff")"

"$program" "$source/examples/packed.ppr" | tr -d '\r' >"$work/packed"
# The Packed example in both editions of the manual page.
for start in '$ tavik packed.ppr' 'C:\(rspictures> tavik packed.ppr'; do
  shown "$source/man/tavik.1" "$start" '.fi' >"$work/man"
  [ -s "$work/man" ] || fail "no example \"$start\" in man/tavik.1"
  diff "$work/man" "$work/packed" >"$work/diff" || fail "manual page's report after \"$start\" differs: $(cat "$work/diff")"
done
echo "examples match the script, the README and the manual page"
