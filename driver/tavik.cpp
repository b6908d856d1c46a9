#include "driver/tavik.h"

#include <cstring>
#include <string>
#include <string_view>

#include "driver/lines.h"
#include "driver/render.h"
#include "driver/result.h"
#include "fileio/console.h"
#include "fileio/name_list.h"

namespace tavik::driver {
namespace {

constexpr int kComplete = 0;
constexpr int kRefused = 1;
constexpr int kIncomplete = 2;

enum class Form { Each, Jsonl, Csv };

// Every option word, once: the dispatch and the usage screen both read them
// here, in the order the usage screen names them.
struct FormWord {
  std::string_view word;
  Form form;
};
constexpr FormWord kFormWords[] = {{"--each", Form::Each}, {"--jsonl", Form::Jsonl}, {"--csv", Form::Csv}};
struct ListWord {
  std::string_view word;
  fileio::NameEnd end;
};
constexpr ListWord kListWords[] = {{"--from", fileio::NameEnd::Line}, {"--from0", fileio::NameEnd::Nul}};
constexpr std::string_view kHelpWord = "--help";
constexpr std::string_view kVersionWord = "--version";

template <typename Word, std::size_t count>
const Word* Find(const Word (&words)[count], std::string_view word) {
  for (const Word& candidate : words) {
    if (candidate.word == word) return &candidate;
  }
  return nullptr;
}

// The table's words for one place on the usage screen, as alternatives.
template <typename Word, std::size_t count>
std::string Alternatives(const Word (&words)[count]) {
  std::string all;
  for (const Word& word : words) {
    if (!all.empty()) all += '|';
    all += word.word;
  }
  return all;
}

// Where a form for many files takes its names from: the words that follow
// it, or a list.
class Names {
 public:
  explicit Names(std::span<const char* const> words) : words_(words) {}
  Names() = default;

  bool Next(std::string_view& name) {
    if (from_list_) return list_.Next(name);
    if (next_ == words_.size()) return false;
    name = words_[next_++];
    return true;
  }

  bool OpenList(const char* list, fileio::NameEnd end) {
    from_list_ = true;
    return list_.Open(list, end);
  }

  // Lets go of the list, if any; true when every name was read.
  bool Finish() {
    if (!from_list_) return true;
    from_list_ = false;
    const bool whole = !list_.Failed();
    list_.Close();
    return whole;
  }

 private:
  std::span<const char* const> words_;
  std::size_t next_ = 0;
  bool from_list_ = false;
  fileio::NameList list_;
};

void ShowFile(Form form, std::string_view name, const FileResult& result) {
  switch (form) {
    case Form::Each:
      SetLinePrefix(name);
      WriteTextLines(result);
      ClearLinePrefix();
      break;
    case Form::Jsonl:
      WriteJsonRecord(name, result);
      break;
    case Form::Csv:
      WriteCsvRecord(name, result);
      break;
  }
  // A file's lines leave together.
  fileio::EndGroup();
}

int RunMany(Form form, Names& names) {
  fileio::SetStatusIfOutputLost(kIncomplete);
  if (form == Form::Csv) {
    WriteCsvHeader();
    fileio::EndGroup();
  }
  bool all_complete = true;
  std::string_view name;
  // Once output fails nothing more can be reported, so no further file is
  // touched.
  while (!fileio::OutputFailed() && names.Next(name)) {
    const FileResult result = ExamineFile(name);
    ShowFile(form, name, result);
    if (result.outcome != Outcome::Ok) all_complete = false;
  }
  const bool every_name = names.Finish();
  if (fileio::OutputFailed() || !every_name) return kIncomplete;
  return all_complete ? kComplete : kRefused;
}

int RunForm(Form form, std::span<const char* const> words) {
  if (words.empty()) {
    ShowUsage();
    return kRefused;
  }
  if (const ListWord* list = Find(kListWords, words.front())) {
    if (words.size() != 2) {
      ShowUsage();
      return kRefused;
    }
    Names names;
    // A list that does not open leaves every file unreported.
    if (!names.OpenList(words[1], list->end)) return kIncomplete;
    return RunMany(form, names);
  }
  Names names(words);
  return RunMany(form, names);
}

int RunOne(const char* name) {
  const FileResult result = ExamineFile(std::string_view(name, std::strlen(name)));
  WriteTextLines(result);
  return result.outcome == Outcome::Ok ? kComplete : kRefused;
}

}  // namespace

void ShowUsage() {
  WriteLine("Tavik V" TAVIK_VERSION);
  WriteLine("Copyright (C) 2026 the Tavik authors.");
  WriteLine("");
  WriteLine("Purpose: Displays information from Pelorin Spr/Ppr files.");
  WriteLine("");
  WriteLine("Tavik <Input_File>");
  for (const FormWord& form : kFormWords) WriteLine("Tavik " + std::string(form.word) + " <Input_File>...");
  WriteLine("Tavik " + Alternatives(kFormWords) + " " + Alternatives(kListWords) + " <List_File>");
  WriteLine("Tavik " + std::string(kHelpWord) + "|" + std::string(kVersionWord));
  WriteLine("");
}

int RunTavik(std::span<const char* const> arguments) {
  if (arguments.empty()) {
    ShowUsage();
    return kRefused;
  }
  const std::string_view first = arguments.front();
  if (arguments.size() == 1 && first == kHelpWord) {
    ShowUsage();
    return kComplete;
  }
  if (arguments.size() == 1 && first == kVersionWord) {
    WriteLine("Tavik V" TAVIK_VERSION);
    return kComplete;
  }
  if (const FormWord* form = Find(kFormWords, first)) return RunForm(form->form, arguments.subspan(1));
  // Further words are ignored.
  return RunOne(arguments.front());
}

}  // namespace tavik::driver
