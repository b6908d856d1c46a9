// The host for POSIX systems. The class is declared here, with the helpers
// more than one concern needs (a file's state and identity, the refusal of a
// folder or a pseudo file system's file); its calls are defined by concern in
// the files it includes, each with the helpers that concern alone needs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdint>

#include "system/host.h"
#include "system/path_rules.h"

namespace tavik::sys {
namespace {

FileState StateOf(const struct stat& info) {
  FileState state;
  state.size = S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : 0;
  state.change =
      static_cast<std::uint64_t>(info.st_ctim.tv_sec) * 1000000000U + static_cast<std::uint64_t>(info.st_ctim.tv_nsec);
  return state;
}

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.file = static_cast<std::uint64_t>(info.st_ino);
  identity.known = true;
  identity.regular = S_ISREG(info.st_mode);
  identity.stream = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
  return identity;
}

FileIdentity IdentityOfDescriptor(int handle) {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return {};
  return IdentityOf(info);
}

// Takes the status of what open() gave (a handle, or -1 with errno set) and
// returns the handle, or a negative error number. open() accepts a
// directory for reading; this tool must not.
int RefuseDirectory(int handle, struct stat& info) {
  if (handle < 0) return -errno;
  if (::fstat(handle, &info) != 0 || S_ISDIR(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(handle);
    return -error;
  }
  return handle;
}

int Within(HostHandle at) { return at == kNoFolder ? AT_FDCWD : static_cast<int>(at); }

#ifdef __linux__
// Not among the system's headers: the kernel keeps it to itself.
constexpr unsigned long kConfigFsMagic = 0x62656570;
#endif

// True when the open file is on one of the kernel's pseudo file systems,
// whose files are views of its state: reading one can take what it shows
// away (/proc/kmsg), and none is a picture. Each of them lives on an
// anonymous device (major number 0), as do tmpfs, overlay, btrfs and
// network file systems; a disk's file system never does, so it is never
// asked. Nor is a file on `plain_device`.

bool OnPseudoFileSystem(int handle, const struct stat& info, const std::uint64_t* plain_device) {
#ifdef __linux__
  if (major(info.st_dev) != 0) return false;
  if (plain_device != nullptr && *plain_device == static_cast<std::uint64_t>(info.st_dev)) return false;
  struct statfs system {};
  if (::fstatfs(handle, &system) != 0) return false;
  switch (static_cast<unsigned long>(system.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case kConfigFsMagic:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
      return true;
    default:
      return false;
  }
#else
  static_cast<void>(handle);
  static_cast<void>(info);
  static_cast<void>(plain_device);
  return false;
#endif
}

class PosixHost final : public Host {
 public:
  // files.inc
  HostHandle OpenForReading(HostHandle at, const char* name, const OpenRules& rules, InputKind& kind, FileState& state,
                            FileIdentity& identity) override;
  int NotAFileError() override;
  int WouldWaitError() override;
  int StatusAt(const char* path, bool follow, FileIdentity& identity, FileState& state) override;
  int Status(HostHandle handle, FileState& state) override;
  std::int64_t Read(HostHandle handle, std::uint8_t* into, std::size_t count) override;
  std::int64_t Seek(HostHandle handle, std::int64_t offset, SeekFrom from) override;
  int Close(HostHandle handle) override;

  // folders.inc
  HostHandle OpenFolder(HostHandle at, const char* name, bool follow, const std::uint64_t* plain_device,
                        FileIdentity& identity) override;
  int NotAFolderError() override;
  int ReadFolder(HostHandle folder, FolderListing& listing) override;
  int EntryTypeAt(HostHandle folder, const char* name, bool follow, EntryType& type) override;
  int CloseFolder(HostHandle folder) override;

  // streams.inc
  HostHandle OpenList(const char* name, FileIdentity& identity) override;
  HostHandle StandardInput(FileIdentity& identity) override;
  std::int64_t ReadList(HostHandle handle, std::uint8_t* into, std::size_t count) override;
  int WaitForList(HostHandle handle, int milliseconds) override;
  bool ListsMayBeUtf16() override;
  FileIdentity OutputIdentity() override;
  FileIdentity StreamIdentity(Stream stream) override;
  std::int64_t Write(Stream stream, const char* bytes, std::size_t count) override;
  bool IsTerminal(Stream stream) override;
  int TerminalColumns(Stream stream) override;
  void KeepClosedStreamsClosed() override;

  // threads.inc
  int StartThread(void (*body)(void*), void* argument) override;
  unsigned Processors() override;
  HostHandle OpenProcess() override;
  int OwnHandleTable() override;
  HostHandle BorrowFolder(HostHandle process, HostHandle folder, FileIdentity& identity) override;

  // environment.inc
  std::span<const char* const> CommandLineWords(int argc, char** argv) override;
  bool Environment(const char* name, std::string& value) override;

  // library.inc
  void* LoadHttpLibrary(std::string& why) override;
  void* LibraryFunction(void* library, const char* name) override;

  // signals.inc
  void CatchUserBreak(void (*note)()) override;
  int InterruptedError() override;

  // errors.inc
  std::string ErrorText(int error_number) override;

  // process.inc
  [[noreturn]] void Exit(int status) override;
};

}  // namespace
}  // namespace tavik::sys

#include "system/unix/environment.inc"
#include "system/unix/errors.inc"
#include "system/unix/files.inc"
#include "system/unix/folders.inc"
#include "system/unix/library.inc"
#include "system/unix/process.inc"
#include "system/unix/signals.inc"
#include "system/unix/streams.inc"
#include "system/unix/threads.inc"

namespace tavik::sys {

Host& SystemHost() {
  static PosixHost host;
  return host;
}

}  // namespace tavik::sys
