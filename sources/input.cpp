#include "sources/input.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/reason.h"
#include "system/host.h"
#include "system/process.h"

namespace tavik::sources {
namespace {

constexpr std::size_t kDrainBlock = std::size_t{128} * 1024;

// The code a failure of the host is kept as: its error number, unchanged
// (on Linux: 2 no such file, 13 access denied, 21 is a directory, 36 name
// too long, 11 nothing to read yet on a FIFO, and so on), with two
// exceptions. Numbers that would read as one of the codes of our own (100
// short read, 101 short write, 102 file kept changing, 103 not open, see
// core/reason.h) or fall in the device-failure range from 150 up would lie
// about what happened, so they become 5, the host's generic I/O error; so
// does an impossible 0 or a number that does not fit 16 bits. Linux has no
// device failure of the retry-or-abort kind, so codes from 150 up are never
// produced here.
std::uint16_t CodeOfHostError(int error_number) {
  constexpr int kGenericIoError = 5;
  const bool own_code = error_number == core::kShortRead || error_number == core::kShortWrite ||
                        error_number == core::kFileChanged || error_number == core::kNotOpen;
  const bool usable = error_number > 0 && error_number < 150 && !own_code;
  return static_cast<std::uint16_t>(usable ? error_number : kGenericIoError);
}

// The same from a failed host call's result (a negative error number).
std::uint16_t CodeOfHostResult(std::int64_t host_result) {
  // A number past int's range is no error number this host gives.
  return CodeOfHostError(host_result < -0x7FFFFFFF ? 0 : static_cast<int>(-host_result));
}

bool SameState(const sys::FileState& a, const sys::FileState& b) { return a.size == b.size && a.change == b.change; }

// What a failed close leaves. A close cut short by a signal is done, not failed: Linux releases the descriptor
// before the signal can arrive, POSIX lets an interrupted close end the
// same way, and a file opened only for reading has nothing left to lose, so
// it is neither reported nor tried again (a retry could close a descriptor
// that has since been given to someone else).
std::uint16_t CloseFailure(sys::Host& host, int result) {
  return result < 0 && result != -host.InterruptedError() ? CodeOfHostResult(result) : 0;
}

}  // namespace

Input::~Input() {
  if (live_) system_.host.Close(handle_);
}

std::uint16_t Input::Release() {
  if (!live_) return 0;
  live_ = false;
  return CloseFailure(system_.host, system_.host.Close(handle_));
}

bool Input::Note(std::uint16_t failure) {
  failure_ = failure;
  return true;
}

bool Input::NoteIfFailed(std::int64_t host_result) { return host_result < 0 && Note(CodeOfHostResult(host_result)); }

std::uint16_t Input::TakeFailure() { return std::exchange(failure_, std::uint16_t{0}); }

bool Input::StoppedByBreak() {
  return system_.breaks.Arrived() && Note(CodeOfHostResult(-system_.host.InterruptedError()));
}

// Notes a failure of the host and keeps its number with the file.
bool Input::Failed(std::int64_t host_result) {
  if (!NoteIfFailed(host_result)) return false;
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
  sys::Host& host = system_.host;
  sys::InputKind kind = sys::InputKind::Seekable;
  sys::FileState state;
  sys::FileIdentity identity;
  sys::OpenRules rules;
  rules.may_wait = may_wait_;
  if (is_entry_) {
    rules.what = entry_.link ? sys::OpenRules::What::File : sys::OpenRules::What::FileNoLink;
    if (entry_.folder_identity.known) rules.plain_device = &entry_.folder_identity.device;
  }
  // Waiting for a leased file ends with a break.
  const sys::HostHandle handle =
      sys::CallHonouringBreaks(system_, [&] { return host.OpenForReading(at_, name_, rules, kind, state, identity); });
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
    case sys::InputKind::Seekable:
      // A header read while the file would not hold still belongs to no
      // length.
      if (!snapshot_taken_ || unsettled_) return false;
      length = state_.size;
      return true;
    case sys::InputKind::Stream:
      if (!at_end_) return false;
      length = consumed_;
      return true;
    case sys::InputKind::Device:
      break;
  }
  return false;
}

std::int64_t Input::HostRead(std::uint8_t* into, std::size_t count) {
  if (kind_ == sys::InputKind::Stream && before_waiting_ != nullptr) {
    const std::function<void()>& hook = *before_waiting_;
    before_waiting_ = nullptr;
    if (hook) hook();
  }
  sys::Host& host = system_.host;
  return sys::CallHonouringBreaks(system_, [&] { return host.Read(handle_, into, count); });
}

// Counts a host read's result in; false after a failure, which is noted.
bool Input::Took(std::int64_t got) {
  if (Failed(got)) return false;
  if (got == 0) at_end_ = true;
  consumed_ += got;
  return true;
}

bool Input::SeekTo(std::int64_t position) {
  const std::int64_t at = system_.host.Seek(handle_, position, sys::SeekFrom::Start);
  if (NoteIfFailed(at)) return false;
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
int Input::StateNow(sys::FileState& now) {
  sys::Host& host = system_.host;
  if (!is_entry_ || !identity_.known) return host.Status(handle_, now);
  sys::FileIdentity there;
  const int result = host.StatusAt(entry_.shown.data(), entry_.link, there, now);
  if (result == 0 && sys::SameFile(there, identity_)) return 0;
  if (result < 0 && sys::ReasonOf(-result) != core::FailureReason::NotFound) return result;
  // Asked only now, once: is the folder itself still where its path leads?
  const std::string folder(entry_.shown.substr(0, entry_.folder_length));
  sys::FileIdentity folder_there;
  sys::FileState folder_state;
  const bool in_place = host.StatusAt(folder.c_str(), true, folder_there, folder_state) == 0 &&
                        sys::SameFile(folder_there, entry_.folder_identity);
  (in_place ? replaced_ : folder_moved_) = true;
  return 0;
}

// A file on disk gives its whole header in one read, checked against the
// file's state before and after it: when the state moved, the header may
// be of neither, so it is read again from byte 0 through the same open file.
bool Input::SnapshotHeader() {
  if (folder_moved_ || replaced_) return !Note(core::kFileChanged);
  for (int attempt = 0;; ++attempt) {
    kept_count_ = 0;
    at_end_ = false;
    if (consumed_ != 0 && !SeekTo(0)) return false;
    // One read: a file on disk that gives fewer bytes than asked has ended,
    // and if it grew meanwhile its state says so below.
    if (!Took(HostRead(kept_, kKeptCapacity))) return false;
    kept_count_ = static_cast<std::size_t>(consumed_);
    at_end_ = kept_count_ < kKeptCapacity;
    sys::FileState now;
    if (StoppedByBreak() || NoteIfFailed(StateNow(now))) {
      // Bytes of no known state are not kept.
      kept_count_ = 0;
      return false;
    }
    if (folder_moved_ || replaced_) {
      // Bytes of a file the name no longer leads to are not kept.
      kept_count_ = 0;
      return !Note(core::kFileChanged);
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
  if (kind_ != sys::InputKind::Seekable) return KeepFromHost(end);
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

bool Input::OpenNoting() {
  if (StoppedByBreak()) return false;
  if (!live_) Open();
  return live_;
}

bool Input::OpenOnce() {
  const bool opened = OpenNoting();
  TakeFailure();
  return opened;
}

Input::HeadRead Input::ReadHead(std::size_t count) {
  HeadRead read;
  if (!live_ || StoppedByBreak()) {
    TakeFailure();
    return read;
  }
  const std::size_t end = std::min(count, kKeptCapacity);
  // Nothing is delivered unless the host delivered; what failed is of no
  // more use than that.
  const bool kept = KeepUpTo(end);
  TakeFailure();
  if (!kept) return read;
  read.delivered = true;
  read.bytes = std::span<const std::uint8_t>(kept_, std::min(end, kept_count_));
  read.unsettled = unsettled_;
  return read;
}

Input::LengthRead Input::Length() {
  LengthRead read;
  if (StoppedByBreak()) {
    read.failure = TakeFailure();
    return read;
  }
  if (!live_) {
    read.failure = core::kNotOpen;
    return read;
  }
  if (kind_ == sys::InputKind::Stream) {
    const std::int64_t length = Drain();
    if (length_known_) read.length = length;
    read.failure = TakeFailure();
    return read;
  }
  // The size the system gave with the kept bytes: the header and the
  // length are of one state of the file.
  length_known_ = true;
  read.length = state_.size;
  return read;
}

std::uint16_t Input::Finish() {
  std::uint16_t failure = StoppedByBreak() ? TakeFailure() : std::uint16_t{0};
  if (const std::uint16_t closing = Release(); closing != 0) failure = closing;
  return failure;
}

}  // namespace tavik::sources
