// The host for POSIX systems.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "system/host.h"
#include "system/path_rules.h"

namespace tavik::fileio {
namespace {

void (*break_note)() = nullptr;

constexpr int kWidePipe = 1 << 20;

// An examination needs little stack: its buffers are small, and a pipe's
// block is on the heap. The system's default (often 8 MiB a thread) would
// have a wide run reserve gigabytes.
constexpr std::size_t kThreadStack = std::size_t{256} * 1024;

extern "C" void OnUserBreak(int /*signal*/) {
  if (break_note != nullptr) break_note();
}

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

// strerror_r comes in two forms, told apart by what they return.
[[maybe_unused]] const char* TextFrom(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* TextFrom(const char* result, const char* /*buffer*/) { return result; }

// A disk's status gives no size; its end does, found without moving the
// position that reads continue from.
void MeasureDisk(int handle, FileState& state) {
  const off_t here = ::lseek(handle, 0, SEEK_CUR);
  const off_t end = here < 0 ? -1 : ::lseek(handle, 0, SEEK_END);
  if (end >= 0) state.size = end;
  if (here >= 0) ::lseek(handle, here, SEEK_SET);
}

// Opens for reading without waiting. A regular file under a lease (another
// program's, or a file server's oplock or delegation) refuses a non-waiting
// open with EWOULDBLOCK although any reader may open it: it is opened again,
// waiting as such a reader waits while the system breaks the lease. Anything
// else that refuses is not waited for.
int OpenWithoutStalling(int at, const char* name, bool may_wait, int flags = 0) {
  const int handle = ::openat(at, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
  if (handle >= 0 || (errno != EWOULDBLOCK && errno != EAGAIN)) return handle;
  if (!may_wait) {
    errno = EWOULDBLOCK;
    return -1;
  }
  const int refusal = errno;
  struct stat info {};
  if (::fstatat(at, name, &info, (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0) != 0 || !S_ISREG(info.st_mode)) {
    errno = refusal;
    return -1;
  }
  // Not retried on EINTR: a break must end the wait, and the caller sees it.
  return ::openat(at, name, O_RDONLY | O_NOCTTY | O_CLOEXEC | flags);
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

bool OnPseudoFileSystem(int handle, const struct stat& info, const std::uint64_t* plain_device);

// Opens what the link `name` leads to, only if that is a file on disk. On
// Linux the link is first followed to a handle that opens nothing (O_PATH:
// no pipe's writer wakes, no device's driver hears of it), and only a file
// found there is opened, through that handle, so a link changed meanwhile
// cannot send the open elsewhere. Returns the handle, `info` its status,
// or a negative error number.

int OpenLinkedFile(int at, const char* name, bool may_wait, const std::uint64_t* plain_device, struct stat& info) {
#ifdef O_PATH
  const int place = ::openat(at, name, O_PATH | O_CLOEXEC);
  if (place < 0) return -errno;
  // A folder is refused as every open refuses one, and a pseudo file
  // system's file is not even opened.
  const int error = ::fstat(place, &info) != 0                                                ? errno
                    : S_ISDIR(info.st_mode)                                                   ? EISDIR
                    : !S_ISREG(info.st_mode) || OnPseudoFileSystem(place, info, plain_device) ? ENOTBLK
                                                                                              : 0;
  if (error != 0) {
    ::close(place);
    return -error;
  }
  const std::string reopen = "/proc/self/fd/" + std::to_string(place);
  int handle = RefuseDirectory(OpenWithoutStalling(AT_FDCWD, reopen.c_str(), may_wait), info);
  if (handle == -ENOENT) {
    // No /proc: opened by name, and kept only if it is the file found.
    const FileIdentity found = IdentityOf(info);
    handle = RefuseDirectory(OpenWithoutStalling(at, name, may_wait), info);
    if (handle >= 0 && !SameFile(IdentityOf(info), found)) {
      ::close(handle);
      handle = -ENOTBLK;
    }
  }
  ::close(place);
  return handle;
#else
  static_cast<void>(plain_device);
  return RefuseDirectory(OpenWithoutStalling(at, name, may_wait), info);
#endif
}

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

// fstatat of a path of any length: one longer than the system takes at
// once is gone down a piece at a time, each within the folder before.
int StatusOfPath(const char* path, bool follow, struct stat& info) {
  const int last = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  std::string_view rest(path);
  if (rest.size() < PATH_MAX) return ::fstatat(AT_FDCWD, path, &info, last) == 0 ? 0 : -errno;
  int at = AT_FDCWD;
  std::string piece;
  int result = 0;
  while (rest.size() >= PATH_MAX) {
    // The longest start that ends at a separator and fits.
    const std::size_t cut = rest.substr(0, PATH_MAX - 1).rfind('/');
    if (cut == std::string_view::npos || cut == 0) {
      result = -ENAMETOOLONG;
      break;
    }
    piece.assign(rest.substr(0, cut));
    const int next = ::openat(at, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) {
      result = -errno;
      break;
    }
    if (at != AT_FDCWD) ::close(at);
    at = next;
    rest.remove_prefix(cut + 1);
  }
  if (result == 0) {
    piece.assign(rest);
    result = ::fstatat(at, piece.c_str(), &info, last) == 0 ? 0 : -errno;
  }
  if (at != AT_FDCWD) ::close(at);
  return result;
}

EntryType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::File;
  if (S_ISDIR(mode)) return EntryType::Folder;
  if (S_ISLNK(mode)) return EntryType::Link;
  return EntryType::Special;
}

#ifdef __linux__
// What a folder's listing says of an entry, without asking the entry.
EntryType TypeOfListed(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryType::File;
    case DT_DIR:
      return EntryType::Folder;
    case DT_LNK:
      return EntryType::Link;
    case DT_UNKNOWN:
      return EntryType::Unknown;
    default:
      return EntryType::Special;
  }
}

// Large reads take a big folder's entries in few calls; each thread that
// reads folders has its own block, made on first use.
constexpr std::size_t kListingBlock = std::size_t{128} * 1024;

int ReadWholeFolder(int folder, FolderListing& listing) {
  thread_local std::unique_ptr<char[]> block;
  if (!block) block = std::make_unique<char[]>(kListingBlock);
  for (;;) {
    const ssize_t got = ::getdents64(folder, block.get(), kListingBlock);
    if (got < 0) return -errno;
    if (got == 0) return 0;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(block.get() + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      listing.Add(name, TypeOfListed(entry->d_type));
    }
  }
}
#else
// Where the system has no call for a folder's raw entries, its portable
// reader does the same on a handle of its own.
int ReadWholeFolder(int folder, FolderListing& listing) {
  const int own = ::dup(folder);
  DIR* const reader = own < 0 ? nullptr : ::fdopendir(own);
  if (reader == nullptr) {
    const int error = errno;
    if (own >= 0) ::close(own);
    return -error;
  }
  ::rewinddir(reader);
  int result = 0;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(reader);
    if (entry == nullptr) {
      result = -errno;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") listing.Add(name, EntryType::Unknown);
  }
  ::closedir(reader);
  return result;
}
#endif

int Descriptor(Stream stream) { return stream == Stream::Error ? STDERR_FILENO : STDOUT_FILENO; }

InputKind KindOf(mode_t mode) {
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return InputKind::Stream;
  if (S_ISCHR(mode)) return InputKind::Device;
  return InputKind::Seekable;
}

class PosixHost final : public Host {
 public:
  HostHandle OpenForReading(HostHandle at, const char* name, const OpenRules& rules, InputKind& kind, FileState& state,
                            FileIdentity& identity) override {
    // O_NONBLOCK keeps the open itself from waiting for a named pipe's
    // writer or a device.
    struct stat info {};
    const bool files_only = rules.what != OpenRules::What::Named;
    int handle = -1;
    if (rules.what == OpenRules::What::File) {
      handle = OpenLinkedFile(Within(at), name, rules.may_wait, rules.plain_device, info);
      if (handle < 0) return handle;
    } else {
      const int flags = rules.what == OpenRules::What::FileNoLink ? O_NOFOLLOW : 0;
      handle = RefuseDirectory(OpenWithoutStalling(Within(at), name, rules.may_wait, flags), info);
      if (handle < 0) return handle;
    }
    if ((files_only && !S_ISREG(info.st_mode)) || OnPseudoFileSystem(handle, info, rules.plain_device)) {
      ::close(handle);
      return -NotAFileError();
    }
    kind = KindOf(info.st_mode);
    state = StateOf(info);
    identity = IdentityOf(info);
    if (S_ISBLK(info.st_mode)) MeasureDisk(handle, state);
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

  // Never an open's own error: a refusal is told apart from what the
  // system says of a file (a device without its driver is ENODEV).
  int NotAFileError() override { return ENOTBLK; }

  int StatusAt(const char* path, bool follow, FileIdentity& identity, FileState& state) override {
    struct stat info {};
    if (const int result = StatusOfPath(path, follow, info); result != 0) return result;
    identity = IdentityOf(info);
    state = StateOf(info);
    return 0;
  }

  unsigned Processors() override {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online < 1 ? 1U : static_cast<unsigned>(online);
  }

  bool Environment(const char* name, std::string& value) override {
    const char* const found = ::getenv(name);
    if (found == nullptr) return false;
    value = found;
    return true;
  }

  void* LoadHttpLibrary(std::string& why) override {
    // A program linked statically has no loader to share the C library
    // with what it loads: libcurl and its TLS library would run on a second
    // copy of it, which they do not survive.
    if (::getauxval(AT_BASE) == 0) {
      why = "this program is linked statically, so it cannot load libcurl: build it with -DTAVIK_STATIC=OFF";
      return nullptr;
    }
    // The soname, as the distribution's runtime package installs it: the
    // unversioned name comes only with the headers.
    void* const library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* const error = ::dlerror();
      why = error != nullptr ? error : "libcurl.so.4 could not be loaded";
    }
    return library;
  }

  void* LibraryFunction(void* library, const char* name) override { return ::dlsym(library, name); }

  HostHandle OpenFolder(HostHandle at, const char* name, bool follow, const std::uint64_t* plain_device,
                        FileIdentity& identity) override {
    const int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    const int handle = ::openat(Within(at), name, flags);
    if (handle < 0) return -errno;
    struct stat info {};
    if (::fstat(handle, &info) != 0) {
      const int error = errno;
      ::close(handle);
      return -error;
    }
    if (OnPseudoFileSystem(handle, info, plain_device)) {
      ::close(handle);
      return -NotAFileError();
    }
    identity = IdentityOf(info);
    return handle;
  }

  int NotAFolderError() override { return ENOTDIR; }

  int ReadFolder(HostHandle folder, FolderListing& listing) override {
    return ReadWholeFolder(static_cast<int>(folder), listing);
  }

  int EntryTypeAt(HostHandle folder, const char* name, bool follow, EntryType& type) override {
    struct stat info {};
    if (::fstatat(Within(folder), name, &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return -errno;
    type = TypeOf(info.st_mode);
    return 0;
  }

  int CloseFolder(HostHandle folder) override { return ::close(static_cast<int>(folder)) != 0 ? -errno : 0; }

  int Status(HostHandle handle, FileState& state) override {
    struct stat info {};
    if (::fstat(static_cast<int>(handle), &info) != 0) return -errno;
    state = StateOf(info);
    if (S_ISBLK(info.st_mode)) MeasureDisk(static_cast<int>(handle), state);
    return 0;
  }

  HostHandle OpenList(const char* name, FileIdentity& identity) override {
    struct stat info {};
    const int handle = RefuseDirectory(::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC), info);
    if (handle >= 0) identity = IdentityOf(info);
    return handle;
  }

  HostHandle StandardInput(FileIdentity& identity) override {
    identity = IdentityOfDescriptor(STDIN_FILENO);
    return STDIN_FILENO;
  }

  FileIdentity OutputIdentity() override { return IdentityOfDescriptor(STDOUT_FILENO); }

  FileIdentity StreamIdentity(Stream stream) override { return IdentityOfDescriptor(Descriptor(stream)); }

  bool ListsMayBeUtf16() override { return false; }

  std::int64_t Read(HostHandle handle, std::uint8_t* into, std::size_t count) override {
    const ssize_t got = ::read(static_cast<int>(handle), into, count);
    return got < 0 ? -errno : got;
  }

  std::int64_t ReadList(HostHandle handle, std::uint8_t* into, std::size_t count) override {
    for (;;) {
      const std::int64_t got = Read(handle, into, count);
      if (got != -EAGAIN && got != -EWOULDBLOCK) return got;
      // Left non-blocking by whoever started the run: wait for the writer
      // as a blocking read would. A signal ends the wait with EINTR.
      struct pollfd ready {};
      ready.fd = static_cast<int>(handle);
      ready.events = POLLIN;
      if (::poll(&ready, 1, -1) < 0) return -errno;
    }
  }

  int WaitForList(HostHandle handle, int milliseconds) override {
    struct pollfd ready {};
    ready.fd = static_cast<int>(handle);
    ready.events = POLLIN;
    const int result = ::poll(&ready, 1, milliseconds);
    return result < 0 ? -errno : result;
  }

  std::int64_t Seek(HostHandle handle, std::int64_t offset, SeekFrom from) override {
    const int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    const off_t at = ::lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
    return at < 0 ? -errno : at;
  }

  int Close(HostHandle handle) override {
    if (::close(static_cast<int>(handle)) == 0) return 0;
    // POSIX lets a close cut short by a signal report EINPROGRESS once the
    // descriptor is gone: that close is done.
    return errno == EINPROGRESS ? 0 : -errno;
  }

  std::int64_t Write(Stream stream, const char* bytes, std::size_t count) override {
    const ssize_t put = ::write(Descriptor(stream), bytes, count);
    return put < 0 ? -errno : put;
  }

  bool IsTerminal(Stream stream) override { return ::isatty(Descriptor(stream)) == 1; }

  int TerminalColumns(Stream stream) override {
    struct winsize size {};
    if (::ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

  void KeepClosedStreamsClosed() override {
    // One call tells which of the three are closed.
    struct pollfd streams[3] = {};
    for (int at = 0; at < 3; ++at) streams[at].fd = at;
    if (::poll(streams, 3, 0) < 0) return;
    for (int at = 0; at < 3; ++at) {
      if ((streams[at].revents & POLLNVAL) == 0) continue;
      // Opened the wrong way round, so that a write to standard output (or
      // a read of standard input) fails as on a closed stream; open() takes
      // the lowest free number, which is this one.
      const int placeholder = ::open("/dev/null", at == STDIN_FILENO ? O_WRONLY : O_RDONLY);
      if (placeholder >= 0 && placeholder != at) ::close(placeholder);
    }
  }

  int StartThread(void (*body)(void*), void* argument) override {
    struct Start {
      void (*body)(void*);
      void* argument;
    };
    auto* start = new Start{body, argument};
    pthread_attr_t attributes;
    if (int error = ::pthread_attr_init(&attributes); error != 0) {
      delete start;
      return -error;
    }
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attributes, kThreadStack);
    // The new thread takes no signal: a break reaches the run's own thread,
    // which sees it and ends the run, whatever the pool is waiting for.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    const int error = ::pthread_create(
        &thread, &attributes,
        [](void* given) -> void* {
          const Start run = *static_cast<Start*>(given);
          delete static_cast<Start*>(given);
          run.body(run.argument);
          return nullptr;
        },
        start);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
    if (error != 0) {
      delete start;
      return -error;
    }
    return 0;
  }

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

  int WouldWaitError() override { return EWOULDBLOCK; }

  int InterruptedError() override { return EINTR; }

  std::string ErrorText(int error_number) override {
    char buffer[256] = {};
    const char* text = TextFrom(::strerror_r(error_number, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0') return "error " + std::to_string(error_number);
    return text;
  }

  [[noreturn]] void Exit(int status) override { ::_exit(status); }
};

}  // namespace

// Every error number this host gives, as a reason that holds on every host.
FailureReason ReasonOf(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      return FailureReason::NotFound;
    case EACCES:
    case EPERM:
      return FailureReason::PermissionDenied;
    case EISDIR:
      return FailureReason::IsADirectory;
    case ENAMETOOLONG:
      return FailureReason::NameTooLong;
    case ELOOP:
      return FailureReason::LinkLoop;
    case EILSEQ:
    case EINVAL:
      return FailureReason::BadName;
    case ETXTBSY:
    case EBUSY:
    // A lease that could not be waited for; EAGAIN is the same number on
    // Linux, and a case of its own where it is not.
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
      return FailureReason::Busy;
    default:
      return FailureReason::Other;
  }
}

Host& SystemHost() {
  static PosixHost host;
  return host;
}

bool BackslashOnlySeparatesFolders() { return false; }

char FolderSeparator() { return '/'; }

bool IsFolderSeparator(char c) { return c == '/'; }

}  // namespace tavik::fileio
