#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace tavik::testing {

// A one-pass input the program opens by name: a pipe holding `bytes`, whose
// writer closes it once they are written. On POSIX a pipe named through
// /dev/fd; on Windows a named pipe served by a thread of the test.
class PipeInput {
 public:
  explicit PipeInput(const std::string& bytes);
  ~PipeInput();
  PipeInput(const PipeInput&) = delete;
  PipeInput& operator=(const PipeInput&) = delete;

  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::intptr_t end_ = -1;
  std::thread writer_;
};

// The host's error number for a refusal to read (a folder or file the user
// may not read), for a FakeHost to fail a call with.
extern const int kAccessDenied;

// Puts the file `from` in the place of `to`, which may be open, as a program
// saving a file does: at once on POSIX; on Windows, whose rename will not
// replace a name that is open, by moving `to` aside to `to`.old first.
void ReplaceByRename(const std::string& from, const std::string& to);

// Makes the file `size` bytes long without writing them or taking the disk
// space: the tail reads as zeros.
void GrowSparse(const std::string& path, std::int64_t size);

}  // namespace tavik::testing
