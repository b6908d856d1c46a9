#!/bin/bash
# The shell's completion for tavik, as the build makes it from the table of
# options, driven as bash drives it: COMP_WORDS and COMP_CWORD set, the
# function called, COMPREPLY read.
# Usage: completion_test.sh COMPLETION_SCRIPT TAVIK
set -eu
# Both are used from the scratch folder, so named from here.
case $1 in /*) script=$1 ;; *) script=$PWD/$1 ;; esac
case $2 in /*) tavik=$2 ;; *) tavik=$PWD/$2 ;; esac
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
url_options="--no-sign-request --ca-bundle --timeout"
form_options="--jobs --recursive $url_options --from --from0 --"
offers "$form_options $pictures" --each ''
offers "$form_options" --jsonl -
offers "--from --from0" --csv --fr
# Each option once, and the walk's own only after --recursive.
offers "--recursive $url_options --from --from0 --" --each --jobs 2 -
offers "--jobs --follow --one-file-system $url_options --from --from0 --" --jsonl --recursive -
offers "--jobs --one-file-system $url_options --from --from0 --" --csv --recursive --follow -
offers "--follow $url_options --from --from0 --" --each --one-file-system --recursive --jobs 9 -
offers "--jobs --recursive --ca-bundle --timeout --from --from0 --" --each --no-sign-request -
offers "list.txt" --jsonl --ca-bundle l
offers "--jobs --recursive --no-sign-request --timeout --from --from0 --" --each --ca-bundle list.txt -
offers "--jobs --recursive --no-sign-request --ca-bundle --from --from0 --" --each --timeout 5 -
offers "" --each --timeout ''
offers "" --each --recursive -- -
offers "$pictures" --each --recursive --follow -- ''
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

# The completion and the usage screen name the same words: every option word
# the built program's usage screen shows is offered somewhere, and nothing
# else is. Where a word may be offered depends on the words before it, so
# every line the completion can lead to is followed: each word it offers is
# taken in turn (with a value after it where the usage screen shows one,
# as "--jobs <N>") and what it offers next is asked again.
usage=$("$tavik" --help | tr -d '\r')
shown=$(printf '%s\n' "$usage" | grep -o -- '--[a-z0-9-]*' | sort -u)
[ -n "$shown" ] || { echo "the usage screen shows no option word: $usage"; exit 1; }
takes_value() { printf '%s\n' "$usage" | grep -q -e "$1 <" -e "$1|[-a-z0-9|]* <"; }
declare -A seen=() visited=()
lines=("")
while ((${#lines[@]})); do
  line=${lines[0]}
  lines=("${lines[@]:1}")
  # shellcheck disable=SC2206
  words=($line)
  COMP_WORDS=(tavik ${words[@]+"${words[@]}"} -)
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tavik
  for word in ${COMPREPLY[@]+"${COMPREPLY[@]}"}; do
    seen[$word]=1
    next="$line $word"
    takes_value "$word" && next+=" 7"
    # The order the options came in does not change what follows them.
    key=$(printf '%s\n' $next | sort | tr '\n' ' ')
    [ -n "${visited[$key]-}" ] && continue
    visited[$key]=1
    lines+=("$next")
  done
done
offered=$(printf '%s\n' "${!seen[@]}" | sort)
if [ "$offered" != "$shown" ]; then
  echo "the completion and the usage screen name other words:"
  diff <(echo "$shown") <(echo "$offered") | sed -n 's/^< /  shown, never offered: /p; s/^> /  offered, not shown: /p'
  failed=1
fi
[ "$failed" -eq 0 ] || exit 1
echo "completion offers what each place takes, and the words of the usage screen"
