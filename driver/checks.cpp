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
                        const fileio::Folder& folder, std::size_t folder_length, bool link, bool may_wait) {
  fileio::EntryPlace place;
  place.folder = folder.Handle();
  place.folder_identity = folder.Identity();
  place.shown = name;
  place.own_name_at = own_name_at;
  place.folder_length = folder_length;
  place.link = link;
  for (int attempt = 0;; ++attempt) {
    fileio::Input input(system, place, may_wait);
    if (!FileIsPresent(input)) {
      if (place.link || input.Reason() != fileio::FailureReason::LinkLoop) return NotPresent(input, false);
      // A link took the place of the file listed: reported as the walk
      // reports a link, as what it leads to.
      fileio::EntryType type = fileio::EntryType::Unknown;
      const int asked = system.host.EntryTypeAt(folder.Handle(), name.data() + own_name_at, true, type);
      if (asked < 0) return Refuse(Outcome::Missing, fileio::ReasonOf(-asked));
      if (type == fileio::EntryType::Folder) return Refuse(Outcome::Missing, fileio::FailureReason::LinkToFolder);
      if (type != fileio::EntryType::File) {
        FileResult result = Refuse(Outcome::Invalid);
        result.invalid = InvalidReason::NotAFile;
        return result;
      }
      place.link = true;
      continue;
    }
    FileResult result = ExaminePresent(input);
    if (input.FolderMoved()) {
      folder.MarkMoved();
      result = Refuse(Outcome::Missing, fileio::FailureReason::Moved);
      result.folder_moved = true;
      return result;
    }
    if (!input.Replaced()) return result;
    // Another file took the name after the open: the name is examined again,
    // as often as a file on disk is read again when it changed, and then
    // reported as one that never held still.
    if (attempt == fileio::kRereads) {
      result = Refuse(Outcome::Error);
      result.error = fileio::StatusFileChanged;
      return result;
    }
  }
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
    case fileio::RemoteOutcome::BadName:
      return Refuse(Outcome::Missing, fileio::FailureReason::BadName);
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
