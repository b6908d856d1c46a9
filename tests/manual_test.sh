#!/bin/sh
# The manual page's two editions, from the one source man/tavik.1: the Linux
# edition as man shows it, and the Windows edition as the Windows zip carries
# it (rendered by cmake/windows-text.cmake, as the Windows build does). Each
# renders without a warning, fits 80 columns in at most 1,200 lines, never
# splits a literal across lines, and holds only its own system's text.
#
# The page is the reference, so it is held to the program: every reason word
# the program can give, every status and every field of its records (in
# their order) are listed under RECORDS, and every environment variable it
# reads is under ENVIRONMENT. What the page shows a run print is what the
# built program prints: a block (.nf to .fi) whose first line begins with
# "$ " holds runs, each "$ " line (with the lines after it while a line
# ends in "|" or "\") a command for bash, and the lines up to the next "$ "
# line what it writes to standard output, each CR LF shown as a line end;
# "echo $?" shows the status of the command before it. A block right after
# a comment line '.\" shown by: COMMAND' (an .RS between them aside) is all
# that COMMAND writes. A "$ " line in any other block fails the test, as a
# run the page shows would go unchecked. They run in a folder holding
# single.spr and packed.ppr (the files of examples/), examples/ itself,
# notes.txt (312 bytes of text) and short.spr (single.spr's first 10
# bytes), and write nothing to standard error.
# Usage: manual_test.sh SOURCE_DIR PROGRAM
# Exits 77, which ctest reports as skipped, when groff, or a tool an example
# runs, is missing.
set -eu
source=$1
program=$2
if ! command -v groff >/dev/null; then
  echo "manual test skipped: groff not found (Debian package groff-base; scripts/test installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "manual test: $*"; exit 1; }
page=$source/man/tavik.1

# render EDITION WIDTH: the edition as plain text, WIDTH columns wide.
render() {
  register=0
  [ "$1" = linux ] || register=1
  groff -man -Tascii -P-c -P-b -P-o -P-u -rwindows=$register -rLL="$2"n "$page"
}

for edition in linux windows; do
  register=0
  [ $edition = linux ] || register=1
  warnings=$(groff -man -ww -z -rwindows=$register "$page" 2>&1)
  [ -z "$warnings" ] || fail "$edition edition: groff warns: $warnings"

  render $edition 80 >"$work/80"
  awk 'length > 80 { print "  " length " columns: " $0 }' "$work/80" >"$work/long"
  [ ! -s "$work/long" ] || fail "$edition edition: lines wider than 80 columns:
$(cat "$work/long")"
  lines=$(wc -l <"$work/80")
  [ "$lines" -le 1200 ] || fail "$edition edition: $lines lines at 80 columns, more than 1,200"

  # A literal split across lines, or hyphenated, is found fewer times in a
  # narrow rendering than in one so wide that no paragraph is broken.
  render $edition 2000 >"$work/wide"
  for width in 80 71 62; do
    render $edition $width >"$work/narrow"
    if grep -n '[[:alnum:]]-$' "$work/narrow" >"$work/hyphens"; then
      fail "$edition edition at $width columns: a line ends in a hyphen: $(cat "$work/hyphens")"
    fi
    for literal in 'File does not exist!' 'Not a valid Pelorin SPR/PPR file.' 'Error: 100' \
      'Tavik --each [<Options>] [--] <Input_File>...' 'Options: [--jobs <N>]' 'Ctrl-C' 'Run Count' 'Pixel Run Format' 'input file is output file' \
      'From Text/CSV' '--one-file-system' 'link-to-folder'; do
      # Occurrences, not lines: a wide line may hold a paragraph's two.
      wide=$(grep -o -F -- "$literal" "$work/wide" | wc -l)
      narrow=$(grep -o -F -- "$literal" "$work/narrow" | wc -l)
      [ "$wide" -gt 0 ] || fail "$edition edition: \"$literal\" is never shown"
      [ "$narrow" -eq "$wide" ] ||
        fail "$edition edition at $width columns: \"$literal\" shown whole $narrow times, not $wide"
    done
  done
done

# The Windows edition is what the Windows build puts in its zip.
cmake -DMANUAL="$page" -DMANUAL_TEXT="$work/tavik.txt" -DREADME="$source/packaging/windows-readme.txt" \
  -DREADME_TEXT="$work/README.txt" -DVERSION=0.0 -DLICENSE="$source/LICENSE" -DLICENSE_TEXT="$work/LICENSE.txt" \
  -P "$source/cmake/windows-text.cmake" >"$work/cmake.log" 2>&1 || fail "windows-text.cmake: $(cat "$work/cmake.log")"
for file in tavik.txt README.txt LICENSE.txt; do
  if tr -d '\r' <"$work/$file" | cmp -s - "$work/$file" || grep -q "$(printf '[^\r]$')" "$work/$file"; then
    fail "$file: not every line ends with CR LF"
  fi
done
tr -d '\r' <"$work/tavik.txt" >"$work/windows"
render windows 78 >"$work/windows-78"
cmp -s "$work/windows" "$work/windows-78" || fail "the zip's tavik.txt is not the Windows edition"
render linux 78 >"$work/linux"

# What each edition holds: Linux's names, tools and signals in one, Windows'
# pipes, shells and differences in the other.
#         text                  linux windows
while read -r text linux windows; do
  for edition in linux windows; do
    eval expected=\$$edition
    found=no
    ! grep -q -F -- "$text" "$work/$edition" || found=yes
    [ "$found" = "$expected" ] || fail "$edition edition: \"$text\" shown: $found, expected: $expected"
  done
done <<'TABLE'
/dev/stdin              yes   no
<(zcat                  yes   no
nohup                   yes   no
xargs                   yes   no
find(1)                 yes   no
pipefail                yes   no
ulimit                  no    yes
\\.\pipe\NAME           no    yes
%ERRORLEVEL%            no    yes
$LASTEXITCODE           no    yes
cmd                     no    yes
CONIN$                  no    yes
GetLastError            no    yes
Ctrl-Break              no    yes
image/x-pelorin-spr     yes   no
image/x-pelorin-ppr     yes   no
completions/tavik       yes   no
copyright.txt           no    yes
--each                  yes   yes
--jobs                  yes   yes
permission-denied       yes   yes
is-a-directory          yes   yes
name_base64             yes   yes
\u2028                  yes   yes
files/s                 yes   yes
a\\b                    yes   no
UTF-16LE                no    yes
EXIT                    yes   yes
TABLE

# section NAME: the source lines of the section .SH NAME, up to the next .SH.
section() { awk -v name="$1" '/^\.SH / { on = ($0 == ".SH " name) } on' "$page"; }
# unroff: the text a source line stands for.
unroff() {
  sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\(rs/\\/g' \
    -e 's/\\ / /g' -e 's/\\&//g' -e 's/\\e/\\/g'
}

# The reason words: those the program's records can give, as the functions
# that name them in core/records.cpp return them, and the tags of the
# reason list under RECORDS.
awk '/^std::string_view (ReasonWord|InvalidWord)\(/ { on = 1 } on && /^}/ { on = 0 }
  on && /return "/ { sub(/.*return "/, ""); sub(/".*/, ""); print }' "$source/core/records.cpp" |
  sort >"$work/reasons-code"
[ "$(wc -l <"$work/reasons-code")" -ge 10 ] ||
  fail "core/records.cpp: the reason words were not found in ReasonWord and InvalidWord"
section RECORDS | awk 'on && tagged { print $2 } $0 == ".B reason" { on = 1 } { tagged = ($0 == ".TP") }' |
  unroff | sort >"$work/reasons-manual"
diff "$work/reasons-code" "$work/reasons-manual" >"$work/diff" ||
  fail "RECORDS does not list the reason words the program gives (< program, > manual):
$(grep '^[<>]' "$work/diff")"

# The statuses, as OutcomeWord in core/records.cpp returns them, are the
# words the status field's entry gives.
awk '/^std::string_view OutcomeWord\(/ { on = 1 } on && /^}/ { on = 0 }
  on && /return "/ { sub(/.*return "/, ""); sub(/".*/, ""); print }' "$source/core/records.cpp" |
  sort >"$work/statuses-code"
section RECORDS | awk '$0 == ".B status" { on = 1; next } on && $0 == ".TP" { exit } on && /^\.BR? [a-z]/ { print $2 }' |
  sort >"$work/statuses-manual"
[ -s "$work/statuses-code" ] || fail "core/records.cpp: the statuses were not found in OutcomeWord"
diff "$work/statuses-code" "$work/statuses-manual" >"$work/diff" ||
  fail "RECORDS does not give the statuses the program gives (< program, > manual):
$(grep '^[<>]' "$work/diff")"

# The fields, as the program's CSV header names them, are the tags before the
# reason list under RECORDS, in the same order.
examples=$work/examples
mkdir "$examples"
cp -R "$source/examples" "$examples/examples"
cp "$source/examples/single.spr" "$source/examples/packed.ppr" "$examples/"
head -c 10 "$source/examples/single.spr" >"$examples/short.spr"
awk 'BEGIN { for (i = 0; i < 9; i++) printf "Notes on the pictures of the archive.\n" }' |
  head -c 311 >"$examples/notes.txt"
echo >>"$examples/notes.txt"
"$program" --csv "$examples/single.spr" | head -n 1 | tr -d '\r' | tr , '\n' >"$work/fields-program"
section RECORDS | awk '$0 == ".TP" { tagged = 1; next } tagged { print; tagged = 0 } $0 == ".B reason" { exit }' |
  unroff | sed -e 's/^\.B[RI]* //' -e 's/"//g' -e 's/, */ /g' | tr ' ' '\n' | sed '/^$/d' >"$work/fields-manual"
diff "$work/fields-program" "$work/fields-manual" >"$work/diff" ||
  fail "RECORDS does not give the program's fields in their order (< program, > manual):
$(grep '^[<>]' "$work/diff")"

# The environment: every variable named in a source file that reads the
# environment is under ENVIRONMENT.
section ENVIRONMENT | unroff >"$work/environment"
for file in $(grep -l 'Environment(' "$source"/driver/*.cpp "$source"/system/*/*.cpp "$source"/system/*/*.inc "$source"/sources/*.cpp "$source"/sources/*/*.cpp); do
  for variable in $(grep -o '"[A-Z][A-Z0-9_]\{3,\}"' "$file" | tr -d '"' | sort -u); do
    grep -q -w -- "$variable" "$work/environment" ||
      fail "ENVIRONMENT does not name $variable, which ${file#"$source"/} reads"
  done
done

# The runs the page shows, one command, its line, and what it prints a run:
# $work/runs/N.command, N.line and N.shown.
mkdir "$work/runs"
awk -v dir="$work/runs" '
  function open_run() { n++; command = 1; printf "" > (dir "/" n ".shown"); print NR > (dir "/" n ".line") }
  /^\.\\" shown by: / { by = substr($0, 15); byline = NR; next }
  $0 == ".nf" { block = 1; first = 1; next }
  $0 == ".fi" { block = 0; unchecked = 0; command = 0; by = ""; next }
  unchecked { if (substr($0, 1, 2) == "$ ") print NR ": " $0 > (dir "/unchecked"); next }
  !block { if ($0 != ".RS" && $0 != ".PP") by = ""; next }
  first {
    first = 0
    if (by != "") { n++; print by > (dir "/" n ".command"); print byline > (dir "/" n ".line")
      printf "" > (dir "/" n ".shown"); by = ""; command = 0; shows = 1 }
    else shows = substr($0, 1, 2) == "$ "
    if (!shows) { block = 0; unchecked = 1; next }
  }
  substr($0, 1, 2) == "$ " { open_run(); print substr($0, 3) > (dir "/" n ".command"); more = /[|\\]$/; next }
  command && more { print > (dir "/" n ".command"); more = /[|\\]$/; next }
  { command = 0; print > (dir "/" n ".shown") }
' "$page"
[ -e "$work/runs/1.command" ] || fail "the page shows no run (a block whose first line begins with \"\$ \")"
[ ! -e "$work/runs/unchecked" ] || fail "runs in a block that is not checked, as its first line is no run:
$(cat "$work/runs/unchecked")"
for tool in bash jq; do
  if { [ $tool = bash ] || grep -q -w $tool "$work"/runs/*.command; } && ! command -v $tool >/dev/null; then
    echo "manual test skipped: $tool not found, which the examples run (scripts/test installs it)"
    exit 77
  fi
done
mkdir "$work/bin"
ln -s "$(cd "$(dirname "$program")" && pwd)/$(basename "$program")" "$work/bin/tavik"
status=0
run=0
while [ -e "$work/runs/$((run + 1)).command" ]; do
  run=$((run + 1))
  unroff <"$work/runs/$run.command" >"$work/command"
  unroff <"$work/runs/$run.shown" >"$work/shown"
  line=$(cat "$work/runs/$run.line")
  if [ "$(cat "$work/command")" = 'echo $?' ]; then
    echo "$status" >"$work/printed"
  else
    status=0
    (cd "$examples" && PATH="$work/bin:$PATH" bash "$work/command") >"$work/out" 2>"$work/err" </dev/null ||
      status=$?
    [ ! -s "$work/err" ] || fail "line $line: $(cat "$work/command"): wrote to standard error: $(cat "$work/err")"
    sed 's/\r$//' "$work/out" >"$work/printed"
  fi
  diff "$work/shown" "$work/printed" >"$work/diff" ||
    fail "line $line: $(cat "$work/command"): the page shows (<) what the program does not print (>):
$(grep '^[<>]' "$work/diff")"
done
echo "both editions of the manual page render, fit and hold their own text, the program's words and runs"
