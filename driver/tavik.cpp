#include "driver/tavik.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/lines.h"
#include "driver/options.h"
#include "driver/progress.h"
#include "driver/render.h"
#include "driver/result.h"
#include "engine/ordered_examinations.h"
#include "output/console.h"
#include "sources/name_list.h"
#include "sources/source.h"
#include "sources/urls/url_source.h"
#include "sources/walk_source.h"
#include "system/host.h"

namespace tavik::driver {
namespace {

using engine::OrderedExaminations;

constexpr int kComplete = 0;
constexpr int kRefused = 1;
constexpr int kIncomplete = 2;
// The status of a run a user break ended.
constexpr int kBroken = 255;

enum class Form { Each, Jsonl, Csv };

Form FormOf(OptionId id) {
  switch (id) {
    case OptionId::Jsonl:
      return Form::Jsonl;
    case OptionId::Csv:
      return Form::Csv;
    default:
      return Form::Each;
  }
}

// The word of the first option of a place.
constexpr std::string_view WordOf(Place place) {
  for (const Option& option : kOptions) {
    if (option.place == place) return option.word;
  }
  return {};
}
// Ends the options of a form for many files: every word after it is a name.
constexpr std::string_view kEndOfOptions = WordOf(Place::EndOfOptions);

// The most examinations a run may have under way at once, and how many it
// has when not told: a cold archive on a local disk or network storage
// reaches the storage's pace at about 32, and more only costs threads.
constexpr unsigned kMostJobs = 256;
constexpr unsigned kDefaultJobs = 32;
// For a run that meets URLs: each request waits on a server's answer, which
// more at once does not slow, so the run goes wider (measured against a
// store answering after 20 ms: 128 at once took 1.9 s for 10,000 objects,
// 32 took 7.4 s; with no latency at all, more than 64 gained nothing).
constexpr unsigned kDefaultRemoteJobs = 128;
// A web server that is no object store gets fewer at once, unless --jobs
// says more: a listen backlog of 5, as plain servers keep, drops the
// connections that come at once beyond it, and each costs a second.
constexpr unsigned kDefaultJobsPerWebServer = 16;

// So many paths at hand at once are examined in bulk: fewer are over before
// threads would pay for their start.
constexpr std::size_t kPathsInBulk = 256;

// A form for many files as its words asked for it.
struct Request {
  Form form = Form::Each;
  unsigned jobs = kDefaultJobs;
  bool jobs_given = false;
  // A name that is a folder is walked.
  bool recursive = false;
  sources::TreeWalk::Options walk;
  // How URLs are read, with the file of authorities TLS peers are checked
  // against and where it was named (none for the system's own).
  sources::UrlSource::Settings urls;
  // Set when the names come from a list.
  const Option* list = nullptr;
  const char* list_name = nullptr;
  std::span<const char* const> names;
  // A word before the names that looks like an option and is none.
  std::string_view unknown_option;
};

bool ParseJobs(std::string_view text, unsigned& jobs) {
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return false;
    value = value * 10 + static_cast<unsigned>(digit - '0');
  }
  if (value < 1 || value > kMostJobs) return false;
  jobs = value;
  return true;
}

// A number of seconds, more than none: digits, perhaps with a fraction,
// taken to the millisecond above. At most 999,999,999 seconds.
bool ParseTimeout(std::string_view text, std::chrono::milliseconds& deadline) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() || whole.size() > 9 || (point != std::string_view::npos && fraction.empty())) return false;
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || !digits(fraction)) return false;
  std::int64_t ms = 0;
  for (const char digit : whole) ms = ms * 10 + (digit - '0');
  ms *= 1000;
  std::int64_t part = 0;
  for (std::size_t i = 0; i < 3; ++i) part = part * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  if (fraction.size() > 3 && fraction.find_first_not_of('0', 3) != std::string_view::npos) ++part;
  ms += part;
  if (ms <= 0) return false;
  deadline = std::chrono::milliseconds(ms);
  return true;
}

enum class Parsed { Taken, NotAnOption, Misuse };

// Takes the option at `at`, if it is one, and moves past it. An option
// given twice, or without the value it takes, is misuse.
Parsed ParseOption(std::span<const char* const> words, std::size_t& at, Request& request,
                   std::vector<const Option*>& given) {
  const Option* option = FindOption(words[at], Place::Option);
  if (option == nullptr) return Parsed::NotAnOption;
  if (std::find(given.begin(), given.end(), option) != given.end()) return Parsed::Misuse;
  given.push_back(option);
  ++at;
  std::string_view value;
  if (option->value != Value::None) {
    if (at >= words.size()) return Parsed::Misuse;
    value = words[at++];
  }
  switch (option->id) {
    case OptionId::Jobs:
      if (!ParseJobs(value, request.jobs)) return Parsed::Misuse;
      request.jobs_given = true;
      break;
    case OptionId::CaBundle:
      if (value.empty()) return Parsed::Misuse;
      request.urls.ca_bundle = value;
      request.urls.ca_bundle_source = option->word;
      break;
    case OptionId::Timeout:
      if (!ParseTimeout(value, request.urls.remote.deadline)) return Parsed::Misuse;
      break;
    case OptionId::Recursive:
      request.recursive = true;
      break;
    case OptionId::Follow:
      request.walk.follow = true;
      break;
    case OptionId::OneFileSystem:
      request.walk.one_file_system = true;
      break;
    case OptionId::NoSignRequest:
      request.urls.remote.sign = false;
      break;
    // Words of other places, which the search above never finds.
    case OptionId::Each:
    case OptionId::Jsonl:
    case OptionId::Csv:
    case OptionId::EndOfOptions:
    case OptionId::From:
    case OptionId::From0:
    case OptionId::Help:
    case OptionId::Version:
      return Parsed::Misuse;
  }
  return Parsed::Taken;
}

// The words after the form word: the options, in any order, then
// --from|--from0 LIST, or [--] NAME... . False for misuse.
bool ParseRequest(Form form, std::span<const char* const> words, Request& request) {
  request.form = form;
  std::size_t at = 0;
  std::vector<const Option*> given;
  while (at < words.size()) {
    const Parsed parsed = ParseOption(words, at, request, given);
    if (parsed == Parsed::Misuse) return false;
    if (parsed == Parsed::NotAnOption) break;
  }
  // A name that begins with `--` goes after `--`, so a word like that here
  // is an option mistyped, never a name: taken for one, it would be
  // reported missing and the run would do nothing of what was asked.
  if (at < words.size() && FindOption(words[at], Place::List) == nullptr && words[at] != kEndOfOptions &&
      std::string_view(words[at]).starts_with(kEndOfOptions)) {
    request.unknown_option = words[at];
    return false;
  }
  // An option that goes with another means nothing without it, as the
  // walk's own options without a walk.
  for (const Option* option : given) {
    if (!option->needs.empty() && std::find(given.begin(), given.end(), FindOption(option->needs)) == given.end()) {
      return false;
    }
  }
  if (at < words.size()) {
    if (const Option* list = FindOption(words[at], Place::List)) {
      // Exactly one list, and nothing after it.
      if (words.size() - at != 2) return false;
      request.list = list;
      request.list_name = words[at + 1];
      return true;
    }
    if (words[at] == kEndOfOptions) ++at;
  }
  request.names = words.subspan(at);
  return !request.names.empty();
}

// One line on standard error, for a failure of the run as a whole: standard
// output holds only lines or records.
void Complain(const Invocation& invocation, std::string_view what, std::string_view why) {
  std::string line = "tavik: ";
  line += ShownName(what);
  line += ": ";
  line += why;
  invocation.console.WriteErrorLine(line);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// How many letters must be put in, left out, changed or swapped with their
// neighbour to make one word of the other, case aside.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> two_before(b.size() + 1);
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> now(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) before[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    now[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = Lower(a[i - 1]) == Lower(b[j - 1]);
      now[j] = std::min({before[j] + 1, now[j - 1] + 1, before[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1])) {
        now[j] = std::min(now[j], two_before[j - 2] + 1);
      }
    }
    two_before.swap(before);
    before.swap(now);
  }
  return before[b.size()];
}

// Why a word before the names that begins with `--` was refused, with the
// option it was most likely meant to be, if one is near enough.
std::string NoSuchOption(std::string_view word) {
  // Longer than any option by far: a name, not a slip of the keys.
  constexpr std::size_t kLongestGuess = 64;
  std::string nearest;
  std::size_t best = kLongestGuess;
  if (word.size() <= kLongestGuess) {
    // `--jobs=4` is meant as `--jobs 4`.
    const std::string_view before_value = word.substr(0, word.find('='));
    for (const Option& known : kOptions) {
      // The first words choose what the run is; none of them follows a form.
      if (known.place != Place::Option && known.place != Place::List) continue;
      const std::string_view option = known.word;
      std::size_t distance = std::min(EditDistance(word, option), EditDistance(before_value, option));
      // A word cut short, as `--no-sign` for `--no-sign-request`.
      if (word.size() >= kEndOfOptions.size() + 3 && option.starts_with(word))
        distance = std::min<std::size_t>(distance, 1);
      // Near enough: one slip in a short word, one in three letters of a
      // longer one.
      const std::size_t near = std::max<std::size_t>(1, (option.size() - kEndOfOptions.size()) / 3);
      if (distance <= near && distance < best) {
        best = distance;
        nearest = std::string(option);
      }
    }
  }
  if (!nearest.empty()) return "no such option; did you mean " + nearest + "?";
  return "no such option; a name that begins with a dash goes after " + std::string(kEndOfOptions);
}

// Where a form for many files takes its names from: the words that follow
// it, or a list.
class Names {
 public:
  Names(const Invocation& invocation, std::span<const char* const> words)
      : invocation_(invocation), words_(words), list_(invocation.system) {}
  explicit Names(const Invocation& invocation) : invocation_(invocation), list_(invocation.system) {}

  bool Next(std::string_view& name) {
    if (from_list_) return list_.Next(name);
    if (next_ == words_.size()) return false;
    name = words_[next_++];
    return true;
  }

  // True when the names live as long as the run: the command line's words.
  bool Lasting() const { return !from_list_; }

  // Opens the list; false, with the reason said, when it does not open or
  // is the very file the output goes to.
  bool OpenList(const char* list, sources::NameEnd end) {
    from_list_ = true;
    list_name_ = list;
    if (!list_.Open(list, end)) {
      Complain(invocation_, list,
               "the list could not be opened: " + invocation_.system.host.ErrorText(list_.ErrorNumber()));
      return false;
    }
    // The run would read its own records as names, and never end: a file
    // on disk that is standard output, or the very pipe the output or the
    // messages go to.
    if (list_.IsStandardOutput() || sys::IsOwnStream(invocation_.system.host, list_.Identity())) {
      Complain(invocation_, list, "input file is output file");
      return false;
    }
    return true;
  }

  // `show` runs before the list is read when its writer may keep it waiting.
  void BeforeWaiting(std::function<bool()> show) { list_.BeforeWaiting(std::move(show)); }

  // The identity of the list, for a name that would open the list itself;
  // none for names on the command line.
  const sys::FileIdentity* ListIdentity() const { return from_list_ ? &list_.Identity() : nullptr; }

  // Lets go of the list, if any; true when every name was read, and said
  // why not otherwise.
  bool Finish() {
    if (!from_list_) return true;
    from_list_ = false;
    const sources::ListFailure failure = list_.Failure();
    const int error = list_.ErrorNumber();
    list_.Close();
    switch (failure) {
      case sources::ListFailure::None:
        return true;
      case sources::ListFailure::Open:
      case sources::ListFailure::Read:
        Complain(invocation_, list_name_,
                 "the list could not be read to its end: " + invocation_.system.host.ErrorText(error));
        break;
      case sources::ListFailure::NameTooLong:
        Complain(invocation_, list_name_,
                 "a name is longer than " + Grouped(sources::NameList::kLongestName) +
                     " bytes, longer than any the system takes: this is not a list of names");
        break;
      case sources::ListFailure::HalfCharacter:
        Complain(invocation_, list_name_, "the list ends in half a UTF-16 character");
        break;
    }
    return false;
  }

 private:
  const Invocation& invocation_;
  std::span<const char* const> words_;
  std::size_t next_ = 0;
  bool from_list_ = false;
  const char* list_name_ = "";
  sources::NameList list_;
};

// Every source a run's names may go to, in the order each name is offered
// to them: the one place where a name's source is chosen. A name no other
// source takes is a path.
class Sources {
 public:
  Sources(const sys::System& system, const Request& request)
      : urls(system, request.urls), walks_(system, request.walk) {
    order_ = {&urls};
    if (request.recursive) order_.push_back(&walks_);
    order_.push_back(&paths_);
  }

  sources::Yielded Yield(std::string_view name, bool lasting, const sources::EntrySink& sink) {
    return sources::YieldFrom(order_, name, lasting, sink);
  }

  sources::UrlSource urls;

 private:
  sources::WalkSource walks_;
  sources::PathSource paths_;
  std::vector<sources::Source*> order_;
};

void ShowFile(output::Console& console, Form form, LinePrefix& prefix, std::string_view name,
              const FileResult& result) {
  switch (form) {
    case Form::Each:
      prefix.Name(name);
      WriteTextLines(console, result, prefix);
      break;
    case Form::Jsonl:
      WriteJsonRecord(console, name, result);
      break;
    case Form::Csv:
      WriteCsvRecord(console, name, result);
      break;
  }
  // A file's lines leave together.
  console.EndGroup();
}

int ReportManyFiles(const Invocation& invocation, const Request& request, Names& names) {
  output::Console& console = invocation.console;
  const sys::System& system = invocation.system;
  console.SetStatusIfOutputLost(kIncomplete);
  if (request.form == Form::Csv) {
    WriteCsvHeader(console);
    console.EndGroup();
  }
  bool all_complete = true;
  // Set when a name turned out to be the list itself: the run ends there.
  bool swallowed = false;
  LinePrefix prefix;
  Progress progress(console, console.SomeoneWatchesStandardError());
  const sys::FileIdentity* const list = names.ListIdentity();
  Sources sources(system, request);
  // Output held leaves before the run waits in line on a pipe's writer.
  const std::function<void()> flush = [&console] { console.WriteHeldGroups(); };
  OrderedExaminations::Hooks hooks;
  // The pool's threads hold the examination for as long as they run, which
  // after a break may be longer than the run: it keeps its own copy of
  // what it compares names with.
  std::optional<sys::FileIdentity> list_copy;
  if (list != nullptr) list_copy = *list;
  hooks.examine = [&system, list_copy, &flush](std::string_view name, const sources::Reach& reach, bool may_wait,
                                               bool in_line) {
    sources::ExamineOptions options;
    options.list = list_copy ? &*list_copy : nullptr;
    options.may_wait = may_wait;
    options.before_waiting = in_line ? &flush : nullptr;
    return sources::Examine(system, name, reach, options);
  };
  // A URL waits on its server with no thread held: its request is made,
  // and its answer finishes it.
  hooks.start = [&system](std::string_view name, const sources::Reach& reach,
                          std::function<void(const FileResult&)> finish) {
    return sources::StartExamining(system, name, reach, std::move(finish));
  };
  hooks.should_end = [&system] { return system.breaks.Arrived(); };
  hooks.before_waiting = flush;
  // Why URLs could not be read, which no record holds: each cause of each
  // server once, as its first record is shown.
  const auto say_causes = [&] {
    for (const sources::RemoteCause& cause : sources.urls.TakeCauses()) {
      console.EraseStatusLine();
      Complain(invocation, cause.where, cause.why);
    }
  };
  std::string shown;
  hooks.show = [&](std::string_view name, const sources::Reach& reach, const FileResult& result) {
    if (result.is_list) {
      // Reading it would swallow the rest of the list.
      swallowed = true;
      Complain(invocation, name, "is the list of names itself, so it is not read as a file; the run ends here");
      return false;
    }
    ShowFile(console, request.form, prefix, sources::NameToShow(name, reach, shown), result);
    if (result.outcome != Outcome::Ok) all_complete = false;
    if (result.outcome == Outcome::Missing && result.reason == core::FailureReason::Network) say_causes();
    progress.Count(result.outcome);
    // Once output fails nothing more can be reported, so no further file
    // is opened.
    return !console.OutputFailed();
  };
  OrderedExaminations examinations(system.host, request.jobs, std::move(hooks));
  // What is finished leaves before the list's writer may keep the run
  // waiting; what is still under way goes on meanwhile.
  names.BeforeWaiting([&examinations, &console] {
    const bool under_way = examinations.ShowFinished();
    console.WriteHeldGroups();
    return under_way;
  });
  // Output may fail as a record is shown, or as what was held leaves before
  // the list is read on: either way no further file is opened.
  const auto going = [&] { return !swallowed && !examinations.Ended() && !console.OutputFailed(); };
  // What the engine is told of each kind of entry: a walk's names are at
  // hand in bulk, and so are many paths from a list on disk (not from a
  // pipe, whose names may trickle), so the processors can share them at
  // little cost, even when no file waits; a URL waits on a server, which
  // more at once does not slow. The words of a command line are examined
  // one after another until files wait, as the shell's loops and `xargs`
  // batches that give them count on: at the least processor time.
  bool spread = false;
  bool urls_met = false;
  std::size_t paths = 0;
  const bool paths_in_bulk = list != nullptr && list->regular;
  const sources::EntrySink sink = [&](const sources::Entry& entry) {
    if (!spread && (entry.reach.via == sources::Reach::Via::InFolder ||
                    (entry.reach.via == sources::Reach::Via::Path && paths_in_bulk && ++paths == kPathsInBulk))) {
      spread = true;
      examinations.SpreadOverProcessors(system.host.Processors());
    }
    if (entry.reach.via == sources::Reach::Via::Url && !urls_met) {
      urls_met = true;
      if (!request.jobs_given) examinations.AllowJobs(kDefaultRemoteJobs);
    }
    if (entry.known != nullptr) {
      examinations.AddKnown(entry.name, *entry.known, entry.reach);
    } else {
      examinations.Add(entry.name, entry.lasting, entry.reach);
    }
    return going();
  };
  // Set when a source cannot go on as asked: the run ends there.
  bool source_failed = false;
  std::string_view name;
  while (going() && names.Next(name) && !console.OutputFailed()) {
    const sources::Yielded yielded = sources.Yield(name, names.Lasting(), sink);
    if (yielded.outcome == sources::Yielded::Outcome::Failed) {
      Complain(invocation, yielded.shown_name, yielded.why);
      source_failed = true;
      break;
    }
  }
  if (console.OutputFailed()) examinations.Stop();
  examinations.ShowAll();
  // A break ends the run here, with the lines of every file shown whole and
  // nothing said of what the break cut short.
  if (system.breaks.Arrived()) return kBroken;
  say_causes();
  const bool every_name = names.Finish();
  // Written now, not at the end, so that a failure is known while it can
  // still be said.
  console.WriteHeldGroups();
  if (system.breaks.Arrived()) return kBroken;
  if (console.OutputFailed()) {
    // No tally: the files it would count as reported did not reach anyone.
    progress.Erase();
    Complain(invocation, "standard output",
             console.OutputCameShort()
                 ? "the output came up short (a full disk or a file-size limit): it is incomplete"
                 : "the output could not be written (" + system.host.ErrorText(console.OutputErrorNumber()) +
                       "): it is incomplete");
    return kIncomplete;
  }
  progress.Finish();
  if (!every_name || swallowed || source_failed) return kIncomplete;
  return all_complete ? kComplete : kRefused;
}

// The usage screen on standard error, for a form for many files that was
// given the wrong words: standard output holds only lines or records.
int Misuse(const Invocation& invocation) {
  for (const std::string& line : UsageLines()) invocation.console.WriteErrorLine(line);
  return kIncomplete;
}

int ReportForm(const Invocation& invocation, Form form, std::span<const char* const> words) {
  Request request;
  if (!ParseRequest(form, words, request)) {
    if (request.unknown_option.empty()) return Misuse(invocation);
    Complain(invocation, request.unknown_option, NoSuchOption(request.unknown_option));
    return kIncomplete;
  }
  request.urls.remote.most_in_flight = request.jobs_given ? request.jobs : kDefaultRemoteJobs;
  request.urls.remote.most_per_host = request.jobs_given ? request.jobs : kDefaultJobsPerWebServer;
  request.urls.lists = true;
  request.urls.recursive = request.recursive;
  // A list opened in the place of a closed standard output would receive
  // the records.
  invocation.system.host.KeepClosedStreamsClosed();
  if (request.list != nullptr) {
    Names names(invocation);
    // A list that does not open leaves every file unreported.
    const sources::NameEnd end = request.list->id == OptionId::From0 ? sources::NameEnd::Nul : sources::NameEnd::Line;
    if (!names.OpenList(request.list_name, end)) return kIncomplete;
    return ReportManyFiles(invocation, request, names);
  }
  Names names(invocation, request.names);
  return ReportManyFiles(invocation, request, names);
}

int ReportOneFile(const Invocation& invocation, const char* name) {
  const std::string_view given(name, std::strlen(name));
  Sources sources(invocation.system, Request());
  std::optional<sources::Entry> entry;
  const sources::Yielded yielded = sources.Yield(given, true, [&entry](const sources::Entry& yielded_entry) {
    entry = yielded_entry;
    return false;
  });
  // This form says everything on standard output.
  const auto say = [&](std::string_view shown_name, std::string_view what) {
    WriteLine(invocation.console, "tavik: " + ShownName(shown_name) + ": " + std::string(what));
  };
  if (yielded.outcome == sources::Yielded::Outcome::Failed) {
    say(yielded.shown_name, yielded.why);
    return kIncomplete;
  }
  sources::RemoteCause cause;
  sources::ExamineOptions options;
  options.cause = &cause;
  const FileResult result = sources::Examine(invocation.system, entry->name, entry->reach, options);
  // What a break cut short is never shown.
  if (invocation.system.breaks.Arrived()) return kBroken;
  WriteTextLines(invocation.console, result);
  // After the report's own line, as for any file that is missing, why,
  // which no record holds.
  if (!cause.why.empty()) {
    std::string shown;
    say(sources::NameToShow(entry->name, entry->reach, shown), cause.why);
    return kRefused;
  }
  return result.outcome == Outcome::Ok ? kComplete : kRefused;
}

}  // namespace

std::vector<std::string> UsageLines() {
  const std::string title = "Tavik V" TAVIK_VERSION;
  std::vector<std::string> lines = {title, "Copyright (C) 2026 the Tavik authors.",
                                    "",    "Purpose: Displays information from Pelorin Spr/Ppr files.",
                                    "",    "Tavik <Input_File>"};
  // The words of one place, as alternatives, and the value the last takes.
  const auto alternatives = [](Place place) {
    std::string all;
    std::string_view value;
    for (const Option& option : kOptions) {
      if (option.place != place) continue;
      if (!all.empty()) all += '|';
      all += option.word;
      value = option.value_name;
    }
    return value.empty() ? all : all + " <" + std::string(value) + ">";
  };
  const std::string options = " [<Options>]";
  for (const Option& form : kOptions) {
    if (form.place != Place::Form) continue;
    lines.push_back("Tavik " + std::string(form.word) + options + " [" + std::string(kEndOfOptions) +
                    "] <Input_File>...");
  }
  lines.push_back("Tavik " + alternatives(Place::Form) + options + " " + alternatives(Place::List));
  lines.push_back("Tavik " + alternatives(Place::Alone));
  lines.emplace_back();
  // Each option in brackets, with those that go only with it inside its
  // own, as many to a line as fit in the width of the lines above, each
  // line after the first lined up under the first option.
  constexpr std::size_t kWidth = 70;
  const auto bracketed = [](const Option& option) {
    std::string shown = "[";
    shown += option.word;
    if (option.value != Value::None) {
      shown += " <";
      shown += option.value_name;
      shown += '>';
    }
    return shown;
  };
  const std::string lead = "Options: ";
  std::string line = lead;
  for (const Option& option : kOptions) {
    if (option.place != Place::Option || !option.needs.empty()) continue;
    std::string shown = bracketed(option);
    for (const Option& with : kOptions) {
      if (with.needs == option.word) shown += " " + bracketed(with) + "]";
    }
    shown += "]";
    if (line.size() > lead.size() && line.size() + 1 + shown.size() > kWidth) {
      lines.push_back(line);
      line = std::string(lead.size(), ' ');
    } else if (line.size() > lead.size()) {
      line += ' ';
    }
    line += shown;
  }
  lines.push_back(line);
  lines.emplace_back();
  return lines;
}

void ShowUsage(output::Console& console) {
  for (const std::string& line : UsageLines()) WriteLine(console, line);
}

int TavikMain(const Invocation& invocation, std::span<const char* const> arguments) {
  if (arguments.empty()) {
    ShowUsage(invocation.console);
    return kRefused;
  }
  const Option* first = FindOption(arguments.front());
  if (first != nullptr && first->place == Place::Alone && arguments.size() == 1) {
    if (first->id == OptionId::Version) {
      WriteLine(invocation.console, "Tavik V" TAVIK_VERSION);
    } else {
      ShowUsage(invocation.console);
    }
    return kComplete;
  }
  if (first != nullptr && first->place == Place::Form)
    return ReportForm(invocation, FormOf(first->id), arguments.subspan(1));
  // Further words are ignored.
  return ReportOneFile(invocation, arguments.front());
}

}  // namespace tavik::driver
