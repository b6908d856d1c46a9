#pragma once

#include <cstddef>
#include <cstdint>

namespace tavik::fileio {

enum class SeekFrom { Start, Current, End };

// Everything Tavik asks of the operating system. The rest of the layer talks
// to the host only through this seam, so tests can make any single call fail.
// Failures come back as negative error numbers (as from the raw system call),
// never through errno.
class Host {
 public:
  // Opens an existing file for reading only. Never creates, truncates or
  // waits (a FIFO without a writer opens at once); a directory is refused.
  // Returns a handle, or a negative error number.
  virtual int OpenForReading(const char* name) = 0;
  // Returns the count of bytes read (0 at the end), or a negative error number.
  virtual std::int64_t Read(int handle, std::uint8_t* into, std::size_t count) = 0;
  // Returns the new position, or a negative error number.
  virtual std::int64_t Seek(int handle, std::int64_t offset, SeekFrom from) = 0;
  // Returns 0, or a negative error number. The handle is gone either way.
  virtual int Close(int handle) = 0;
  // Writes to standard output. Returns the count written, or a negative error number.
  virtual std::int64_t WriteOutput(const char* bytes, std::size_t count) = 0;
  virtual bool OutputIsTerminal() = 0;
  [[noreturn]] virtual void Exit(int status) = 0;

 protected:
  // Hosts are never deleted through this interface; a non-virtual destructor
  // keeps the process-wide system host free of exit-time work.
  Host() = default;
  Host(const Host&) = default;
  Host& operator=(const Host&) = default;
  ~Host() = default;
};

// The host in use: the operating system unless a test installed another.
Host& CurrentHost();
Host& SystemHost();
// Makes `host` current (nullptr restores the operating system) and returns
// the one it replaces.
Host* InstallHost(Host* host);
// Changes whenever InstallHost does, so answers cached from one host are not
// taken for another that happens to live at the same address.
unsigned HostGeneration();

}  // namespace tavik::fileio
