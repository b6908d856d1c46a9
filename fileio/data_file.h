#pragma once

#include <cstdint>
#include <span>

namespace tavik::fileio {

// A file as one stage of the run sees it: a name and, while open, a host
// handle. Failures are not returned: each operation leaves the pending status
// as it was on success and replaces it on failure (see status.h).
class DataFile {
 public:
  DataFile() = default;
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  // A stage that forgets CloseFile must not leak the handle; this release is
  // silent because the stage has already decided what it reports.
  ~DataFile();

  bool IsOpen() const { return is_open_; }

 private:
  friend void BindFile(DataFile& file, const char* name);
  friend void OpenForReading(DataFile& file);
  friend void ReadExact(DataFile& file, std::span<std::uint8_t> into);
  friend std::int64_t FileSizeInBytes(DataFile& file);
  friend void CloseFile(DataFile& file);

  const char* name_ = "";
  bool is_open_ = false;
  int handle_ = -1;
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
// the rest untouched.
void ReadExact(DataFile& file, std::span<std::uint8_t> into);
// The length as the file system reports it, found without reading; 0 when it
// cannot be found (a pipe, say), which is not recorded as a failure.
std::int64_t FileSizeInBytes(DataFile& file);
// Closed afterwards even when the host reports a failure.
void CloseFile(DataFile& file);

}  // namespace tavik::fileio
