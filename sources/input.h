#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "system/host.h"
#include "system/process.h"

namespace tavik::sources {

// How often the header of a file on disk is read again because the file
// changed meanwhile, and a walk's entry examined again because another file
// took its name, before the run gives up on it.
constexpr int kRereads = 3;

// Where a walk's entry is, for its examination.
struct EntryPlace {
  // The open folder the entry is opened within, and what that folder is.
  sys::HostHandle folder = sys::kNoFolder;
  sys::FileIdentity folder_identity;
  // The entry's name as shown: the path given, then the names down to it,
  // followed by a NUL in memory. When its header has been read, this path
  // must still lead to the file read, or the file is not reported under it.
  std::string_view shown;
  // Where the entry's own name starts in `shown`.
  std::size_t own_name_at = 0;
  // The folder's own shown path: the first `folder_length` bytes of `shown`.
  std::size_t folder_length = 0;
  // The entry is a link, followed to the file it leads to.
  bool link = false;
};

// The one open file of one file's examination: whoever examines the file
// owns it, and its end of life lets go of the file. The operating system
// opens it only once, however often the examination asks (OpenOnce), and
// its first bytes are read once and kept: every reading of them is served
// the same bytes of one and the same file, even when it is renamed over,
// rewritten or deleted meanwhile, and even from a pipe. Each step returns
// what came of it: nothing is left pending for a later call to find.
//
// Nothing here is shared with another Input, so examinations of different
// files may run side by side; one Input is used by one thread at a time.
class Input {
 public:
  // `name` is borrowed, not copied: it must outlive the Input, as the words
  // of the command line do. The whole name is kept (never cut). Unless
  // `may_wait`, an open that would wait (a file another program holds under
  // a lease) fails at once instead, and WouldHaveWaited says so.
  Input(const sys::System& system, const char* name, bool may_wait = true)
      : system_(system), name_(name), may_wait_(may_wait) {}
  // An entry of a walk: its own name is taken within the open folder, which
  // must outlive the Input, as must the shown name; only a file on disk is
  // opened (see OpenRules), and only one its shown path still leads to,
  // once its header is read, is reported (see FolderMoved, Replaced).
  Input(const sys::System& system, const EntryPlace& place, bool may_wait)
      : system_(system),
        at_(place.folder),
        name_(place.shown.data() + place.own_name_at),
        may_wait_(may_wait),
        entry_(place),
        is_entry_(true) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  // Lets go of the file without a word of how that went: an examination
  // that wants to hear of a failed close calls Release or Finish first.
  ~Input();

  const char* Name() const { return name_; }

  // The examination's own steps, each returning what came of it.

  // Opens the file, once: later calls share the open file. False when it
  // did not open (or a user break came); why, in Reason and the two below.
  bool OpenOnce();
  // What a reading of the file's first bytes gave.
  struct HeadRead {
    // False when the read failed and gave nothing.
    bool delivered = false;
    // The first bytes, as many as were asked for or the file holds; valid
    // while the Input lives.
    std::span<const std::uint8_t> bytes;
    // The bytes are of a file on disk that never held still meanwhile.
    bool unsettled = false;
  };
  // Up to `count` bytes (at most a header's worth) from byte 0, read once
  // and kept, so every later reading of them is served the same bytes.
  HeadRead ReadHead(std::size_t count);
  struct LengthRead {
    std::optional<std::int64_t> length;
    // Why no length could be had; 0 when it was.
    std::uint16_t failure = 0;
  };
  // The length in bytes: a file on disk gives the size that came with its
  // first bytes; a pipe is read to its end (counted, not kept); a device
  // gives what the system says, or 0.
  LengthRead Length();
  // Lets go of the file now, if it is open, returning a failure of the
  // close (0 for none).
  std::uint16_t Release();
  // The same at the end of an examination that looked at the file's
  // length: a user break noted then counts as a failure too.
  std::uint16_t Finish();

  // Why the open failed, or a read after it: from the host's own error,
  // kept with the file so no further call is needed to learn it. Other when
  // the host reported no error.
  core::FailureReason Reason() const { return sys::ReasonOf(host_error_); }
  // Which file the open reached, where the open learnt it (see
  // Host::OpenForReading); unknown before the open or after a failed one.
  const sys::FileIdentity& Identity() const { return identity_; }
  // True when the open failed only because it was told not to wait.
  bool WouldHaveWaited() const;
  // True when the open found something other than a file on disk where a
  // walk's entry was, or a file of a pseudo file system, and let go of it
  // unread.
  bool RefusedAsNotAFile() const;
  // A walk's entry whose shown path, once its header was read, no longer
  // led to the file read, because the folder's own path no longer leads to
  // the folder: nothing read is to be reported.
  bool FolderMoved() const { return folder_moved_; }
  // The same, where the folder is still in its place: another file took
  // the entry's name, or none did. What was read is of the file the name
  // used to lead to; the entry is to be examined again.
  bool Replaced() const { return replaced_; }
  // True when the open reached a pipe or a socket.
  bool IsStream() const { return live_ && kind_ == sys::InputKind::Stream; }
  // True when the open reached a device that is not a disk (a terminal, a
  // serial port): its bytes are not a file's.
  bool IsDevice() const { return opened_ && kind_ == sys::InputKind::Device; }
  // The file's length, when what was read so far told it without a call of
  // its own: a file on disk's size as its header was read, or the end of a
  // pipe that ended within the bytes read. False otherwise.
  bool LengthSeen(std::int64_t& length) const;
  // Runs once, before the first read of a pipe or socket, which may wait on
  // its writer. The hook must outlive the Input.
  void BeforeWaiting(const std::function<void()>* hook) { before_waiting_ = hook; }

 private:
  // The largest header any kind has. Bytes up to here are kept once read,
  // so every reading is served the same bytes, even from a pipe.
  static constexpr std::size_t kKeptCapacity = 24;

  void Open();
  bool OpenNoting();
  // A failure is noted with the file, the newer replacing the older, until
  // the step under way takes it to return it; each returns true, so a
  // caller can note and stop in one step.
  bool Note(std::uint16_t failure);
  bool NoteIfFailed(std::int64_t host_result);
  std::uint16_t TakeFailure();
  // True, noting the failure, when a user break came: the examination gives
  // up as a call cut short would, and its result is never shown.
  bool StoppedByBreak();
  bool Failed(std::int64_t host_result);
  std::int64_t HostRead(std::uint8_t* into, std::size_t count);
  bool Took(std::int64_t got);
  bool KeepFromHost(std::size_t end);
  bool SnapshotHeader();
  int StateNow(sys::FileState& now);
  bool KeepUpTo(std::size_t end);
  bool SeekTo(std::int64_t position);
  std::int64_t Drain();

  sys::System system_;
  sys::HostHandle at_ = sys::kNoFolder;
  const char* name_;
  bool may_wait_;
  EntryPlace entry_;
  bool is_entry_ = false;
  bool folder_moved_ = false;
  bool replaced_ = false;
  bool live_ = false;
  // The open succeeded once: what it reached stays known after the close.
  bool opened_ = false;
  sys::HostHandle handle_ = -1;
  sys::InputKind kind_ = sys::InputKind::Seekable;
  sys::FileIdentity identity_;
  // A file on disk: its state when the kept bytes were read, whose size is
  // the length the run reports, so that header and length are of one state.
  sys::FileState state_;
  // The kept bytes and `state_` are of one state of a file on disk, or
  // `unsettled_` says the file never held still while its header was read.
  bool snapshot_taken_ = false;
  bool unsettled_ = false;
  std::uint8_t kept_[kKeptCapacity] = {};
  std::size_t kept_count_ = 0;
  // Bytes taken from the host so far: its position in the file.
  std::int64_t consumed_ = 0;
  // The host has reported the end at `consumed_`; it is not asked again, so
  // a writer that comes back to a named pipe cannot change what the run saw.
  bool at_end_ = false;
  bool length_known_ = false;
  // The host's error number of the last failed open or read; 0 for none.
  int host_error_ = 0;
  // The failure noted and not yet taken; 0 for none.
  std::uint16_t failure_ = 0;
  const std::function<void()>* before_waiting_ = nullptr;
  // A pipe's length is found by reading it; what is read is counted, not
  // kept. Made only for a pipe, so a file on disk costs no allocation.
  std::unique_ptr<std::uint8_t[]> drain_block_;
};

}  // namespace tavik::sources
