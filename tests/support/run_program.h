#pragma once

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace tavik::testing {

struct Outcome {
  std::string out;
  std::string err;
  // The exit status, or 128 plus the signal that ended the process.
  int status;
};

// Runs `program` with `args` (not counting its own name) to the end and
// collects both output streams. Arguments are UTF-8.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args);

#ifdef _WIN32
// The program's full name: a relative one is taken from the directory of
// the running test, since a test's working directory is the runner's choice.
std::wstring ProgramPath(const std::string& program);
// The command line a Windows program splits back into `program` and `args`
// exactly, quoting and escaping as its runtime expects.
std::wstring CommandLine(const std::wstring& program, const std::vector<std::string>& args);
std::wstring Widen(const std::string& utf8);
#else
// Starts `program` with standard output on `out_fd` (closed when negative)
// and standard error on `err_fd`; returns its process id.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, int out_fd, int err_fd);
// Waits for the process and returns its status as in Outcome.
int WaitForProgram(pid_t pid);
// Reads until every writer has closed `fd`.
std::string ReadAll(int fd);
// pipe2 with O_CLOEXEC where the system has it.
int CloseOnExecPipe(int ends[2]);
#endif

}  // namespace tavik::testing
