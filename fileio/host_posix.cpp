// The host for POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "fileio/host.h"

namespace tavik::fileio {
namespace {

void (*break_note)() = nullptr;

constexpr int kWidePipe = 1 << 20;

extern "C" void OnUserBreak(int /*signal*/) {
  if (break_note != nullptr) break_note();
}

InputKind KindOf(mode_t mode) {
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return InputKind::Stream;
  if (S_ISCHR(mode)) return InputKind::Device;
  return InputKind::Seekable;
}

class PosixHost final : public Host {
 public:
  HostHandle OpenForReading(const char* name, InputKind& kind) override {
    // O_NONBLOCK keeps the open itself from waiting for a named pipe's
    // writer or a device; a regular file ignores it.
    const int handle = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) return -errno;
    // open() accepts a directory for reading; this tool must not.
    struct stat info {};
    if (::fstat(handle, &info) != 0 || S_ISDIR(info.st_mode)) {
      const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
      ::close(handle);
      return -error;
    }
    kind = KindOf(info.st_mode);
    // A pipe's reader waits for its writer, so a header written slowly still
    // arrives whole; a device keeps not waiting, so an idle terminal cannot
    // hang the run.
    if (kind == InputKind::Stream) {
      const int flags = ::fcntl(handle, F_GETFL);
      if (flags < 0 || ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(handle);
        return -error;
      }
#ifdef F_SETPIPE_SZ
      // A long stream is counted to its end; a wider pipe means fewer trips
      // between writer and reader. Only a hint: a refusal changes nothing.
      if (S_ISFIFO(info.st_mode)) static_cast<void>(::fcntl(handle, F_SETPIPE_SZ, kWidePipe));
#endif
    }
    return handle;
  }

  std::int64_t Read(HostHandle handle, std::uint8_t* into, std::size_t count) override {
    const ssize_t got = ::read(static_cast<int>(handle), into, count);
    return got < 0 ? -errno : got;
  }

  std::int64_t Seek(HostHandle handle, std::int64_t offset, SeekFrom from) override {
    const int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
    return at < 0 ? -errno : at;
  }

  int Close(HostHandle handle) override { return ::close(static_cast<int>(handle)) == 0 ? 0 : -errno; }

  std::int64_t WriteOutput(const char* bytes, std::size_t count) override {
    const ssize_t put = ::write(STDOUT_FILENO, bytes, count);
    return put < 0 ? -errno : put;
  }

  bool OutputIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }

  std::span<const char* const> CommandLineWords(int argc, char** argv) override {
    // A program started with no words at all has no name either.
    if (argc < 2) return {};
    return {argv + 1, static_cast<std::size_t>(argc - 1)};
  }

  void CatchUserBreak(void (*note)()) override {
    break_note = note;
    struct sigaction on_break {};
    on_break.sa_handler = OnUserBreak;
    sigemptyset(&on_break.sa_mask);
    // No SA_RESTART: a read or write that is waiting must return so the
    // break is seen.
    on_break.sa_flags = 0;
    struct sigaction inherited {};
    // A starter that ignores Ctrl-C (nohup, a script's background job)
    // expects the run to finish, as every Unix tool does.
    if (::sigaction(SIGINT, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
      ::sigaction(SIGINT, &on_break, nullptr);
    }
    // A closed pipe or a file-size limit on standard output is a failed
    // write to report, not a reason to die by a signal.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
  }

  int InterruptedError() override { return EINTR; }

  [[noreturn]] void Exit(int status) override { ::_exit(status); }
};

}  // namespace

Host& SystemHost() {
  static PosixHost host;
  return host;
}

}  // namespace tavik::fileio
