#!/bin/bash
# The shell's completion for tavik, driven as bash drives it: COMP_WORDS and
# COMP_CWORD set, the function called, COMPREPLY read.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -eu
# Sourced from the scratch folder, so named from here.
case $1 in /*) script=$1 ;; *) script=$PWD/$1 ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sub 'two words'
touch a.spr B.SPR c.ppr d.Ppr notes.txt list.txt sub/e.spr
# shellcheck source=/dev/null
. "$script"
failed=0
nl=$'\n'
case $(complete -p tavik 2>/dev/null) in
*"-F _tavik "*) ;;
*) echo "sourcing $script does not make _tavik complete tavik"; exit 1 ;;
esac

# offers EXPECTED WORD...: completing the last word of "tavik WORD..." offers
# exactly EXPECTED (space-separated, any order; "|" stands for a space inside
# a word, and "^J", in EXPECTED and WORD alike, for a line feed).
offers() {
  local expected=$1
  shift
  COMP_WORDS=(tavik "${@//^J/$nl}")
  COMP_CWORD=$#
  COMPREPLY=()
  _tavik
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]+"${COMPREPLY[@]//$nl/^J}"}" | tr ' ' '|' | sort | tr '\n' ' ' | sed 's/ $//')
  expected=$(printf '%s\n' $expected | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$expected" ]; then
    echo "tavik $*<TAB>: offered [$got], expected [$expected]"
    failed=1
  fi
}

pictures="a.spr B.SPR c.ppr d.Ppr sub two|words"
offers "$pictures" ''
offers "--each --jsonl --csv --help --version" --
offers "--each" --e
offers "a.spr" a
offers "sub/e.spr" sub/
offers "--from --from0 --jobs -- $pictures" --each ''
offers "--from --from0 --jobs --" --jsonl -
offers "--from --from0" --csv --fr
offers "--from --from0 --jobs --" --each --jobs 2 -
offers "" --each --jobs ''
offers "a.spr B.SPR c.ppr d.Ppr list.txt notes.txt sub two|words" --jsonl --from ''
offers "list.txt" --csv --from0 l
offers "$pictures" --each a.spr ''
offers "" --each a.spr --
offers "" --each -- -
offers "$pictures" --each -- ''
offers "$pictures" a.spr ''
offers "" a.spr --f

# Names holding a line feed, in a folder of their own so the tree above
# stays as its cases know it. Each part of such a name may look like a name
# of its own, here even a picture's.
mkdir "$work/lines"
cd "$work/lines"
touch "new${nl}line.spr" "new${nl}list.txt" "new.spr${nl}notes.txt"
offers "new^Jline.spr" --each -- new
offers "new^Jline.spr new^Jlist.txt new.spr^Jnotes.txt" --jsonl --from ''
# As bash leaves the word when such names share more than what was typed:
# quoted, since a line feed cannot be escaped with a backslash.
offers "new^Jlist.txt" --csv --from0 "'new^Jlis"
[ "$failed" -eq 0 ] || exit 1
echo "completion offers what each place takes"
