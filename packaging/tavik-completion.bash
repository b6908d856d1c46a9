# bash completion for tavik                                  -*- shell-script -*-

# The words a form for many files takes before its names; one word each, so
# that an option added to the forms is added here alone.
_tavik_form_options=(--from --from0 --jobs --)

_tavik() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # A list's name may be any file, whatever it is called.
  if ((COMP_CWORD > 1)) && [[ $prev == --from || $prev == --from0 ]]; then
    compopt -o filenames 2>/dev/null || true
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return 0
  fi

  # A count of jobs is a number the user types.
  if ((COMP_CWORD > 1)) && [[ $prev == --jobs ]]; then
    return 0
  fi

  local form=""
  case ${COMP_WORDS[1]-} in
  --each | --jsonl | --csv) form=${COMP_WORDS[1]} ;;
  esac

  # The first word: a form, --help, --version, or the one file to report on.
  if ((COMP_CWORD == 1)) && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "--each --jsonl --csv --help --version" -- "$cur")
    return 0
  fi

  # After a form, its options, until "--" ends them or a name is given;
  # right after the form word, beside the files.
  if [[ -n $form ]] && ((COMP_CWORD == 2)) || [[ -n $form && $cur == -* ]]; then
    local i options_end=0
    for ((i = 2; i < COMP_CWORD; i++)); do
      case ${COMP_WORDS[i]} in
      --jobs) ((i++)) ;;
      -- | --from | --from0 | [!-]*) options_end=1 ;;
      esac
    done
    if ((!options_end)); then
      mapfile -t COMPREPLY < <(compgen -W "${_tavik_form_options[*]}" -- "$cur")
      [[ $cur == -* ]] && return 0
    fi
  fi

  # Elsewhere: folders, and the files of either format, any case.
  compopt -o filenames 2>/dev/null || true
  local name
  while IFS= read -r name; do
    if [[ -d $name ]]; then
      COMPREPLY+=("$name")
    else
      case ${name,,} in
      *.spr | *.ppr) COMPREPLY+=("$name") ;;
      esac
    fi
  done < <(compgen -f -- "$cur")
  return 0
}
complete -F _tavik tavik
