#include "fileio/data_file.h"

#include <cerrno>

#include "fileio/console.h"
#include "fileio/host.h"
#include "fileio/status.h"

namespace tavik::fileio {

DataFile::~DataFile() {
  if (is_open_) CurrentHost().Close(handle_);
}

void BindFile(DataFile& file, const char* name) {
  if (file.is_open_) CurrentHost().Close(file.handle_);
  file.name_ = name;
  file.is_open_ = false;
  file.handle_ = -1;
}

void OpenForReading(DataFile& file) {
  if (file.is_open_) CloseFile(file);
  HonourUserBreak();
  const int handle = CurrentHost().OpenForReading(file.name_);
  if (handle < 0) {
    RecordHostError(-handle);
    return;
  }
  file.handle_ = handle;
  file.is_open_ = true;
}

void ReadExact(DataFile& file, std::span<std::uint8_t> into) {
  if (!file.is_open_) {
    RecordStatus(StatusNotOpen);
    return;
  }
  std::size_t filled = 0;
  // A pipe may deliver a header in pieces; a regular file takes one call.
  while (filled < into.size()) {
    HonourUserBreak();
    const std::int64_t got = CurrentHost().Read(file.handle_, into.data() + filled, into.size() - filled);
    if (got == -EINTR) continue;
    if (got < 0) {
      RecordHostError(static_cast<int>(-got));
      return;
    }
    if (got == 0) {
      RecordStatus(StatusShortRead);
      return;
    }
    filled += static_cast<std::size_t>(got);
  }
}

std::int64_t FileSizeInBytes(DataFile& file) {
  if (!file.is_open_) {
    RecordStatus(StatusNotOpen);
    return 0;
  }
  HonourUserBreak();
  Host& host = CurrentHost();
  const std::int64_t here = host.Seek(file.handle_, 0, SeekFrom::Current);
  if (here < 0) return 0;
  const std::int64_t length = host.Seek(file.handle_, 0, SeekFrom::End);
  if (length < 0) return 0;
  host.Seek(file.handle_, here, SeekFrom::Start);
  return length;
}

void CloseFile(DataFile& file) {
  if (!file.is_open_) {
    RecordStatus(StatusNotOpen);
    return;
  }
  HonourUserBreak();
  file.is_open_ = false;
  const int result = CurrentHost().Close(file.handle_);
  file.handle_ = -1;
  if (result < 0) RecordHostError(-result);
}

}  // namespace tavik::fileio
