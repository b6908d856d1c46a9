#!/bin/sh
# The README and the documents in docs/ render as written: a CommonMark
# renderer (cmark) finds exactly the code blocks and headings their fences
# and # lines mean, so no fence is left open to swallow what follows and no
# text turns into code by accident, and every link leads to a file and
# heading that exist. The README is for users: it stays short (250 lines at
# most; the rest is in the user guide), links the developer guide once, and
# names no developer's tool above that link.
# Usage: readme_test.sh SOURCE_DIR [FILE...]  (the README and docs/*.md when
# no FILE is given)
# Exits 77, which ctest reports as skipped, when cmark is missing.
set -eu
source=$1
shift
[ "$#" -gt 0 ] || set -- "$source/README.md" "$source"/docs/*.md
fail() { echo "README test: $*"; exit 1; }
if ! command -v cmark >/dev/null; then
  echo "README test skipped: cmark not found (Debian package cmark; scripts/test installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# renders FILE: fails unless cmark finds the blocks and headings FILE means.
renders() {
  readme=$1

  # What the source means, line by line: "code INFO" for each fenced block
  # (INFO "-" when it has none), "heading LEVEL" for each # line outside them.
  # A fence with an info string can only open a block, so one met inside an
  # open block means the block before it was never closed.
  awk -v out="$work/meant" '
    /^ ? ? ?```/ {
      info = $0; sub(/^ *```[ \t]*/, "", info); sub(/[ \t].*/, "", info)
      if (!open) { open = NR; print "code " (info == "" ? "-" : info) >out; next }
      if (info != "") { print "line " NR ": a fence opens a block inside the block opened on line " open; bad = 1 }
      open = 0; next
    }
    !open && /^##* / { match($0, /^#+/); if (RLENGTH <= 6) print "heading " RLENGTH >out }
    END {
      if (open) { print "the fence on line " open " is never closed"; bad = 1 }
      exit bad
    }' "$readme" >"$work/fences" || fail "$(cat "$work/fences")"

  # What a CommonMark renderer makes of it.
  cmark -t xml "$readme" >"$work/xml" || fail "cmark could not read $readme"
  awk '
    /<code_block/ {
      info = "-"
      if (match($0, /info="[^"]*"/)) info = substr($0, RSTART + 6, RLENGTH - 7)
      print "code " info
    }
    /<heading level="/ { match($0, /level="[0-9]"/); print "heading " substr($0, RSTART + 7, 1) }
  ' "$work/xml" >"$work/rendered"

  diff "$work/meant" "$work/rendered" >"$work/diff" ||
    fail "cmark renders other code blocks or headings than the source means (< meant, > rendered):
$(cat "$work/diff")"
  [ -s "$work/meant" ] || fail "no code block or heading found in $readme"
  echo "$readme renders as written: $(grep -c '^code' "$work/meant") code blocks"
}
for file in "$@"; do
  renders "$file"
done

# Every link leads somewhere: to a file of the source tree, and to one of its
# headings where the link names one, as GitHub makes a heading's anchor
# (lower case, spaces as hyphens, other punctuation dropped).
for file in "$@"; do
  cmark -t xml "$file" >"$work/xml"
  python3 - "$file" "$work/xml" >"$work/links" <<'PY' || fail "$(cat "$work/links")"
import os, re, subprocess, sys
import xml.etree.ElementTree as ET

def anchors(markdown):
    root = ET.fromstring(subprocess.run(["cmark", "-t", "xml", markdown], capture_output=True,
                                        check=True).stdout.decode().split("\n", 2)[2])
    found = set()
    for heading in root.iter("{http://commonmark.org/xml/1.0}heading"):
        text = "".join(heading.itertext()).strip().lower()
        found.add(re.sub(r"[^\w\- ]", "", text).replace(" ", "-"))
    return found

source, xml = sys.argv[1], sys.argv[2]
root = ET.fromstring(open(xml).read().split("\n", 2)[2])
bad = []
for link in root.iter("{http://commonmark.org/xml/1.0}link"):
    target = link.get("destination")
    if re.match(r"[a-z]+:", target):
        continue
    path, _, anchor = target.partition("#")
    path = os.path.normpath(os.path.join(os.path.dirname(source), path)) if path else source
    if not os.path.exists(path):
        bad.append(f"{target}: no such file")
    elif anchor and anchor not in anchors(path):
        bad.append(f"{target}: no such heading in {path}")
if bad:
    print(f"{source}: links that lead nowhere: " + "; ".join(bad))
    sys.exit(1)
print(f"{source}: every link leads somewhere")
PY
  cat "$work/links"
done

# A short tour: a reader finds the rest through its links.
readme=$source/README.md
length=$(wc -l <"$readme")
[ "$length" -le 250 ] || fail "README.md is $length lines long, more than 250: move the detail to docs/USER-GUIDE.md"

# Above its one link to the developer guide, the README speaks to users only.
links=$(grep -c '](docs/DEVELOPING.md)' "$readme") || true
[ "$links" -eq 1 ] || fail "README.md links the developer guide $links times, not once"
awk '/\]\(docs\/DEVELOPING\.md\)/ { exit } { print NR ": " $0 }' "$readme" |
  grep -iE 'ctest|wine|preset|clang-tidy|fuzz|sanitiz' >"$work/early" &&
  fail "README.md names a developer's tool above its link to the guide:
$(cat "$work/early")"
echo "README.md links the developer guide once, below its users' start"
