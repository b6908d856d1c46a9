// Made when tavik is built, run by the build and its tests, and never
// installed: the table of options (driver/options.h) in the forms other
// tools read it in.
//
//   option_table completion FILE   writes the completion for bash to FILE
//   option_table manual            lists, one a line, the entries the manual
//                                  page's OPTIONS section must hold: each
//                                  word, and the name of its value if any
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "driver/options.h"

namespace tavik::driver {
namespace {

// The words of the options that `take` takes, each after the last with
// `between`: " " for the items of an array, " | " for the alternatives of a
// case pattern. The table's words are dashes, letters and digits alone,
// which both hold as they are.
std::string Joined(const std::function<bool(const Option&)>& take, std::string_view between) {
  std::string words;
  for (const Option& option : kOptions) {
    if (!take(option)) continue;
    if (!words.empty()) words += between;
    words += option.word;
  }
  return words;
}
std::string Words(const std::function<bool(const Option&)>& take) { return Joined(take, " "); }
// Empty when no option is taken: the caller leaves the case out.
std::string Pattern(const std::function<bool(const Option&)>& take) { return Joined(take, " | "); }

bool AfterAForm(const Option& option) {
  return option.place == Place::Option || option.place == Place::EndOfOptions || option.place == Place::List;
}

// The parts of the completion that hold no word of the table.
constexpr std::string_view kUnquote = R"(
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
)";

constexpr std::string_view kNames = R"(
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
)";

std::string Completion() {
  std::string script =
      "# bash completion for tavik                                  -*- shell-script -*-\n"
      "\n"
      "# Made from the program's table of options when the program is built.\n"
      "\n"
      "# The first words: the forms for many files, and the words that stand\n"
      "# alone.\n";
  script += "_tavik_forms=(" + Words([](const Option& o) { return o.place == Place::Form; }) + ")\n";
  script += "_tavik_first_words=(\"${_tavik_forms[@]}\" " +
            Words([](const Option& o) { return o.place == Place::Alone; }) + ")\n";
  script += "# The words a form takes before its names, the options each at most once.\n";
  script += "_tavik_form_options=(" + Words(AfterAForm) + ")\n";
  script += "\n# The word an option goes only with, into REPLY; none for the others.\n";
  script += "_tavik_needs() {\n  case $1 in\n";
  for (const Option& needed : kOptions) {
    const std::string pattern = Pattern([&](const Option& o) { return o.needs == needed.word; });
    if (!pattern.empty()) script += "  " + pattern + ") REPLY=" + std::string(needed.word) + " ;;\n";
  }
  script += "  *) REPLY=\"\" ;;\n  esac\n}\n";
  script += kUnquote;
  script +=
      "\n"
      "_tavik() {\n"
      "  local cur prev REPLY\n"
      "  cur=${COMP_WORDS[COMP_CWORD]}\n"
      "  prev=\"\"\n"
      "  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
      "  COMPREPLY=()\n"
      "\n"
      "  if ((COMP_CWORD > 1)); then\n"
      "    case $prev in\n";
  const std::string files = Pattern([](const Option& o) { return o.value == Value::File; });
  if (!files.empty()) {
    script +=
        "    # A file an option takes may be any file, whatever it is called.\n"
        "    " +
        files +
        ")\n"
        "      compopt -o filenames 2>/dev/null || true\n"
        "      local names=()\n"
        "      _tavik_files \"$cur\"\n"
        "      COMPREPLY=(${names[@]+\"${names[@]}\"})\n"
        "      return 0\n"
        "      ;;\n";
  }
  const std::string typed =
      Pattern([](const Option& o) { return o.value == Value::Number || o.value == Value::Seconds; });
  if (!typed.empty()) {
    script +=
        "    # A number, or a number of seconds, is for the user to type.\n"
        "    " +
        typed + ") return 0 ;;\n";
  }
  script +=
      "    esac\n"
      "  fi\n"
      "\n"
      "  local form=\"\"\n"
      "  [[ \" ${_tavik_forms[*]} \" == *\" ${COMP_WORDS[1]-} \"* ]] && form=${COMP_WORDS[1]}\n"
      "\n"
      "  # The first word: a form, a word that stands alone, or the one file to\n"
      "  # report on.\n"
      "  if ((COMP_CWORD == 1)) && [[ $cur == -* ]]; then\n"
      "    mapfile -t COMPREPLY < <(compgen -W \"${_tavik_first_words[*]}\" -- \"$cur\")\n"
      "    return 0\n"
      "  fi\n"
      "\n"
      "  # After a form, its options, until the names begin; right after the form\n"
      "  # word, beside the files.\n"
      "  if [[ -n $form ]] && ((COMP_CWORD == 2)) || [[ -n $form && $cur == -* ]]; then\n"
      "    local i word options_end=0 given=\" \" offered=()\n"
      "    for ((i = 2; i < COMP_CWORD; i++)); do\n"
      "      given+=\"${COMP_WORDS[i]} \"\n"
      "      case ${COMP_WORDS[i]} in\n";
  const std::string valued =
      Pattern([](const Option& o) { return o.place == Place::Option && o.value != Value::None; });
  if (!valued.empty()) script += "      " + valued + ") ((i++)) ;;\n";
  script += "      " +
            Pattern([](const Option& o) { return o.place == Place::EndOfOptions || o.place == Place::List; }) +
            " | [!-]*) options_end=1 ;;\n";
  script +=
      "      esac\n"
      "    done\n"
      "    if ((!options_end)); then\n"
      "      for word in \"${_tavik_form_options[@]}\"; do\n"
      "        # Each option once, and one that goes with another only after it.\n"
      "        [[ $given == *\" $word \"* ]] && continue\n"
      "        _tavik_needs \"$word\"\n"
      "        [[ -n $REPLY && $given != *\" $REPLY \"* ]] && continue\n"
      "        offered+=(\"$word\")\n"
      "      done\n"
      "      mapfile -t COMPREPLY < <(compgen -W \"${offered[*]}\" -- \"$cur\")\n"
      "      [[ $cur == -* ]] && return 0\n"
      "    fi\n"
      "  fi\n";
  script += kNames;
  return script;
}

// Each entry of the manual page's OPTIONS section, as "WORD" or "WORD VALUE".
std::string ManualEntries() {
  std::string entries;
  for (const Option& option : kOptions) {
    entries += option.word;
    if (option.value != Value::None) {
      entries += ' ';
      entries += option.value_name;
    }
    entries += '\n';
  }
  return entries;
}

bool Write(std::FILE* file, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

int Main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (argc == 3 && what == "completion") {
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) {
      std::perror(argv[2]);
      return 1;
    }
    const bool written = Write(file, Completion());
    if (std::fclose(file) != 0 || !written) {
      // Nothing is removed: the path may be anything the caller named, and
      // the build itself makes again what a failed command left (make's
      // .DELETE_ON_ERROR, ninja's log of what succeeded).
      std::perror(argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc == 2 && what == "manual") {
    if (!Write(stdout, ManualEntries()) || std::fflush(stdout) != 0) {
      std::perror("standard output");
      return 1;
    }
    return 0;
  }
  (void)std::fputs("usage: option_table completion FILE | option_table manual\n", stderr);
  return 2;
}

}  // namespace
}  // namespace tavik::driver

int main(int argc, char** argv) { return tavik::driver::Main(argc, argv); }
