#include "fileio/host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavik::fileio {
namespace {

class PosixHost final : public Host {
 public:
  int OpenForReading(const char* name) override {
    // O_NONBLOCK keeps a FIFO or device from holding the run hostage; a
    // regular file ignores it.
    const int handle = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) return -errno;
    // open() accepts a directory for reading; this tool must not.
    struct stat info {};
    if (::fstat(handle, &info) != 0 || S_ISDIR(info.st_mode)) {
      const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
      ::close(handle);
      return -error;
    }
    return handle;
  }

  std::int64_t Read(int handle, std::uint8_t* into, std::size_t count) override {
    const ssize_t got = ::read(handle, into, count);
    return got < 0 ? -errno : got;
  }

  std::int64_t Seek(int handle, std::int64_t offset, SeekFrom from) override {
    const int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(handle, static_cast<off_t>(offset), whence);
    return at < 0 ? -errno : at;
  }

  int Close(int handle) override { return ::close(handle) == 0 ? 0 : -errno; }

  std::int64_t WriteOutput(const char* bytes, std::size_t count) override {
    const ssize_t put = ::write(STDOUT_FILENO, bytes, count);
    return put < 0 ? -errno : put;
  }

  bool OutputIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }

  [[noreturn]] void Exit(int status) override { ::_exit(status); }
};

PosixHost system_host;
Host* current_host = &system_host;
unsigned generation = 1;

}  // namespace

Host& SystemHost() { return system_host; }

Host& CurrentHost() { return *current_host; }

unsigned HostGeneration() { return generation; }

Host* InstallHost(Host* host) {
  Host* const previous = current_host;
  current_host = host != nullptr ? host : &system_host;
  ++generation;
  return previous;
}

}  // namespace tavik::fileio
