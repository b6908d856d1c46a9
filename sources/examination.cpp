#include "sources/examination.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "formats/run_header.h"

namespace tavik::sources {
namespace {

using core::FileResult;
using core::Outcome;
using core::Refused;

// A file that did not open: why, in the result.
FileResult NotPresent(const Input& input, bool empty_name) {
  if (input.WouldHaveWaited()) {
    FileResult result = Refused(Outcome::Missing);
    result.would_wait = true;
    return result;
  }
  if (input.RefusedAsNotAFile()) {
    FileResult result = Refused(Outcome::Invalid);
    result.invalid = core::InvalidReason::NotAFile;
    return result;
  }
  return Refused(Outcome::Missing, empty_name ? core::FailureReason::BadName : input.Reason());
}

// True when the name is not empty and the file opens for reading.
bool Opens(Input& input) { return input.OpenOnce() && input.Name()[0] != '\0'; }

}  // namespace

FileResult ExamineOpen(Input& input) {
  formats::HeaderBuffer head{};
  core::Reading reading;
  // Each kind's header is asked for in the probe's own order, so a pipe
  // gives no more bytes than the kind found needs, and a read that failed
  // is tried afresh for the next kind.
  const formats::FileKind kind = formats::Probe([&](const formats::RunHeaderLayout& layout) {
    using Bytes = std::optional<std::span<const std::uint8_t>>;
    const Input::HeadRead read = input.ReadHead(layout.header_size);
    if (!read.delivered) {
      reading.unread |= formats::KindBit(layout.kind);
      return Bytes();
    }
    std::copy(read.bytes.begin(), read.bytes.end(), head.begin());
    reading.head = std::span<const std::uint8_t>(head.data(), read.bytes.size());
    reading.unsettled = read.unsettled;
    return Bytes(reading.head);
  });
  if (kind == formats::KindNone) {
    reading.device = input.IsDevice();
    std::int64_t length = 0;
    if (input.LengthSeen(length)) reading.length = length;
    return core::Examine(reading);
  }
  const Input::LengthRead length = input.Length();
  reading.length = length.length;
  reading.length_failure = length.failure;
  reading.close_failure = input.Finish();
  return core::Examine(reading);
}

FileResult ExamineEntry(const sys::System& system, std::string_view name, std::size_t own_name_at, const Folder& folder,
                        sys::HostHandle at, std::size_t folder_length, bool link, bool may_wait) {
  EntryPlace place;
  place.folder = at;
  place.folder_identity = folder.Identity();
  place.shown = name;
  place.own_name_at = own_name_at;
  place.folder_length = folder_length;
  place.link = link;
  for (int attempt = 0;; ++attempt) {
    Input input(system, place, may_wait);
    if (!Opens(input)) {
      if (place.link || input.Reason() != core::FailureReason::LinkLoop) return NotPresent(input, false);
      // A link took the place of the file listed: reported as the walk
      // reports a link, as what it leads to.
      sys::EntryType type = sys::EntryType::Unknown;
      const int asked = system.host.EntryTypeAt(at, name.data() + own_name_at, true, type);
      if (asked < 0) return Refused(Outcome::Missing, sys::ReasonOf(-asked));
      if (type == sys::EntryType::Folder) return Refused(Outcome::Missing, core::FailureReason::LinkToFolder);
      if (type != sys::EntryType::File) {
        FileResult result = Refused(Outcome::Invalid);
        result.invalid = core::InvalidReason::NotAFile;
        return result;
      }
      place.link = true;
      continue;
    }
    FileResult result = ExamineOpen(input);
    if (input.FolderMoved()) {
      folder.MarkMoved();
      result = Refused(Outcome::Missing, core::FailureReason::Moved);
      result.folder_moved = true;
      return result;
    }
    if (!input.Replaced()) return result;
    // Another file took the name after the open: the name is examined again,
    // as often as a file on disk is read again when it changed, and then
    // reported as one that never held still.
    if (attempt == kRereads) {
      result = Refused(Outcome::Error);
      result.error = core::kFileChanged;
      return result;
    }
  }
}

namespace {

// The result of one answer for a URL; where it could not be read, why, in
// `cause` when given.
FileResult ResultOfHead(const RemoteHead& head, RemoteCause* cause) {
  switch (head.outcome) {
    case RemoteOutcome::Read:
      return core::ExamineHead(std::span<const std::uint8_t>(head.bytes, head.count), head.length);
    case RemoteOutcome::NotFound:
    case RemoteOutcome::NoBucket:
      return Refused(Outcome::Missing, core::FailureReason::NotFound);
    case RemoteOutcome::Denied:
      return Refused(Outcome::Missing, core::FailureReason::PermissionDenied);
    case RemoteOutcome::BadName:
      return Refused(Outcome::Missing, core::FailureReason::BadName);
    case RemoteOutcome::Network:
      if (cause != nullptr) *cause = head.cause;
      break;
    case RemoteOutcome::Interrupted:
      break;
  }
  return Refused(Outcome::Missing, core::FailureReason::Network);
}

}  // namespace

FileResult ExamineRemote(const sys::System& system, Remote& remote, std::string_view name, RemoteCause* cause) {
  // The library would see only the part before the NUL: another object.
  if (name.find('\0') != std::string_view::npos) return Refused(Outcome::Missing, core::FailureReason::BadName);
  return ResultOfHead(remote.ReadHead(system, name, sizeof(formats::HeaderBuffer)), cause);
}

void ExamineRemoteThen(const sys::System& system, Remote& remote, std::string_view name,
                       std::function<void(const FileResult&)> done) {
  if (name.find('\0') != std::string_view::npos) return done(Refused(Outcome::Missing, core::FailureReason::BadName));
  remote.ReadHeadThen(system, name, sizeof(formats::HeaderBuffer),
                      [done = std::move(done)](const RemoteHead& head) { done(ResultOfHead(head, nullptr)); });
}

FileResult ExamineFile(const sys::System& system, std::string_view name, const sys::FileIdentity* list, bool may_wait,
                       const std::function<void()>* before_waiting) {
  // The system would see only the part before the NUL: another file.
  if (name.find('\0') != std::string_view::npos) return Refused(Outcome::Missing, core::FailureReason::BadName);
  Input input(system, name.data(), may_wait);
  input.BeforeWaiting(before_waiting);
  if (!Opens(input)) return NotPresent(input, name.empty());
  if (list != nullptr && !list->regular && sys::SameFile(input.Identity(), *list)) {
    FileResult result = Refused(Outcome::Missing);
    result.is_list = true;
    return result;
  }
  // Only the run writes to its own output: reading it would wait for ever.
  if (input.IsStream() && sys::IsOwnStream(system.host, input.Identity())) {
    return Refused(Outcome::Missing, core::FailureReason::OwnOutput);
  }
  return ExamineOpen(input);
}

}  // namespace tavik::sources
