#pragma once

#include <cstdint>
#include <span>

namespace tavik::fileio {

// A file as one stage of the run sees it: a name and, while open, a place in
// the run's input. Failures are not returned: each operation leaves the
// pending status as it was on success and replaces it on failure (see
// status.h).
//
// Every stage of a run opens the file for itself, but the operating system
// opens it only once: the first OpenForReading of a name opens it, and later
// ones of the same name share that open file, starting again at its first
// byte. So the stages all see one and the same file, even when it is renamed
// over, rewritten or deleted meanwhile, and a pipe gives every stage the bytes
// the first stage read. The run ends its use of the file with ReleaseInput.
class DataFile {
 public:
  DataFile() = default;
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  ~DataFile() = default;

  bool IsOpen() const { return is_open_; }

 private:
  friend void BindFile(DataFile& file, const char* name);
  friend void OpenForReading(DataFile& file);
  friend void ReadExact(DataFile& file, std::span<std::uint8_t> into);
  friend std::int64_t FileSizeInBytes(DataFile& file);
  friend void CloseFile(DataFile& file);

  const char* name_ = "";
  bool is_open_ = false;
  std::int64_t position_ = 0;
};

// Names the file to open next. The whole name is kept (never cut), and it is
// borrowed, not copied: it must outlive the binding, as the words of the
// command line do.
void BindFile(DataFile& file, const char* name);
// Closes the file first if it is open, then opens the named existing file for
// reading only, positioned at byte 0. Directories are refused.
void OpenForReading(DataFile& file);
// Reads into.size() bytes from the current position. A short read records
// StatusShortRead and leaves the bytes that did arrive at the front of `into`,
// the rest untouched. A failed read delivers nothing.
void ReadExact(DataFile& file, std::span<std::uint8_t> into);
// The length in bytes. A file on disk reports it without being read, and 0 is
// returned, with nothing recorded, when that fails; a pipe is read to its end
// (counted, not kept); a device gives what the system says, or 0.
std::int64_t FileSizeInBytes(DataFile& file);
// Closed afterwards; the run's open file stays open for the next stage.
void CloseFile(DataFile& file);

// Closes the run's open file, if any. A failure is recorded like a failed
// close.
void ReleaseInput();

}  // namespace tavik::fileio
