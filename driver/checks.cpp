#include "driver/result.h"
#include "fileio/data_file.h"
#include "fileio/status.h"
#include "formats/probe.h"

namespace tavik::driver {
namespace {

FileResult Refuse(Outcome outcome, fileio::FailureReason reason = fileio::FailureReason::Other) {
  // Letting go of a file being refused has nothing to add to the refusal.
  fileio::TakeStatus();
  FileResult result;
  result.outcome = outcome;
  if (outcome == Outcome::Missing) result.reason = reason;
  return result;
}

}  // namespace

void MarkInvalid(FileResult& result, const fileio::Input& input) {
  result.outcome = Outcome::Invalid;
  if (input.IsDevice()) {
    result.invalid = InvalidReason::NotAFile;
    return;
  }
  std::int64_t length = 0;
  if (!input.LengthSeen(length)) return;
  result.size_known = true;
  result.size = length;
  if (length == 0) result.invalid = InvalidReason::Empty;
}

bool FileIsPresent(fileio::Input& input) {
  fileio::DataFile file;
  fileio::BindFile(file, input);
  fileio::OpenForReading(file);
  // After a failed open this close records StatusNotOpen, so any failure
  // leaves a code; which code does not matter here.
  fileio::CloseFile(file);
  return fileio::TakeStatus() == 0 && input.Name()[0] != '\0';
}

namespace {

// A file that did not open: why, in the result.
FileResult NotPresent(const fileio::Input& input, bool empty_name) {
  if (input.WouldHaveWaited()) {
    FileResult result = Refuse(Outcome::Missing);
    result.would_wait = true;
    return result;
  }
  if (input.RefusedAsNotAFile()) {
    FileResult result = Refuse(Outcome::Invalid);
    result.invalid = InvalidReason::NotAFile;
    return result;
  }
  return Refuse(Outcome::Missing, empty_name ? fileio::FailureReason::BadName : input.Reason());
}

// The checks and the report of a file that opened.
FileResult ExaminePresent(fileio::Input& input) {
  const formats::FileKind kind = formats::ProbeFileKind(input);
  if (kind == formats::KindNone) {
    FileResult result = Refuse(Outcome::Invalid);
    MarkInvalid(result, input);
    return result;
  }
  return ReportFileInfo(input, kind);
}

}  // namespace

FileResult ExamineEntry(const fileio::System& system, std::string_view name, std::size_t own_name_at,
                        const fileio::Folder& folder, bool may_wait) {
  fileio::Input input(system, folder.Handle(), name.data() + own_name_at, may_wait);
  if (!FileIsPresent(input)) return NotPresent(input, false);
  return ExaminePresent(input);
}

FileResult ExamineRemote(const fileio::System& system, fileio::Remote& remote, std::string_view name,
                         fileio::RemoteCause* cause) {
  // The library would see only the part before the NUL: another object.
  if (name.find('\0') != std::string_view::npos) return Refuse(Outcome::Missing, fileio::FailureReason::BadName);
  const fileio::RemoteHead head = remote.ReadHead(system, name, sizeof(formats::HeaderBuffer));
  switch (head.outcome) {
    case fileio::RemoteOutcome::Read:
      return ReportHead(std::span<const std::uint8_t>(head.bytes, head.count), head.length);
    case fileio::RemoteOutcome::NotFound:
    case fileio::RemoteOutcome::NoBucket:
      return Refuse(Outcome::Missing, fileio::FailureReason::NotFound);
    case fileio::RemoteOutcome::Denied:
      return Refuse(Outcome::Missing, fileio::FailureReason::PermissionDenied);
    case fileio::RemoteOutcome::Network:
      if (cause != nullptr) *cause = head.cause;
      break;
    case fileio::RemoteOutcome::Interrupted:
      break;
  }
  return Refuse(Outcome::Missing, fileio::FailureReason::Network);
}

FileResult ExamineFile(const fileio::System& system, std::string_view name, const fileio::FileIdentity* list,
                       bool may_wait, const std::function<void()>* before_waiting) {
  // The system would see only the part before the NUL: another file.
  if (name.find('\0') != std::string_view::npos) return Refuse(Outcome::Missing, fileio::FailureReason::BadName);
  fileio::Input input(system, name.data(), may_wait);
  input.BeforeWaiting(before_waiting);
  if (!FileIsPresent(input)) return NotPresent(input, name.empty());
  if (list != nullptr && !list->regular && fileio::SameFile(input.Identity(), *list)) {
    FileResult result = Refuse(Outcome::Missing);
    result.is_list = true;
    return result;
  }
  // Only the run writes to its own output: reading it would wait for ever.
  if (input.IsStream() && fileio::IsOwnStream(system.host, input.Identity())) {
    return Refuse(Outcome::Missing, fileio::FailureReason::OwnOutput);
  }
  return ExaminePresent(input);
}

}  // namespace tavik::driver
