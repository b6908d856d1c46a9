# bash completion for tavik                                  -*- shell-script -*-

# The words a form for many files takes before its names, each at most once;
# one word each, so that an option added to the forms is added here alone.
# tests/completion_test.sh holds these, and the first words below, to the
# words of the usage screen that the built program shows.
_tavik_forms=(--each --jsonl --csv)
_tavik_first_words=("${_tavik_forms[@]}" --help --version)
_tavik_form_options=(--jobs --recursive --follow --one-file-system --no-sign-request --ca-bundle --timeout --from --from0 --)
# Of those, the words that only follow --recursive.
_tavik_walk_options=(--follow --one-file-system)

# A word as typed, as the shell will read it, into REPLY. compgen reads the
# word so itself; the glob beside it must too, since bash leaves the names
# that glob finds quoted when it completes only the start they share.
_tavik_unquote() {
  local word=$1 quote="" c i
  REPLY=""
  for ((i = 0; i < ${#word}; i++)); do
    c=${word:i:1}
    if [[ $quote == "'" ]]; then
      if [[ $c == "'" ]]; then quote=""; else REPLY+=$c; fi
    elif [[ -n $quote && $c == "$quote" ]]; then
      quote=""
    elif [[ -z $quote && ($c == "'" || $c == '"') ]]; then
      quote=$c
    elif [[ $c == \\ && (-z $quote || ${word:i+1:1} == [\$\`\"\\]) ]]; then
      ((++i))
      REPLY+=${word:i:1}
    else
      REPLY+=$c
    fi
  done
}

# The files whose names begin with WORD, added to the caller's names.
# compgen gives one a line, so a name holding a line feed would come back in
# pieces, each perhaps some other file's name or a picture's: compgen is
# kept from those names, and a glob finds them whole. Offered whole, such a
# name is put on the line in single quotes, which hold a line feed as it is.
_tavik_files() {
  local name nl=$'\n' REPLY
  while IFS= read -r name; do
    names+=("$name")
  done < <(compgen -f -X "*$nl*" -- "$1")
  _tavik_unquote "$1"
  while IFS= read -r -d '' name; do
    names+=("$name")
  done < <(
    # As compgen, hidden names too, whatever the user's own settings, which
    # this subshell leaves as they are. Unsetting GLOBIGNORE turns dotglob
    # off, so it comes first.
    unset GLOBIGNORE
    shopt -s nullglob dotglob
    shopt -u failglob nocaseglob
    for name in "$REPLY"*; do
      [[ $name == *"$nl"* ]] && printf '%s\0' "$name"
    done
  )
}

_tavik() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # A list's name, or the file of certificates, may be any file, whatever
  # it is called.
  if ((COMP_CWORD > 1)) && [[ $prev == --from || $prev == --from0 || $prev == --ca-bundle ]]; then
    compopt -o filenames 2>/dev/null || true
    local names=()
    _tavik_files "$cur"
    COMPREPLY=(${names[@]+"${names[@]}"})
    return 0
  fi

  # A count of jobs, or of seconds, is a number the user types.
  if ((COMP_CWORD > 1)) && [[ $prev == --jobs || $prev == --timeout ]]; then
    return 0
  fi

  local form=""
  [[ " ${_tavik_forms[*]} " == *" ${COMP_WORDS[1]-} "* ]] && form=${COMP_WORDS[1]}

  # The first word: a form, --help, --version, or the one file to report on.
  if ((COMP_CWORD == 1)) && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${_tavik_first_words[*]}" -- "$cur")
    return 0
  fi

  # After a form, its options, until "--" ends them or a name is given;
  # right after the form word, beside the files.
  if [[ -n $form ]] && ((COMP_CWORD == 2)) || [[ -n $form && $cur == -* ]]; then
    local i word options_end=0 given=" " offered=()
    for ((i = 2; i < COMP_CWORD; i++)); do
      given+="${COMP_WORDS[i]} "
      case ${COMP_WORDS[i]} in
      --jobs | --ca-bundle | --timeout) ((i++)) ;;
      -- | --from | --from0 | [!-]*) options_end=1 ;;
      esac
    done
    if ((!options_end)); then
      for word in "${_tavik_form_options[@]}"; do
        # Each option once; the walk's own options once the walk is asked for.
        [[ $given == *" $word "* ]] && continue
        [[ " ${_tavik_walk_options[*]} " == *" $word "* && $given != *" --recursive "* ]] && continue
        offered+=("$word")
      done
      mapfile -t COMPREPLY < <(compgen -W "${offered[*]}" -- "$cur")
      [[ $cur == -* ]] && return 0
    fi
  fi

  # Elsewhere: folders, and the files of either format, any case.
  compopt -o filenames 2>/dev/null || true
  local name names=()
  _tavik_files "$cur"
  for name in ${names[@]+"${names[@]}"}; do
    if [[ -d $name ]]; then
      COMPREPLY+=("$name")
    else
      case ${name,,} in
      *.spr | *.ppr) COMPREPLY+=("$name") ;;
      esac
    fi
  done
  return 0
}
complete -F _tavik tavik
