#!/bin/sh
# The manual page's OPTIONS section, held to the program's table of options:
# an entry for every word of the table, in the table's order, each with the
# name of the value the word takes as the usage screen shows it, and each
# described; no entry the table lacks; and the usage screen it shows is the
# one the built program prints.
# Usage: manual_options_test.sh MANUAL OPTION_TABLE TAVIK
set -eu
page=$1
table=$2
tavik=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "manual options test: $*"
  exit 1
}

"$table" manual >"$work/table" || fail "$table manual failed"
[ -s "$work/table" ] || fail "$table manual lists no option"

# The section, from its heading to the next one.
awk '/^\.SH / { inside = ($0 ~ /^\.SH OPTIONS *$/); next } inside' "$page" >"$work/section"
[ -s "$work/section" ] || fail "$page has no OPTIONS section"

# Each entry's tag, the line after .TP, as the page shows it: ".B WORD" or
# ".BI WORD\  VALUE", with roff's escaped dashes and spaces read as such;
# and whether a description follows it.
awk -v page="$page" '
  tag {
    tag = 0
    line = $0
    if (line !~ /^\.BI? /) { print "tag not .B or .BI: " line > "/dev/stderr"; bad = 1; next }
    sub(/^\.BI? /, "", line)
    gsub(/"/, "", line)
    gsub(/\\-/, "-", line)
    gsub(/\\ /, " ", line)
    gsub(/  +/, " ", line)
    sub(/ $/, "", line)
    print line
    entry = line
    described = 0
    next
  }
  /^\.TP/ { if (entry != "" && !described) { print "no description: " entry > "/dev/stderr"; bad = 1 }
            tag = 1; next }
  /^\.PP/ { if (entry != "" && !described) { print "no description: " entry > "/dev/stderr"; bad = 1 }
            entry = ""; next }
  /^[^.]/ || /^\.(B|I|BR|IR|RB|RS|BI)( |$)/ { described = 1 }
  END {
    if (entry != "" && !described) { print "no description: " entry > "/dev/stderr"; bad = 1 }
    exit bad
  }
' "$work/section" >"$work/manual" 2>"$work/problems" || fail "in $page's OPTIONS: $(cat "$work/problems")"

if ! cmp -s "$work/table" "$work/manual"; then
  echo "manual options test: $page's OPTIONS entries are not the table's:"
  diff "$work/table" "$work/manual" | sed -n 's/^< /  in the table, not the manual (or not in this place): /p
    s/^> /  in the manual, not the table (or not in this place): /p'
  exit 1
fi

# The usage screen shown under --help, literally as the program prints it.
awk '/^\.nf/ { inside = 1; next } /^\.fi/ { inside = 0 } inside' "$work/section" | sed 's/\\-/-/g' >"$work/shown"
"$tavik" --help | tr -d '\r' >"$work/usage"
# The program's screen ends with a blank line, which the page leaves out.
sed '$ { /^$/ d; }' "$work/usage" >"$work/usage-lines"
if ! cmp -s "$work/usage-lines" "$work/shown"; then
  echo "manual options test: the usage screen in $page's OPTIONS is not the program's:"
  diff "$work/usage-lines" "$work/shown" | sed 's/^/  /'
  exit 1
fi
echo "the manual page's OPTIONS hold every option of the table, its value's name and the usage screen"
