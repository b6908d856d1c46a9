// The host for Windows. The class is declared here, with its state and the
// helpers more than one concern needs (names as the system takes them, and
// the waits a user break cuts short); its calls are defined by concern in the
// files it includes, which are parts of this file and take its headers.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <winioctl.h>

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "system/host.h"
#include "system/path_rules.h"
#include "system/unicode.h"
#include "system/windows/text.h"

namespace tavik::sys {
namespace {

// GetLastError as a positive number the seam can carry: an impossible 0 or a
// number too large for an int still reads as a failure.
int LastError() {
  const DWORD error = ::GetLastError();
  return error == 0 || error > INT_MAX ? ERROR_GEN_FAILURE : static_cast<int>(error);
}

HANDLE AsHandle(HostHandle handle) { return reinterpret_cast<HANDLE>(handle); }

std::size_t Index(Stream stream) { return stream == Stream::Error ? 1 : 0; }

// Lets a file server or a drive with no medium fail the call instead of
// putting up a dialog box that waits for someone to click it.
void NeverAskForADisk() { ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

bool StartsAsDevicePath(std::wstring_view path) {
  // \\?\ and \\.\ (either slash) reach the system's own names as they are.
  const auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  return path.size() >= 4 && slash(path[0]) && slash(path[1]) && (path[2] == L'?' || path[2] == L'.') && slash(path[3]);
}

// The full form of `path` as GetFullPathNameW makes it: . and .. resolved,
// the current directory put in front, trailing dots and spaces of the last
// part dropped, as the system does to every name it is given.
std::wstring FullPath(const std::wstring& path) {
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  return full;
}

// A full path as the \\?\ form that takes every character literally and
// any length.
std::wstring Literal(const std::wstring& full) {
  if (StartsAsDevicePath(full)) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The words of the command line, made once and kept for the process. A
// word a wildcard found is shown as the user typed its folder and the
// system spelled its name, and opened by the literal path of that file.
struct Word {
  std::string shown;
  std::wstring found_path;
};
std::vector<Word> words;
std::vector<const char*> word_pointers;
// The found words' literal paths, by the address of the text handed out.
std::unordered_map<const char*, const std::wstring*> found_paths;

// The name as CreateFileW should get it. A word a wildcard found is opened
// by the file's literal path, so a name ending in a dot or a space, or
// named like a device, reaches that file. Any other name keeps the meaning
// Windows gives it; a full path of MAX_PATH characters or more only opens
// in the \\?\ form, which in turn takes only a full path with
// backslashes: GetFullPathNameW gives exactly that, whatever the length,
// and resolves . and .. as the shorter form would have.
std::wstring SystemPath(const char* name) {
  const auto found = found_paths.find(name);
  if (found != found_paths.end()) return *found->second;
  std::wstring wide = windows::Widen(name);
  if (wide.empty() || StartsAsDevicePath(wide)) return wide;
  const std::wstring full = FullPath(wide);
  if (full.size() < MAX_PATH) return wide;
  return Literal(full);
}

// A folder a walk holds, as its literal path: Windows opens names within a
// folder only through its native calls, so entries are reached by the
// folder's full path and their own names, taken literally.
struct WalkFolder {
  std::wstring path;
};

WalkFolder& AsFolder(HostHandle handle) { return *reinterpret_cast<WalkFolder*>(handle); }

// `name` as CreateFileW should get it, within the folder `at`.
std::wstring PathWithin(HostHandle at, const char* name) {
  if (at == kNoFolder) return SystemPath(name);
  std::wstring path = AsFolder(at).path;
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path + windows::Widen(name);
}

// Only symbolic links and junctions are links: other reparse points
// (placeholders of cloud files, deduplicated files) are the files or
// folders they stand for.
bool IsLink(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// The same asked of an open handle.
bool IsLink(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  return IsLink(tag.FileAttributes, tag.ReparseTag);
}

// Opens `path` to ask what it is, following a link only if `follow`.
HANDLE OpenToAsk(const std::wstring& path, bool follow) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                       nullptr);
}

// Set once, before a break can arrive; read by the system's break thread.
void (*break_note)() = nullptr;
bool breaks_caught = false;
// The thread the program began on, whose writes the first cut reaches.
HANDLE main_thread = nullptr;

// Holds an SRW lock, shared or exclusive, for as long as it lives.
class LockHeld {
 public:
  LockHeld(SRWLOCK& lock, bool exclusive) : lock_(lock), exclusive_(exclusive) {
    if (exclusive_) {
      ::AcquireSRWLockExclusive(&lock_);
    } else {
      ::AcquireSRWLockShared(&lock_);
    }
  }
  ~LockHeld() {
    if (exclusive_) {
      ::ReleaseSRWLockExclusive(&lock_);
    } else {
      ::ReleaseSRWLockShared(&lock_);
    }
  }
  LockHeld(const LockHeld&) = delete;
  LockHeld& operator=(const LockHeld&) = delete;

 private:
  SRWLOCK& lock_;
  bool exclusive_;
};

// CancelSynchronousIo cuts short only a call that is already waiting, so a
// break that came just before a read began would leave the read waiting for
// good. The lock orders the two: either the read sees the break and never
// begins, or the break's thread sees the read and cuts it short until it
// has ended. Any thread may be waiting: each registers a handle to itself.
SRWLOCK wait_lock = SRWLOCK_INIT;
bool break_arrived = false;   // under wait_lock
std::vector<HANDLE> waiting;  // under wait_lock

bool BreakArrived() {
  const LockHeld held(wait_lock, false);
  return break_arrived;
}

// A handle to the calling thread that another thread may cancel its calls
// with, made once per thread and let go of with it.
HANDLE ThisThread() {
  struct Own {
    HANDLE handle = nullptr;
    Own() {
      ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &handle, THREAD_TERMINATE,
                        FALSE, 0);
    }
    ~Own() {
      if (handle != nullptr) ::CloseHandle(handle);
    }
    Own(const Own&) = delete;
    Own& operator=(const Own&) = delete;
  };
  thread_local const Own own;
  return own.handle;
}

template <typename Call>
auto WaitUnlessBroken(Call call) {
  const HANDLE self = ThisThread();
  bool broken = false;
  {
    const LockHeld held(wait_lock, true);
    broken = break_arrived;
    if (!broken && self != nullptr) waiting.push_back(self);
  }
  if (broken) {
    ::SetLastError(ERROR_OPERATION_ABORTED);
    return decltype(call())(FALSE);
  }
  const auto done = call();
  DWORD error = ::GetLastError();
  {
    const LockHeld held(wait_lock, true);
    const auto found = std::find(waiting.begin(), waiting.end(), self);
    if (found != waiting.end()) waiting.erase(found);
    // A call the break cut short is interrupted, whatever the system says
    // of it (Wine fails a cut console read as an invalid handle).
    if (!done && break_arrived) error = ERROR_OPERATION_ABORTED;
  }
  ::SetLastError(error);
  return done;
}

int WaitForPipeInstance(const std::wstring& path) {
  // Short slices: a break seen between two of them ends the wait on any
  // thread, even where a cancel cannot reach the wait itself.
  constexpr DWORD kSlice = 100;
  for (;;) {
    if (BreakArrived()) return -ERROR_OPERATION_ABORTED;
    if (WaitUnlessBroken([&] { return ::WaitNamedPipeW(path.c_str(), kSlice); })) return 0;
    const int error = LastError();
    if (error != ERROR_SEM_TIMEOUT) return -error;
  }
}

// Opens an existing file for reading. Sharing everything keeps a file open
// in an editor or a viewer readable, and keeps this run from stopping them
// saving or deleting it. Without FILE_FLAG_BACKUP_SEMANTICS a directory does
// not open.
HANDLE OpenSharedForReading(const std::wstring& path) {
  NeverAskForADisk();
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// ERROR_DIRECTORY_NOT_SUPPORTED, which not every SDK's headers name: what a
// folder opened as a file is, once told apart from a file access is denied to.
constexpr int kFolderRefused = 336;

// Waits for an instance of a busy named pipe, in slices so that a break
// ends the wait on any thread. Returns 0 to try the open again, or a
// negative error number.
int WaitForPipeInstance(const std::wstring& path);

// Opens as OpenSharedForReading does; a named pipe whose every instance is
// serving another reader is waited for, as any reader would wait for it, and
// a folder refused as access denied is told apart. Returns the handle, or
// INVALID_HANDLE_VALUE with the error number in `error`.
HANDLE OpenWaitingForPipe(const std::wstring& path, int& error, bool may_wait = true) {
  for (;;) {
    const HANDLE handle = OpenSharedForReading(path);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    error = LastError();
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD attributes = ::GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = kFolderRefused;
      }
    }
    if (error != ERROR_PIPE_BUSY || !may_wait) return INVALID_HANDLE_VALUE;
    error = WaitForPipeInstance(path);
    if (error != 0) {
      error = -error;
      return INVALID_HANDLE_VALUE;
    }
  }
}

// What the system says tells one file from another; unknown for anything
// but a file on disk.
FileIdentity IdentityOf(HANDLE handle) {
  FileIdentity identity;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK) return identity;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) return identity;
  identity.device = information.dwVolumeSerialNumber;
  identity.file = static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
  identity.known = true;
  identity.regular = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return identity;
}

class WindowsHost final : public Host {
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
  HostHandle OpenFolder(HostHandle at, const char* name, bool follow, const std::uint64_t* /*plain_device*/,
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
  std::span<const char* const> CommandLineWords(int /*argc*/, char** /*argv*/) override;
  bool Environment(const char* name, std::string& value) override;

  // library.inc
  void* LoadHttpLibrary(std::string& why) override;
  void* LibraryFunction(void*, const char*) override;

  // signals.inc
  void CatchUserBreak(void (*note)()) override;
  int InterruptedError() override;

  // errors.inc
  std::string ErrorText(int error_number) override;

  // process.inc
  [[noreturn]] void Exit(int status) override;

  // threads.inc
  void LetThreadsLeave();

 private:
  // A console shows characters, not bytes: text goes to it as UTF-16, so
  // every name shows right whatever its code page, and a character cut by
  // the end of one write is finished by the next.
  static std::int64_t WriteToConsole(HANDLE out, windows::ConsoleDecoder& decoder, std::string_view bytes) {
    std::wstring text;
    decoder.Decode(bytes, text);
    // In pieces the console takes whole, never parting a surrogate pair.
    constexpr std::size_t kPiece = 8192;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t take = std::min(kPiece, text.size() - at);
      if (at + take < text.size() && unicode::IsHighSurrogate(static_cast<char16_t>(text[at + take - 1]))) --take;
      DWORD put = 0;
      if (!::WriteConsoleW(out, text.data() + at, static_cast<DWORD>(take), &put, nullptr)) return -LastError();
      if (put == 0) return -ERROR_WRITE_FAULT;
      at += put;
    }
    return static_cast<std::int64_t>(bytes.size());
  }

  // A list read from a console is typed: its characters come as UTF-16,
  // whatever the console's code page, and go on as WTF-8 like every name.
  // Lists are read by the thread that runs the run, so what was typed is
  // that thread's; only which handle is typed into is asked from others.
  void NoteConsoleInput(HANDLE in) {
    DWORD mode = 0;
    const HANDLE console = in != nullptr && ::GetConsoleMode(in, &mode) ? in : nullptr;
    {
      const LockHeld held(handles_lock_, true);
      console_input_ = console;
    }
    typed_.clear();
    typed_at_ = 0;
    typed_ended_ = false;
    typed_high_ = 0;
  }

  std::int64_t ReadTyped(HANDLE in, std::uint8_t* into, std::size_t count) {
    while (typed_at_ == typed_.size() && !typed_ended_) {
      wchar_t chunk[1024];
      DWORD got = 0;
      ::SetLastError(ERROR_SUCCESS);
      if (!WaitUnlessBroken([&] { return ::ReadConsoleW(in, chunk, sizeof chunk / sizeof chunk[0], &got, nullptr); })) {
        return -LastError();
      }
      // Ctrl-C ends a console read with nothing read, which is not the end
      // of what is typed: the break is on its way to the handler.
      if (got == 0 && ::GetLastError() == ERROR_OPERATION_ABORTED) return -ERROR_OPERATION_ABORTED;
      std::wstring text;
      if (typed_high_ != 0) text += typed_high_;
      typed_high_ = 0;
      text.append(chunk, got);
      // Ctrl-Z ends what is typed, as it does for every console program.
      const std::size_t stop = text.find(L'\x1A');
      if (got == 0 || stop != std::wstring::npos) {
        typed_ended_ = true;
        text.resize(std::min(stop, text.size()));
      } else if (!text.empty() && unicode::IsHighSurrogate(static_cast<char16_t>(text.back()))) {
        // Half a pair: the rest comes with the next read.
        typed_high_ = text.back();
        text.pop_back();
      }
      typed_ = windows::Narrow(text);
      typed_at_ = 0;
    }
    const std::size_t take = std::min(count, typed_.size() - typed_at_);
    std::copy_n(typed_.data() + typed_at_, take, into);
    typed_at_ += take;
    return static_cast<std::int64_t>(take);
  }

  // Devices opened that cannot be read without waiting (a console), and
  // the console a list is typed into, asked of by every examination's
  // thread: under handles_lock_.
  SRWLOCK handles_lock_ = SRWLOCK_INIT;
  std::vector<HANDLE> waiting_devices_;
  HANDLE console_input_ = nullptr;
  // What was typed but not yet read.
  std::string typed_;
  std::size_t typed_at_ = 0;
  bool typed_ended_ = false;
  wchar_t typed_high_ = 0;
  // Each stream's console answer and its decoder, by Index.
  bool console_known_[2] = {};
  bool console_[2] = {};
  windows::ConsoleDecoder decoders_[2];
  // The threads started and not yet seen gone, which Exit waits for:
  // under threads_lock_.
  SRWLOCK threads_lock_ = SRWLOCK_INIT;
  std::vector<HANDLE> threads_;
};

}  // namespace
}  // namespace tavik::sys

#include "system/windows/environment.inc"
#include "system/windows/errors.inc"
#include "system/windows/files.inc"
#include "system/windows/folders.inc"
#include "system/windows/library.inc"
#include "system/windows/process.inc"
#include "system/windows/signals.inc"
#include "system/windows/streams.inc"
#include "system/windows/threads.inc"

namespace tavik::sys {

Host& SystemHost() {
  static WindowsHost host;
  return host;
}

}  // namespace tavik::sys
