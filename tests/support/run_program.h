#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavik::testing {

struct Outcome {
  std::string out;
  std::string err;
  // The exit status, or 128 plus the signal that ended the process.
  int status;
};

// Runs `program` with `args` (not counting its own name) to the end and
// collects both output streams.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args);

// Starts `program` with standard output on `out_fd` and standard error on
// `err_fd`; returns its process id.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, int out_fd, int err_fd);
// Waits for the process and returns its status as in Outcome.
int WaitForProgram(pid_t pid);
// Reads until every writer has closed `fd`.
std::string ReadAll(int fd);

}  // namespace tavik::testing
