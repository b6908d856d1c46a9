#include <unistd.h>
#include <cerrno>

#include <cstdio>
#include <stdexcept>

#include "tests/support/platform.h"

namespace tavik::testing {

const int kAccessDenied = EACCES;

PipeInput::PipeInput(const std::string& bytes) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
  // The whole of it fits in the pipe's buffer, so no writer has to wait.
  const ssize_t put = ::write(ends[1], bytes.data(), bytes.size());
  ::close(ends[1]);
  if (put != static_cast<ssize_t>(bytes.size())) throw std::runtime_error("pipe write failed");
  end_ = ends[0];
  name_ = "/dev/fd/" + std::to_string(ends[0]);
}

PipeInput::~PipeInput() { ::close(static_cast<int>(end_)); }

void ReplaceByRename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw std::runtime_error("rename failed");
}

void GrowSparse(const std::string& path, std::int64_t size) {
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw std::runtime_error("truncate failed");
}

}  // namespace tavik::testing
