#include "fileio/data_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "fileio/host.h"
#include "fileio/process.h"
#include "fileio/status.h"

namespace tavik::fileio {
namespace {

constexpr std::size_t kDrainBlock = std::size_t{128} * 1024;

bool SameState(const FileState& a, const FileState& b) { return a.size == b.size && a.change == b.change; }

// Records a failed close. A close cut
// short by a signal is done, not failed: Linux releases the descriptor
// before the signal can arrive, POSIX lets an interrupted close end the
// same way, and a file opened only for reading has nothing left to lose, so
// it is neither reported nor tried again (a retry could close a descriptor
// that has since been given to someone else).
void RecordCloseFailure(Host& host, int result) {
  if (result != -host.InterruptedError()) RecordIfFailed(result);
}

// True when a user break came: the examination gives up as a call cut short
// would, and its result is never shown.
bool StoppedByBreak(const System& system) {
  if (!system.breaks.Arrived()) return false;
  RecordHostError(system.host.InterruptedError());
  return true;
}

}  // namespace

Input::~Input() {
  if (live_) system_.host.Close(handle_);
}

void Input::Close() {
  if (!live_) return;
  live_ = false;
  RecordCloseFailure(system_.host, system_.host.Close(handle_));
}

// Records a failure of the host and keeps its number with the file.
bool Input::Failed(std::int64_t host_result) {
  if (!RecordIfFailed(host_result)) return false;
  host_error_ = static_cast<int>(std::max<std::int64_t>(-host_result, 0));
  return true;
}

bool Input::WouldHaveWaited() const {
  return !may_wait_ && !live_ && host_error_ != 0 && host_error_ == system_.host.WouldWaitError();
}

bool Input::RefusedAsNotAFile() const {
  return !live_ && host_error_ != 0 && host_error_ == system_.host.NotAFileError();
}

void Input::Open() {
  Host& host = system_.host;
  InputKind kind = InputKind::Seekable;
  FileState state;
  FileIdentity identity;
  OpenRules rules;
  rules.may_wait = may_wait_;
  if (is_entry_) {
    rules.what = entry_.link ? OpenRules::What::File : OpenRules::What::FileNoLink;
    if (entry_.folder_identity.known) rules.plain_device = &entry_.folder_identity.device;
  }
  // Waiting for a leased file ends with a break.
  const HostHandle handle =
      CallHonouringBreaks(system_, [&] { return host.OpenForReading(at_, name_, rules, kind, state, identity); });
  if (Failed(handle)) return;
  live_ = true;
  opened_ = true;
  handle_ = handle;
  kind_ = kind;
  state_ = state;
  identity_ = identity;
  snapshot_taken_ = unsettled_ = at_end_ = length_known_ = false;
  kept_count_ = 0;
  consumed_ = 0;
  host_error_ = 0;
}

bool Input::LengthSeen(std::int64_t& length) const {
  if (!opened_) return false;
  switch (kind_) {
    case InputKind::Seekable:
      // A header read while the file would not hold still belongs to no
      // length.
      if (!snapshot_taken_ || unsettled_) return false;
      length = state_.size;
      return true;
    case InputKind::Stream:
      if (!at_end_) return false;
      length = consumed_;
      return true;
    case InputKind::Device:
      break;
  }
  return false;
}

std::int64_t Input::HostRead(std::uint8_t* into, std::size_t count) {
  if (kind_ == InputKind::Stream && before_waiting_ != nullptr) {
    const std::function<void()>& hook = *before_waiting_;
    before_waiting_ = nullptr;
    if (hook) hook();
  }
  Host& host = system_.host;
  return CallHonouringBreaks(system_, [&] { return host.Read(handle_, into, count); });
}

// Counts a host read's result in; false after a failure, which is recorded.
bool Input::Took(std::int64_t got) {
  if (Failed(got)) return false;
  if (got == 0) at_end_ = true;
  consumed_ += got;
  return true;
}

bool Input::SeekTo(std::int64_t position) {
  const std::int64_t at = system_.host.Seek(handle_, position, SeekFrom::Start);
  if (RecordIfFailed(at)) return false;
  consumed_ = at;
  return true;
}

// Reads until the kept bytes reach `end` or the input ends.
bool Input::KeepFromHost(std::size_t end) {
  while (kept_count_ < end && !at_end_) {
    const std::int64_t got = HostRead(kept_ + kept_count_, end - kept_count_);
    if (!Took(got)) return false;
    kept_count_ += static_cast<std::size_t>(got);
  }
  return true;
}

// The state of the open file now. A walk's entry is asked by its shown
// path instead, in the same one call: the header just read is reported
// under that path only if the path still leads to the file (a folder moved
// meanwhile would leave its old entries reported under paths that now lead
// to other files or none). Where the open learnt no identity, the host
// opened the entry by its path (Windows), so the open itself went by it.
int Input::StateNow(FileState& now) {
  Host& host = system_.host;
  if (!is_entry_ || !identity_.known) return host.Status(handle_, now);
  FileIdentity there;
  const int result = host.StatusAt(entry_.shown.data(), entry_.link, there, now);
  if (result == 0 && SameFile(there, identity_)) return 0;
  if (result < 0 && ReasonOf(-result) != FailureReason::NotFound) return result;
  // Asked only now, once: is the folder itself still where its path leads?
  const std::string folder(entry_.shown.substr(0, entry_.folder_length));
  FileIdentity folder_there;
  FileState folder_state;
  const bool in_place = host.StatusAt(folder.c_str(), true, folder_there, folder_state) == 0 &&
                        SameFile(folder_there, entry_.folder_identity);
  (in_place ? replaced_ : folder_moved_) = true;
  return 0;
}

// A file on disk gives its whole header in one read, checked against the
// file's state before and after it: when the state moved, the header may
// be of neither, so it is read again from byte 0 through the same open file.
bool Input::SnapshotHeader() {
  if (folder_moved_ || replaced_) {
    RecordStatus(StatusFileChanged);
    return false;
  }
  for (int attempt = 0;; ++attempt) {
    kept_count_ = 0;
    at_end_ = false;
    if (consumed_ != 0 && !SeekTo(0)) return false;
    // One read: a file on disk that gives fewer bytes than asked has ended,
    // and if it grew meanwhile its state says so below.
    if (!Took(HostRead(kept_, kKeptCapacity))) return false;
    kept_count_ = static_cast<std::size_t>(consumed_);
    at_end_ = kept_count_ < kKeptCapacity;
    FileState now;
    if (StoppedByBreak(system_) || RecordIfFailed(StateNow(now))) {
      // Bytes of no known state are not kept.
      kept_count_ = 0;
      return false;
    }
    if (folder_moved_ || replaced_) {
      // Bytes of a file the name no longer leads to are not kept.
      kept_count_ = 0;
      RecordStatus(StatusFileChanged);
      return false;
    }
    // More bytes than the file held before and after the read came from a
    // state in between (a rewrite caught between its cut and its write).
    const bool settled = SameState(now, state_) && std::cmp_less_equal(kept_count_, now.size);
    state_ = now;
    if (settled || attempt == kRereads) {
      unsettled_ = !settled;
      snapshot_taken_ = true;
      return true;
    }
  }
}

bool Input::KeepUpTo(std::size_t end) {
  if (kind_ != InputKind::Seekable) return KeepFromHost(end);
  return snapshot_taken_ || SnapshotHeader();
}

std::int64_t Input::Drain() {
  if (!drain_block_) drain_block_ = std::make_unique<std::uint8_t[]>(kDrainBlock);
  while (!at_end_) {
    if (!Took(HostRead(drain_block_.get(), kDrainBlock))) return consumed_;
  }
  length_known_ = true;
  return consumed_;
}

void BindFile(DataFile& file, Input& input) {
  file.input_ = &input;
  file.is_open_ = false;
}

void OpenForReading(DataFile& file) {
  if (file.is_open_) CloseFile(file);
  if (file.input_ == nullptr) {
    RecordStatus(StatusNotOpen);
    return;
  }
  Input& input = *file.input_;
  if (StoppedByBreak(input.system_)) return;
  if (!input.live_) input.Open();
  if (!input.live_) return;
  file.is_open_ = true;
  file.position_ = 0;
}

void ReadExact(DataFile& file, std::span<std::uint8_t> into) {
  if (!file.is_open_) {
    RecordStatus(StatusNotOpen);
    return;
  }
  Input& input = *file.input_;
  std::size_t filled = 0;
  if (static_cast<std::size_t>(file.position_) < Input::kKeptCapacity) {
    const auto from = static_cast<std::size_t>(file.position_);
    const std::size_t end = std::min(Input::kKeptCapacity, from + into.size());
    // Nothing is delivered unless the host delivered: a failed read leaves
    // the caller's buffer as it was.
    if (!input.KeepUpTo(end)) return;
    filled = std::min(end, input.kept_count_) - from;
    std::memcpy(into.data(), input.kept_ + from, filled);
    file.position_ += static_cast<std::int64_t>(filled);
    // The bytes are what the file held at one of its moments, but no length
    // belongs with them.
    if (input.unsettled_) {
      RecordStatus(StatusFileChanged);
      return;
    }
  }
  // Past the kept bytes, reads go straight to the caller.
  while (filled < into.size()) {
    if (input.consumed_ != file.position_) {
      if (!input.SeekTo(file.position_)) return;
      input.at_end_ = false;
    }
    if (input.at_end_) break;
    const std::int64_t got = input.HostRead(into.data() + filled, into.size() - filled);
    if (!input.Took(got)) return;
    filled += static_cast<std::size_t>(got);
    file.position_ += got;
  }
  if (filled < into.size()) RecordStatus(StatusShortRead);
}

std::int64_t FileSizeInBytes(DataFile& file) {
  if (!file.is_open_) {
    RecordStatus(StatusNotOpen);
    return 0;
  }
  Input& input = *file.input_;
  if (StoppedByBreak(input.system_)) return 0;
  if (input.kind_ == InputKind::Stream) return input.Drain();
  // The size the system gave with the kept bytes: the header and the
  // length are of one state of the file.
  input.length_known_ = true;
  return input.state_.size;
}

void CloseFile(DataFile& file) {
  if (!file.is_open_) {
    RecordStatus(StatusNotOpen);
    return;
  }
  file.is_open_ = false;
  StoppedByBreak(file.input_->system_);
}

}  // namespace tavik::fileio
