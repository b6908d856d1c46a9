#!/bin/sh
# The library document's examples, as a user would run them: the C
# program built against the library just built, the Python lines with the
# module from the build tree. Each answer is held to the program's own.
# Usage: library_examples_test.sh SOURCE_DIR BUILD_DIR TAVIK
set -eu
source_dir=$1
build_dir=$(cd "$2" && pwd)
tavik=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# example KIND: the code block that follows the document's marker for KIND.
example() {
  awk -v marker="<!-- library-example: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }
  ' "$source_dir/docs/LIBRARY.md"
}

example c >"$work/inventory.c"
example python >"$work/example.py"
[ -s "$work/inventory.c" ] && [ -s "$work/example.py" ] || {
  echo "docs/LIBRARY.md has no C or no Python example"
  exit 1
}

cc -Wall -Wextra -Werror "$work/inventory.c" -I "$source_dir/lib" -L "$build_dir" -ltavik -o "$work/inventory"
cd "$source_dir"
LD_LIBRARY_PATH=$build_dir "$work/inventory" examples/single.spr examples/packed.ppr examples/nothing.spr \
  >"$work/library.out"
# The program ends its lines with CR LF, puts with LF alone.
"$tavik" --jsonl examples/single.spr examples/packed.ppr examples/nothing.spr | tr -d '\r' >"$work/program.out" || true
if ! cmp -s "$work/library.out" "$work/program.out"; then
  echo "the C example's records differ from the program's:"
  diff "$work/program.out" "$work/library.out" || true
  exit 1
fi

PYTHONPATH=$build_dir/python python3 "$work/example.py" >"$work/python.out"
printf "SPR 200 160 100\n256\n['ok', 'missing']\n" >"$work/python.expected"
if ! cmp -s "$work/python.out" "$work/python.expected"; then
  echo "the Python example printed:"
  cat "$work/python.out"
  exit 1
fi
echo "both examples give the program's answers"
