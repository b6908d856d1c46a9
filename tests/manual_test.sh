#!/bin/sh
# The manual page's two editions, from the one source man/tavik.1: the Linux
# edition as man shows it, and the Windows edition as the Windows zip carries
# it (rendered by cmake/windows-text.cmake, as the Windows build does). Each
# renders without a warning, fits 80 columns, never splits a literal across
# lines, and holds only its own system's text.
# Usage: manual_test.sh SOURCE_DIR
# Exits 77, which ctest reports as skipped, when groff is missing.
set -eu
source=$1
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
echo "both editions of the manual page render, fit and hold their own text"
