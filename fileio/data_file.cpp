#include "fileio/data_file.h"

#include <algorithm>
#include <cstring>

#include "fileio/console.h"
#include "fileio/host.h"
#include "fileio/status.h"

namespace tavik::fileio {
namespace {

// The largest header any stage reads. Bytes up to here are kept once read,
// so every stage is served the same bytes, even from a pipe.
constexpr std::size_t kKeptCapacity = 24;

// The run's one open file, shared by every stage's DataFile of that name.
struct RunInput {
  bool live = false;
  const char* name = "";
  HostHandle handle = -1;
  InputKind kind = InputKind::Seekable;
  // A file on disk: its state when the kept bytes were read, whose size is
  // the length the run reports, so that header and length are of one state.
  FileState state;
  // The kept bytes and `state` are of one state of a file on disk, or
  // `unsettled` says the file never held still while its header was read.
  bool snapshot_taken = false;
  bool unsettled = false;
  std::uint8_t kept[kKeptCapacity] = {};
  std::size_t kept_count = 0;
  // Bytes taken from the host so far: its position in the file.
  std::int64_t consumed = 0;
  // The host has reported the end at `consumed`; it is not asked again, so a
  // writer that comes back to a named pipe cannot change what the run saw.
  bool at_end = false;
};

RunInput input;

// A pipe's length is found by reading it; what is read is counted, not kept.
std::uint8_t drain_block[128 * 1024];

void CloseInputQuietly() {
  if (input.live) CurrentHost().Close(input.handle);
  input.live = false;
}

std::int64_t HostRead(std::uint8_t* into, std::size_t count) { return ReadHonouringBreaks(input.handle, into, count); }

// Counts a host read's result in; false after a failure, which is recorded.
bool Took(std::int64_t got) {
  if (got < 0) {
    RecordHostError(static_cast<int>(-got));
    return false;
  }
  if (got == 0) input.at_end = true;
  input.consumed += got;
  return true;
}

// How often the header of a file on disk is read again because the file
// changed meanwhile, before the run gives up on it.
constexpr int kRereads = 3;

bool SameState(const FileState& a, const FileState& b) { return a.size == b.size && a.change == b.change; }

// Reads until the kept bytes reach `end` or the input ends.
bool KeepFromHost(std::size_t end) {
  while (input.kept_count < end && !input.at_end) {
    const std::int64_t got = HostRead(input.kept + input.kept_count, end - input.kept_count);
    if (!Took(got)) return false;
    input.kept_count += static_cast<std::size_t>(got);
  }
  return true;
}

// A file on disk gives its whole header in one read, checked against the
// file's state before and after it: when the state moved, the header may
// be of neither, so it is read again from byte 0 through the same open file.
bool SnapshotHeader() {
  Host& host = CurrentHost();
  for (int attempt = 0;; ++attempt) {
    input.kept_count = 0;
    input.at_end = false;
    if (input.consumed != 0) {
      const std::int64_t at = host.Seek(input.handle, 0, SeekFrom::Start);
      if (at < 0) {
        RecordHostError(static_cast<int>(-at));
        return false;
      }
      input.consumed = 0;
    }
    // One read: a file on disk that gives fewer bytes than asked has ended,
    // and if it grew meanwhile its state says so below.
    if (!Took(HostRead(input.kept, kKeptCapacity))) return false;
    input.kept_count = static_cast<std::size_t>(input.consumed);
    input.at_end = input.kept_count < kKeptCapacity;
    FileState now;
    HonourUserBreak();
    const int result = host.Status(input.handle, now);
    if (result < 0) {
      // Bytes of no known state are not kept.
      input.kept_count = 0;
      RecordHostError(-result);
      return false;
    }
    const bool settled = SameState(now, input.state);
    input.state = now;
    if (settled || attempt == kRereads) {
      input.unsettled = !settled;
      input.snapshot_taken = true;
      return true;
    }
  }
}

bool KeepUpTo(std::size_t end) {
  if (input.kind != InputKind::Seekable) return KeepFromHost(end);
  return input.snapshot_taken || SnapshotHeader();
}

}  // namespace

void BindFile(DataFile& file, const char* name) {
  file.name_ = name;
  file.is_open_ = false;
}

void OpenForReading(DataFile& file) {
  if (file.is_open_) CloseFile(file);
  HonourUserBreak();
  if (!input.live || std::strcmp(input.name, file.name_) != 0) {
    // A run reads one file at a time; one left open by another name is done.
    CloseInputQuietly();
    InputKind kind = InputKind::Seekable;
    FileState state;
    HostHandle handle = -1;
    Host& host = CurrentHost();
    do {
      // Waiting for a leased file ends with a break: the run ends first.
      HonourUserBreak();
      handle = host.OpenForReading(file.name_, kind, state);
    } while (handle < 0 && -handle == host.InterruptedError());
    if (handle < 0) {
      RecordHostError(static_cast<int>(-handle));
      return;
    }
    input = RunInput{};
    input.live = true;
    input.name = file.name_;
    input.handle = handle;
    input.kind = kind;
    input.state = state;
  }
  file.is_open_ = true;
  file.position_ = 0;
}

void ReadExact(DataFile& file, std::span<std::uint8_t> into) {
  if (!file.is_open_) {
    RecordStatus(StatusNotOpen);
    return;
  }
  std::size_t filled = 0;
  if (static_cast<std::size_t>(file.position_) < kKeptCapacity) {
    const auto from = static_cast<std::size_t>(file.position_);
    const std::size_t end = std::min(kKeptCapacity, from + into.size());
    // Nothing is delivered unless the host delivered: a failed read leaves
    // the caller's buffer as it was.
    if (!KeepUpTo(end)) return;
    filled = std::min(end, input.kept_count) - from;
    std::memcpy(into.data(), input.kept + from, filled);
    file.position_ += static_cast<std::int64_t>(filled);
    // The bytes are what the file held at one of its moments, but no length
    // belongs with them.
    if (input.unsettled) {
      RecordStatus(StatusFileChanged);
      return;
    }
  }
  // Past the kept bytes, reads go straight to the caller.
  while (filled < into.size()) {
    Host& host = CurrentHost();
    if (input.consumed != file.position_) {
      const std::int64_t at = host.Seek(input.handle, file.position_, SeekFrom::Start);
      if (at < 0) {
        RecordHostError(static_cast<int>(-at));
        return;
      }
      input.consumed = at;
      input.at_end = false;
    }
    if (input.at_end) break;
    const std::int64_t got = HostRead(into.data() + filled, into.size() - filled);
    if (!Took(got)) return;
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
  HonourUserBreak();
  if (input.kind == InputKind::Stream) {
    while (!input.at_end) {
      if (!Took(HostRead(drain_block, sizeof drain_block))) break;
    }
    return input.consumed;
  }
  // The size the system gave with the kept bytes: the header and the
  // length are of one state of the file.
  return input.state.size;
}

void CloseFile(DataFile& file) {
  if (!file.is_open_) {
    RecordStatus(StatusNotOpen);
    return;
  }
  HonourUserBreak();
  file.is_open_ = false;
}

void ReleaseInput() {
  if (!input.live) return;
  HonourUserBreak();
  input.live = false;
  const int result = CurrentHost().Close(input.handle);
  if (result < 0) RecordHostError(-result);
}

}  // namespace tavik::fileio
