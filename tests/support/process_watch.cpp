#include "tests/support/process_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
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

namespace {

pid_t HoldLease(const std::string& path, int go, const std::function<void()>* on_break) {
  int ready[2];
  if (CloseOnExecPipe(ready) != 0) return -1;
  const pid_t holder = fork();
  if (holder < 0) return -1;
  if (holder == 0) {
    sigset_t io;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    sigprocmask(SIG_BLOCK, &io, nullptr);
    const int fd = open(path.c_str(), O_RDWR);
    const char ok = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1 || ok != 'y') _exit(1);
    timespec limit{20, 0};
    const int asked = sigtimedwait(&io, nullptr, &limit);
    if (asked == SIGIO && on_break != nullptr) (*on_break)();
    if (go >= 0) {
      pollfd told{go, POLLIN, 0};
      poll(&told, 1, 10000);
    }
    fcntl(fd, F_SETLEASE, F_UNLCK);
    _exit(asked == SIGIO ? 0 : 2);
  }
  close(ready[1]);
  char ok = 'n';
  const bool told = read(ready[0], &ok, 1) == 1;
  close(ready[0]);
  if (told && ok == 'y') return holder;
  WaitForProgram(holder);
  return -1;
}

}  // namespace

pid_t StartLeaseHolder(const std::string& path, int go) { return HoldLease(path, go, nullptr); }

pid_t StartLeaseHolder(const std::string& path, const std::function<void()>& on_break) {
  return HoldLease(path, -1, &on_break);
}

}  // namespace tavik::testing
