#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace tavik::driver {

// The words of the command line, once. The dispatch, the usage screen and
// the shell's completion (made from this table when the program is built)
// all read them here, and a test holds the manual page's list of options to
// it, so that a word added here is added everywhere it is shown.

enum class OptionId {
  Each,
  Jsonl,
  Csv,
  Jobs,
  Recursive,
  Follow,
  OneFileSystem,
  NoSignRequest,
  CaBundle,
  Timeout,
  EndOfOptions,
  From,
  From0,
  Help,
  Version,
};

// Where a word is an option; anywhere else it names a file.
enum class Place {
  // The first word, choosing a form for many files.
  Form,
  // After a form word, before the names, in any order, each at most once.
  Option,
  // After a form's options: every word after it is a name.
  EndOfOptions,
  // After a form's options, in the place of the names: the one word after
  // it is a list of names, and nothing may follow.
  List,
  // The only word.
  Alone,
};

// What the word after an option is, so that the completion offers what
// fits there: nothing for what the user types, any file for a file.
enum class Value { None, Number, Seconds, File };

struct Option {
  OptionId id;
  std::string_view word;
  Place place;
  Value value = Value::None;
  // The value's name as the usage screen shows it, between angle brackets,
  // and the manual page in italics.
  std::string_view value_name = {};
  // The word of the option this one goes only with, if any.
  std::string_view needs = {};
};

// In the order the usage screen and the manual page name them. An option
// that needs another follows it.
inline constexpr Option kOptions[] = {
    {OptionId::Each, "--each", Place::Form},
    {OptionId::Jsonl, "--jsonl", Place::Form},
    {OptionId::Csv, "--csv", Place::Form},
    {OptionId::Jobs, "--jobs", Place::Option, Value::Number, "N"},
    {OptionId::Recursive, "--recursive", Place::Option},
    {OptionId::Follow, "--follow", Place::Option, Value::None, {}, "--recursive"},
    {OptionId::OneFileSystem, "--one-file-system", Place::Option, Value::None, {}, "--recursive"},
    {OptionId::NoSignRequest, "--no-sign-request", Place::Option},
    {OptionId::CaBundle, "--ca-bundle", Place::Option, Value::File, "File"},
    {OptionId::Timeout, "--timeout", Place::Option, Value::Seconds, "Seconds"},
    {OptionId::EndOfOptions, "--", Place::EndOfOptions},
    {OptionId::From, "--from", Place::List, Value::File, "List_File"},
    {OptionId::From0, "--from0", Place::List, Value::File, "List_File"},
    {OptionId::Help, "--help", Place::Alone},
    {OptionId::Version, "--version", Place::Alone},
};

// The option a word is, in any place; none for any other word.
constexpr const Option* FindOption(std::string_view word) {
  for (const Option& option : kOptions) {
    if (option.word == word) return &option;
  }
  return nullptr;
}

// The option a word is in one place; none for any other word.
constexpr const Option* FindOption(std::string_view word, Place place) {
  const Option* option = FindOption(word);
  return option != nullptr && option->place == place ? option : nullptr;
}

// What the table must hold for the usage screen and the completion to say
// it truly: each word once, a value's name exactly where there is a value,
// one value's name for all lists (the usage screen shows it once), an
// option that needs another after that other, and one end of options.
constexpr bool TableHolds() {
  std::size_t ends = 0;
  std::string_view list_value;
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const Option& option = kOptions[i];
    if ((option.value == Value::None) != option.value_name.empty()) return false;
    // Dashes, small letters and digits alone: a word a shell's pattern
    // holds as it is, and that no name needs quoting to be told from.
    if (!option.word.starts_with("--")) return false;
    for (const char c : option.word) {
      if (!(c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    for (std::size_t j = i + 1; j < std::size(kOptions); ++j) {
      if (kOptions[j].word == option.word) return false;
    }
    if (option.place == Place::EndOfOptions && (++ends > 1 || option.value != Value::None)) return false;
    if (option.place == Place::List) {
      if (option.value == Value::None || (!list_value.empty() && option.value_name != list_value)) return false;
      list_value = option.value_name;
    }
    // Found by its place in the table, not by pointer: a sanitizer's
    // checks of pointers leave no constant to compare.
    if (!option.needs.empty()) {
      bool after_it = false;
      for (std::size_t j = 0; j < i; ++j) {
        const Option& needed = kOptions[j];
        if (needed.word == option.needs) after_it = needed.place == Place::Option && needed.needs.empty();
      }
      if (option.place != Place::Option || !after_it) return false;
    }
  }
  return ends == 1 && !list_value.empty();
}
static_assert(TableHolds());

}  // namespace tavik::driver
