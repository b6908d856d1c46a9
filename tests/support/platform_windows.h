#pragma once
// What only the Windows tests need: pipe servers that end their sessions
// either way Windows allows, and runs given a raw command line.
#include <cstdint>
#include <string>
#include <thread>

#include "tests/support/run_program.h"

namespace tavik::testing {

// How a named pipe's server ends its session once its bytes are written.
enum class PipeEnding {
  // Closes its end: the reader's next read fails with ERROR_BROKEN_PIPE.
  Close,
  // Waits until everything was read, then disconnects, as Microsoft's
  // servers do: the next read fails with ERROR_PIPE_NOT_CONNECTED.
  FlushAndDisconnect,
};

// A named pipe \\.\pipe\... holding `bytes`, served by a thread of the test
// to the first reader, then ended as `ending` says.
class NamedPipe {
 public:
  NamedPipe(const std::string& bytes, PipeEnding ending);
  ~NamedPipe();
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::thread server_;
};

// Runs `program` with `words` as its command line after the program's own
// quoted name, exactly as given: the program splits it itself.
Outcome RunCommandLine(const std::string& program, const std::wstring& words);

}  // namespace tavik::testing
