// The library's calls are the program's own code, reached through C: the
// result of one file is worked out by the core exactly as a run works it
// out, the file layer examines a path as a run does, and the records are
// the core's.
#include "lib/tavik.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/records.h"
#include "core/result.h"
#include "engine/ordered_examinations.h"
#include "sources/examination.h"
#include "sources/source.h"
#include "sources/urls/remote_names.h"
#include "system/host.h"
#include "system/process.h"

namespace {

using tavik::core::FailureReason;
using tavik::core::FileResult;
using tavik::core::InvalidReason;
using tavik::core::Outcome;

constexpr FailureReason kEveryFailure[] = {FailureReason::NotFound,      FailureReason::PermissionDenied,
                                           FailureReason::IsADirectory,  FailureReason::NameTooLong,
                                           FailureReason::LinkLoop,      FailureReason::BadName,
                                           FailureReason::Busy,          FailureReason::OwnOutput,
                                           FailureReason::LinkToFolder,  FailureReason::OtherFileSystem,
                                           FailureReason::WalkedAlready, FailureReason::Moved,
                                           FailureReason::FolderLoop,    FailureReason::Network,
                                           FailureReason::Other};
constexpr InvalidReason kEveryInvalid[] = {InvalidReason::NoTag, InvalidReason::Empty, InvalidReason::NotAFile};

// The result as the records show it: each field known exactly where a
// record's field is not null (the tags and words are literals, so the
// pointers stay valid).
tavik_result ToC(const FileResult& result) {
  const tavik::core::ShownFields shown = tavik::core::Shown(result);
  tavik_result c{};
  switch (result.outcome) {
    case Outcome::Ok:
      c.status = TAVIK_OK;
      break;
    case Outcome::Missing:
      c.status = TAVIK_MISSING;
      break;
    case Outcome::Invalid:
      c.status = TAVIK_INVALID;
      break;
    case Outcome::Error:
      c.status = TAVIK_ERROR;
      break;
  }
  if (shown.reason) c.reason = shown.reason->data();
  if (shown.format) c.format = shown.format->data();
  c.values_known = shown.width ? 1 : 0;
  c.runs_known = shown.runs ? 1 : 0;
  c.runs = shown.runs.value_or(0);
  c.width = static_cast<std::uint32_t>(shown.width.value_or(0));
  c.height = static_cast<std::uint32_t>(shown.height.value_or(0));
  c.colors = static_cast<std::uint32_t>(shown.colors.value_or(0));
  c.error = static_cast<std::uint32_t>(shown.error.value_or(0));
  c.size_known = shown.size ? 1 : 0;
  c.size = shown.size.value_or(0);
  return c;
}

bool Same(const char* a, std::string_view b) { return a != nullptr && std::string_view(a) == b; }

// A result a caller may have filled in itself, back as the core's.
FileResult FromC(const tavik_result& c) {
  FileResult result;
  switch (c.status) {
    case TAVIK_OK:
      result.outcome = Outcome::Ok;
      break;
    case TAVIK_INVALID:
      result.outcome = Outcome::Invalid;
      for (const InvalidReason reason : kEveryInvalid) {
        if (Same(c.reason, tavik::core::InvalidWord(reason))) result.invalid = reason;
      }
      break;
    case TAVIK_ERROR:
      result.outcome = Outcome::Error;
      break;
    default:
      result.outcome = Outcome::Missing;
      for (const FailureReason reason : kEveryFailure) {
        if (Same(c.reason, tavik::core::ReasonWord(reason))) result.reason = reason;
      }
      break;
  }
  if (c.format != nullptr) result.format = tavik::formats::KindOfTag(c.format);
  result.values_shown = c.values_known != 0;
  result.runs_known = c.runs_known != 0;
  result.runs = c.runs;
  result.values.width = static_cast<std::uint16_t>(c.width);
  result.values.height = static_cast<std::uint16_t>(c.height);
  result.values.colors = static_cast<std::uint16_t>(c.colors);
  result.error = static_cast<std::uint16_t>(c.error);
  result.size_known = c.size_known != 0;
  result.size = c.size;
  return result;
}

// What a refused call leaves in a caller's result: never "ok", so that a
// caller who does not look at the return cannot record what was not read.
int Refuse(tavik_result* result, int refusal) {
  if (result != nullptr) {
    *result = tavik_result{};
    result->status = TAVIK_MISSING;
    result->reason = tavik::core::ReasonWord(FailureReason::Other).data();
  }
  return refusal;
}

int RefuseAll(tavik_result* results, size_t count, int refusal) {
  if (results != nullptr) {
    for (size_t i = 0; i < count; ++i) Refuse(&results[i], refusal);
  }
  return refusal;
}

size_t CopyOut(const std::string& record, char* buffer, size_t buffer_size) {
  if (buffer != nullptr && buffer_size > 0) {
    const size_t count = std::min(record.size(), buffer_size - 1);
    std::memcpy(buffer, record.data(), count);
    buffer[count] = '\0';
  }
  return record.size();
}

}  // namespace

extern "C" {

int tavik_examine_bytes(const void* head, size_t count, int64_t length, tavik_result* result) {
  if (result == nullptr || (head == nullptr && count > 0)) return Refuse(result, -1);
  const bool known = length != TAVIK_LENGTH_UNKNOWN;
  if (known && (length < 0 || static_cast<uint64_t>(length) < count)) return Refuse(result, -1);
  // Bytes the file has and the caller did not give would be taken for a
  // file cut short: a header that is whole on disk reported as no picture.
  if (known && count < std::min<uint64_t>(static_cast<uint64_t>(length), TAVIK_HEAD_SIZE)) return Refuse(result, -1);
  const auto* bytes = static_cast<const std::uint8_t*>(head);
  // Only a header's bytes can matter.
  const std::span<const std::uint8_t> used(bytes, std::min<size_t>(count, TAVIK_HEAD_SIZE));
  tavik::core::Reading reading;
  reading.head = used;
  if (known) reading.length = length;
  reading.length_withheld = !known;
  *result = ToC(tavik::core::Examine(reading));
  return 0;
}

int tavik_examine_path(const char* path, tavik_result* result) {
  if (path == nullptr || result == nullptr) return Refuse(result, -1);
  const std::string_view name(path, std::strlen(path));
  // The program reads a URL over the network; opened here as a path it
  // would be a missing file where the program finds a picture.
  if (tavik::sources::IsRemoteName(name)) return Refuse(result, -2);
  // A call of its own: breaks are the caller's business, so none arrives.
  const tavik::sys::UserBreak no_breaks;
  const tavik::sys::System system{tavik::sys::SystemHost(), no_breaks};
  *result = ToC(tavik::sources::ExamineFile(system, name));
  return 0;
}

int tavik_examine_many(const char* const* paths, size_t count, unsigned jobs, tavik_result* results) {
  if (jobs > TAVIK_MOST_JOBS) return RefuseAll(results, count, -1);
  if (count == 0) return 0;
  if (paths == nullptr || results == nullptr) return RefuseAll(results, count, -1);
  // Every name is looked at before any file is opened, so that a refused
  // call has read nothing and a caller who does not check the return finds
  // no file of it recorded as read.
  for (size_t i = 0; i < count; ++i) {
    if (paths[i] == nullptr) return RefuseAll(results, count, -1);
    if (tavik::sources::IsRemoteName(std::string_view(paths[i], std::strlen(paths[i])))) {
      return RefuseAll(results, count, -2);
    }
  }
  const tavik::sys::UserBreak no_breaks;
  const tavik::sys::System system{tavik::sys::SystemHost(), no_breaks};
  using tavik::engine::OrderedExaminations;
  OrderedExaminations::Hooks hooks;
  // Paths, as tavik_examine_path reads them: no list of names to keep
  // from, and nothing held to write before a wait.
  hooks.examine = [&system](std::string_view name, const OrderedExaminations::Place& place, bool may_wait, bool) {
    tavik::sources::ExamineOptions options;
    options.may_wait = may_wait;
    return tavik::sources::Examine(system, name, place, options);
  };
  // The engine shows every result once, in the names' order, on this
  // thread alone.
  size_t shown = 0;
  hooks.show = [&shown, count, results](std::string_view, const OrderedExaminations::Place&, const FileResult& result) {
    if (shown < count) results[shown++] = ToC(result);
    return true;
  };
  {
    OrderedExaminations examinations(system.host, jobs == 0 ? TAVIK_DEFAULT_JOBS : jobs, std::move(hooks));
    // The caller's names outlive the call: none is copied.
    for (size_t i = 0; i < count; ++i) examinations.Add(std::string_view(paths[i], std::strlen(paths[i])), true);
    examinations.ShowAll();
  }
  // Never an answer for a name the engine did not show.
  if (shown != count) {
    for (size_t i = shown; i < count; ++i) Refuse(&results[i], -1);
    return -1;
  }
  return 0;
}

size_t tavik_json_record(const char* name, size_t name_size, const tavik_result* result, char* buffer,
                         size_t buffer_size) {
  if (result == nullptr || (name == nullptr && name_size > 0)) return CopyOut({}, buffer, buffer_size);
  return CopyOut(tavik::core::JsonRecord(std::string_view(name == nullptr ? "" : name, name_size), FromC(*result)),
                 buffer, buffer_size);
}

size_t tavik_csv_record(const char* name, size_t name_size, const tavik_result* result, char* buffer,
                        size_t buffer_size) {
  if (result == nullptr || (name == nullptr && name_size > 0)) return CopyOut({}, buffer, buffer_size);
  return CopyOut(tavik::core::CsvRecord(std::string_view(name == nullptr ? "" : name, name_size), FromC(*result)),
                 buffer, buffer_size);
}

const char* tavik_csv_header(void) {
  // Worked out once, by the core, and the same for every caller.
  static const std::string header = tavik::core::CsvHeader();
  return header.c_str();
}

const char* tavik_version(void) { return TAVIK_VERSION; }

}  // extern "C"
