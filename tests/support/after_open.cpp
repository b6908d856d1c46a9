#include "tests/support/after_open.h"

#include <stdexcept>

#if defined(__linux__) && defined(__x86_64__)
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace tavik::testing {

#if defined(__linux__) && defined(__x86_64__)

bool CanActAfterFirstOpen() { return true; }

namespace {

std::string PeekString(pid_t pid, unsigned long long address) {
  std::string text;
  for (;;) {
    errno = 0;
    // ptrace takes the traced process's addresses as pointers.
    void* const at = reinterpret_cast<void*>(address + text.size());  // NOLINT(performance-no-int-to-ptr)
    const long word = ptrace(PTRACE_PEEKDATA, pid, at, nullptr);
    if (errno != 0) return text;
    for (std::size_t i = 0; i < sizeof word; ++i) {
      const char c = static_cast<char>((static_cast<unsigned long>(word) >> (8 * i)) & 0xFF);
      if (c == '\0') return text;
      text += c;
    }
  }
}

enum class StopAfter { Open, Read };

Outcome RunActing(const std::string& program, const std::vector<std::string>& args, const std::string& path,
                  const std::function<void()>& act, StopAfter stop) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int out[2];
  int err[2];
  if (CloseOnExecPipe(out) != 0 || CloseOnExecPipe(err) != 0) throw std::runtime_error("pipe failed");

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);

  int raw = 0;
  waitpid(pid, &raw, 0);  // stopped at exec
  // ptrace takes its options in the pointer's place.
  void* const options =
      reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);  // NOLINT(performance-no-int-to-ptr)
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, options);
  bool entering = true;
  bool opening_file = false;
  long long file_handle = -1;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) break;
    if (waitpid(pid, &raw, 0) != pid || WIFEXITED(raw) || WIFSIGNALED(raw)) break;
    if (!WIFSTOPPED(raw) || WSTOPSIG(raw) != (SIGTRAP | 0x80)) continue;
    user_regs_struct regs{};
    ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
    const bool is_open = regs.orig_rax == SYS_openat || regs.orig_rax == SYS_open;
    if (entering && is_open) {
      // A program linked dynamically opens its libraries first.
      opening_file = PeekString(pid, regs.orig_rax == SYS_openat ? regs.rsi : regs.rdi) == path;
    }
    const bool opened = !entering && is_open && opening_file && static_cast<long long>(regs.rax) >= 0;
    if (opened && file_handle < 0) file_handle = static_cast<long long>(regs.rax);
    const bool read_it = !entering && regs.orig_rax == SYS_read && file_handle >= 0 &&
                         static_cast<long long>(regs.rdi) == file_handle && static_cast<long long>(regs.rax) > 0;
    entering = !entering;
    if ((stop == StopAfter::Open && opened) || (stop == StopAfter::Read && read_it)) {
      act();
      ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
      break;
    }
  }

  Outcome outcome;
  outcome.out = ReadAll(out[0]);
  outcome.err = ReadAll(err[0]);
  close(out[0]);
  close(err[0]);
  outcome.status = WaitForProgram(pid);
  return outcome;
}

}  // namespace

Outcome RunActingAfterFirstOpen(const std::string& program, const std::vector<std::string>& args,
                                const std::string& path, const std::function<void()>& act) {
  return RunActing(program, args, path, act, StopAfter::Open);
}

Outcome RunActingAfterFirstRead(const std::string& program, const std::vector<std::string>& args,
                                const std::string& path, const std::function<void()>& act) {
  return RunActing(program, args, path, act, StopAfter::Read);
}

#else

bool CanActAfterFirstOpen() { return false; }

Outcome RunActingAfterFirstOpen(const std::string&, const std::vector<std::string>&, const std::string&,
                                const std::function<void()>&) {
  throw std::logic_error("no way to stop a program after its first open on this platform");
}

Outcome RunActingAfterFirstRead(const std::string&, const std::vector<std::string>&, const std::string&,
                                const std::function<void()>&) {
  throw std::logic_error("no way to stop a program after its first read on this platform");
}

#endif

}  // namespace tavik::testing
