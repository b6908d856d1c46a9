#include "tests/support/process_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <fstream>
#include <string>
#include <thread>

#include "tests/support/run_program.h"

namespace tavik::testing {

bool CanSeeProcessState() { return access("/proc/self/stat", R_OK) == 0; }

char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto after_name = line.rfind(')');
  return after_name == std::string::npos || after_name + 2 >= line.size() ? '?' : line[after_name + 2];
}

bool WaitUntilBlocked(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ProcessState(pid) != 'S' && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ProcessState(pid) == 'S';
}

int WaitWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      WaitForProgram(pid);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

pid_t StartWaitingWriter(const TempDir& dir, const std::string& fifo, const Bytes& bytes) {
  const std::string source = dir.Write(std::filesystem::path(fifo).filename().string() + ".source", bytes);
  if (!std::filesystem::exists(fifo) && ::mkfifo(fifo.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot make " + fifo);
  }
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t writer = StartProgram("/bin/sh", {"-c", R"(cat "$0" >"$1")", source, fifo}, null, null);
  close(null);
  // A run that opens the pipe before its writer finds it empty.
  if (!WaitUntilBlocked(writer)) throw std::runtime_error("the writer never waited for a reader");
  return writer;
}

}  // namespace tavik::testing
