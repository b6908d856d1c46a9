// The host for Windows.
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

namespace tavik::fileio {
namespace {

// GetLastError as a positive number the seam can carry: an impossible 0 or a
// number too large for an int still reads as a failure.
int LastError() {
  const DWORD error = ::GetLastError();
  return error == 0 || error > INT_MAX ? ERROR_GEN_FAILURE : static_cast<int>(error);
}

// An examination needs little stack: its buffers are small, and a pipe's
// block is on the heap.
constexpr SIZE_T kThreadStack = 256 * 1024;

HANDLE AsHandle(HostHandle handle) { return reinterpret_cast<HANDLE>(handle); }

DWORD StandardHandle(Stream stream) { return stream == Stream::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE; }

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

// The literal full path of a folder named as the user typed it, so that its
// entries' names are joined to it as they are.
std::wstring FolderPath(const char* name) {
  const std::wstring path = SystemPath(name);
  if (StartsAsDevicePath(path)) return path;
  const std::wstring full = FullPath(path);
  return full.empty() ? path : Literal(full);
}

// The folder above a literal path: its last part dropped.
std::wstring ParentPath(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos) return path;
  // A drive's or a share's root keeps its backslash.
  const std::wstring parent = path.substr(0, cut);
  return parent.back() == L':' ? parent + L'\\' : parent;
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

EntryType TypeOfFound(const WIN32_FIND_DATAW& found) {
  if (IsLink(found.dwFileAttributes, found.dwReserved0)) return EntryType::Link;
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::Folder : EntryType::File;
}

// Opens `path` to ask what it is, following a link only if `follow`.
HANDLE OpenToAsk(const std::wstring& path, bool follow) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                       nullptr);
}

// Read without waiting, as the POSIX host does with O_NONBLOCK. A console is
// never read: ReadFile on one waits for a whole typed line. A serial port is
// told to give only what has already arrived.
bool ReadsWithoutWaiting(HANDLE handle) {
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) return false;
  COMMTIMEOUTS timeouts{};
  if (::GetCommTimeouts(handle, &timeouts)) {
    timeouts = COMMTIMEOUTS{MAXDWORD, 0, 0, 0, 0};
    return ::SetCommTimeouts(handle, &timeouts) != 0;
  }
  return true;
}

bool HasWildcard(std::wstring_view text) { return text.find_first_of(L"*?") != std::wstring_view::npos; }

// Case folded as the file system folds it for its own comparisons.
std::wstring Upper(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  std::wstring out(text.size(), L'\0');
  const int made =
      ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), size, out.data(), size, nullptr, nullptr, 0);
  if (made != size) return std::wstring(text);
  return out;
}

// A word with * or ? in its last part stands for the files there whose long
// names match, in name order, as Windows programs that expand their own
// words do; hidden and system files are left out, as dir leaves them out. A
// word that matches nothing, whose folder part holds a wildcard, or that
// names the system's own namespaces (\\?\, \\.\) is kept as typed.
void AddWord(const std::wstring& word) {
  std::size_t cut = word.find_last_of(L"\\/");
  if (cut == std::wstring::npos && word.size() >= 2 && word[1] == L':') cut = 1;
  const std::size_t name_at = cut == std::wstring::npos ? 0 : cut + 1;
  const std::wstring_view pattern = std::wstring_view(word).substr(name_at);
  const std::wstring folder = word.substr(0, name_at);
  if (!HasWildcard(pattern) || HasWildcard(folder) || StartsAsDevicePath(word)) {
    words.push_back({windows::Narrow(word), {}});
    return;
  }
  // Searched through the literal path, so a folder of any length is
  // searched; the typed folder keeps its usual meaning.
  std::wstring base = FullPath(folder.empty() ? L"." : folder);
  if (base.empty()) {
    words.push_back({windows::Narrow(word), {}});
    return;
  }
  if (base.back() != L'\\') base += L'\\';
  base = Literal(base);
  // Every name in the folder is matched here, against its long name only:
  // the system's own matching also tries each file's 8.3 short name.
  const std::wstring upper_pattern = Upper(pattern);
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW((base + L'*').c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<Word> matches;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L".." || (found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) {
        continue;
      }
      if (!windows::MatchesWildcard(Upper(name), upper_pattern)) continue;
      matches.push_back({windows::Narrow(folder + found.cFileName), base + found.cFileName});
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  if (matches.empty()) {
    words.push_back({windows::Narrow(word), {}});
    return;
  }
  std::sort(matches.begin(), matches.end(), [](const Word& a, const Word& b) { return a.shown < b.shown; });
  for (Word& match : matches) words.push_back(std::move(match));
}

// Set once, before a break can arrive; read by the system's break thread.
void (*break_note)() = nullptr;
bool breaks_caught = false;
// The thread that runs the run, whose writes the first cut reaches.
HANDLE run_thread = nullptr;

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

BOOL WINAPI OnControlEvent(DWORD event) {
  // Closing the console window, logging off and shutting down keep their
  // default handling: the process ends, as a hang-up ends it on POSIX.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (break_note != nullptr) break_note();
  if (!breaks_caught) return TRUE;
  // A read or write that is waiting, on any thread, is cut short, as a
  // signal cuts short a system call on POSIX; it fails with
  // ERROR_OPERATION_ABORTED. Writes are not made through WaitUnlessBroken,
  // so only this first cut of the main thread's calls reaches them; the
  // loop is for the calls that are.
  {
    const LockHeld held(wait_lock, true);
    break_arrived = true;
  }
  if (run_thread != nullptr) ::CancelSynchronousIo(run_thread);
  for (;;) {
    {
      const LockHeld held(wait_lock, true);
      if (waiting.empty()) return TRUE;
      for (const HANDLE thread : waiting) ::CancelSynchronousIo(thread);
    }
    ::Sleep(1);
  }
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
  HostHandle OpenForReading(HostHandle at, const char* name, const OpenRules& rules, InputKind& kind, FileState& state,
                            FileIdentity& identity) override {
    // Identity costs a call of its own here. A name as given needs it only
    // for a list that is not a file on disk, and a console or a pipe named
    // in its own list is never the same stream (each open of a pipe is an
    // instance of its own); a walk's entry needs it, to be reported under
    // its path only while the path leads to the file read.
    // Windows has no pseudo file systems to refuse.
    const std::wstring path = PathWithin(at, name);
    const bool files_only = rules.what != OpenRules::What::Named;
    if (rules.what == OpenRules::What::FileNoLink) {
      // A link put in the place of the listed file is reported as a link,
      // never followed.
      const HANDLE asked = OpenToAsk(path, false);
      if (asked == INVALID_HANDLE_VALUE) return -LastError();
      const bool link = IsLink(asked);
      ::CloseHandle(asked);
      if (link) return -ERROR_CANT_RESOLVE_FILENAME;
    }
    int error = 0;
    const HANDLE handle = OpenWaitingForPipe(path, error, rules.may_wait);
    if (handle == INVALID_HANDLE_VALUE) return -error;
    if (files_only && ::GetFileType(handle) != FILE_TYPE_DISK) {
      ::CloseHandle(handle);
      return -NotAFileError();
    }
    switch (::GetFileType(handle)) {
      case FILE_TYPE_PIPE:
        kind = InputKind::Stream;
        break;
      case FILE_TYPE_CHAR:
        kind = InputKind::Device;
        break;
      default:
        kind = InputKind::Seekable;
        break;
    }
    if (kind == InputKind::Device && !ReadsWithoutWaiting(handle)) {
      const LockHeld held(handles_lock_, true);
      waiting_devices_.push_back(handle);
    }
    state = FileState{};
    if (kind == InputKind::Seekable) Status(reinterpret_cast<HostHandle>(handle), state);
    if (files_only) identity = IdentityOf(handle);
    return reinterpret_cast<HostHandle>(handle);
  }

  int Status(HostHandle handle, FileState& state) override {
    state = FileState{};
    const HANDLE file = AsHandle(handle);
    if (::GetFileType(file) != FILE_TYPE_DISK) return 0;
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return -LastError();
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) {
      // A disk or volume opened whole has no file size: its length is the
      // medium's.
      GET_LENGTH_INFORMATION length{};
      DWORD got = 0;
      if (!::DeviceIoControl(file, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &got, nullptr)) {
        return -LastError();
      }
      size = length.Length;
    }
    state.size = size.QuadPart;
    // FAT keeps no change time; there the last write's time stands in.
    const LONGLONG change = basic.ChangeTime.QuadPart != 0 ? basic.ChangeTime.QuadPart : basic.LastWriteTime.QuadPart;
    state.change = static_cast<std::uint64_t>(change);
    return 0;
  }

  HostHandle OpenList(const char* name, FileIdentity& identity) override {
    int error = 0;
    const HANDLE handle = OpenWaitingForPipe(SystemPath(name), error);
    if (handle == INVALID_HANDLE_VALUE) return -error;
    NoteConsoleInput(handle);
    identity = IdentityOf(handle);
    return reinterpret_cast<HostHandle>(handle);
  }

  HostHandle StandardInput(FileIdentity& identity) override {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    NoteConsoleInput(in);
    identity = IdentityOf(in);
    return reinterpret_cast<HostHandle>(in);
  }

  FileIdentity OutputIdentity() override { return IdentityOf(::GetStdHandle(STD_OUTPUT_HANDLE)); }

  FileIdentity StreamIdentity(Stream stream) override { return IdentityOf(::GetStdHandle(StandardHandle(stream))); }

  bool ListsMayBeUtf16() override { return true; }

  std::int64_t ReadList(HostHandle handle, std::uint8_t* into, std::size_t count) override {
    // A Windows pipe or file handle has no mode that reads without waiting.
    return Read(handle, into, count);
  }

  int WaitForList(HostHandle handle, int milliseconds) override {
    // Only a pipe can be asked whether it has bytes without reading it; a
    // file or a console is read as it comes.
    if (::GetFileType(AsHandle(handle)) != FILE_TYPE_PIPE) return 1;
    constexpr DWORD kSlice = 10;
    for (DWORD waited = 0;; waited += kSlice) {
      if (BreakArrived()) return -ERROR_OPERATION_ABORTED;
      DWORD available = 0;
      // A pipe whose writer has gone fails here, and its read gives the end.
      if (!::PeekNamedPipe(AsHandle(handle), nullptr, 0, nullptr, &available, nullptr) || available != 0) return 1;
      if (milliseconds >= 0 && waited >= static_cast<DWORD>(milliseconds)) return 0;
      ::Sleep(kSlice);
    }
  }

  std::int64_t Read(HostHandle handle, std::uint8_t* into, std::size_t count) override {
    bool waiting_device = false;
    bool typed = false;
    {
      const LockHeld held(handles_lock_, false);
      waiting_device =
          std::find(waiting_devices_.begin(), waiting_devices_.end(), AsHandle(handle)) != waiting_devices_.end();
      typed = AsHandle(handle) == console_input_;
    }
    // Nothing typed yet is what a console always has to offer a reader that
    // will not wait.
    if (waiting_device) return -ERROR_NOT_READY;
    if (typed) return ReadTyped(AsHandle(handle), into, count);
    DWORD got = 0;
    const auto asked = static_cast<DWORD>(std::min<std::size_t>(count, 1U << 30));
    if (!WaitUnlessBroken([&] { return ::ReadFile(AsHandle(handle), into, asked, &got, nullptr); })) {
      const int error = LastError();
      // A pipe whose writer has gone is at its end, whether the writer
      // closed its end or, as a pipe server ends a session, flushed and
      // disconnected it.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return 0;
      return -error;
    }
    return got;
  }

  std::int64_t Seek(HostHandle handle, std::int64_t offset, SeekFrom from) override {
    const DWORD method = from == SeekFrom::Start ? FILE_BEGIN : from == SeekFrom::Current ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER at{};
    if (!::SetFilePointerEx(AsHandle(handle), distance, &at, method)) return -LastError();
    return at.QuadPart;
  }

  int Close(HostHandle handle) override {
    bool typed = false;
    {
      const LockHeld held(handles_lock_, true);
      std::erase(waiting_devices_, AsHandle(handle));
      typed = AsHandle(handle) == console_input_;
    }
    if (typed) NoteConsoleInput(nullptr);
    return ::CloseHandle(AsHandle(handle)) ? 0 : -LastError();
  }

  std::int64_t Write(Stream stream, const char* bytes, std::size_t count) override {
    const HANDLE out = ::GetStdHandle(StandardHandle(stream));
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return -ERROR_INVALID_HANDLE;
    const auto given = static_cast<DWORD>(std::min<std::size_t>(count, 1U << 30));
    if (IsTerminal(stream)) return WriteToConsole(out, decoders_[Index(stream)], std::string_view(bytes, given));
    // WriteFile, not the C runtime: the bytes go out exactly as given, so a
    // line's CR LF never becomes CR CR LF.
    DWORD put = 0;
    if (!::WriteFile(out, bytes, given, &put, nullptr)) {
      const int error = LastError();
      // Bytes that went out before a break cut the write short are not sent
      // twice: the write counts as short.
      return put > 0 ? static_cast<std::int64_t>(put) : -error;
    }
    return put;
  }

  bool IsTerminal(Stream stream) override {
    const std::size_t at = Index(stream);
    if (!console_known_[at]) {
      const HANDLE out = ::GetStdHandle(StandardHandle(stream));
      DWORD mode = 0;
      // NUL is a character device too, but not a console.
      console_[at] = out != nullptr && out != INVALID_HANDLE_VALUE && ::GetFileType(out) == FILE_TYPE_CHAR &&
                     ::GetConsoleMode(out, &mode);
      console_known_[at] = true;
    }
    return console_[at];
  }

  int TerminalColumns(Stream stream) override {
    if (!IsTerminal(stream)) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(StandardHandle(stream)), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
  }

  // A Windows process's standard handles are never reused by its own opens.
  void KeepClosedStreamsClosed() override {}

  int StartThread(void (*body)(void*), void* argument) override {
    struct Start {
      void (*body)(void*);
      void* argument;
    };
    auto* start = new Start{body, argument};
    const HANDLE thread = ::CreateThread(
        nullptr, kThreadStack,
        [](LPVOID given) -> DWORD {
          const Start run = *static_cast<Start*>(given);
          delete static_cast<Start*>(given);
          run.body(run.argument);
          return 0;
        },
        start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
      const int error = LastError();
      delete start;
      return -error;
    }
    ::CloseHandle(thread);
    return 0;
  }

  std::span<const char* const> CommandLineWords(int /*argc*/, char** /*argv*/) override {
    // main's words came through the ANSI code page, which loses any
    // character outside it, and were split by the C runtime; the command
    // line itself is UTF-16, split here by the same rules.
    if (word_pointers.empty()) {
      NeverAskForADisk();
      // cmd and PowerShell leave * and ? to the program.
      for (const std::wstring& word : windows::SplitCommandLine(::GetCommandLineW())) AddWord(word);
      // Only now that no word moves any more are their addresses kept.
      for (const Word& word : words) {
        word_pointers.push_back(word.shown.c_str());
        if (!word.found_path.empty()) found_paths.emplace(word.shown.c_str(), &word.found_path);
      }
      // Marks the words as made even when there are none.
      word_pointers.push_back(nullptr);
    }
    return {word_pointers.data(), word_pointers.size() - 1};
  }

  void CatchUserBreak(void (*note)()) override {
    break_note = note;
    {
      const LockHeld held(wait_lock, true);
      break_arrived = false;
    }
    // The break handler runs on a thread of its own, and needs a real handle
    // to this one to cut short what it is waiting for.
    run_thread = ThisThread();
    breaks_caught = true;
    // A starter that chose to ignore Ctrl-C passed that on in the process's
    // console flags, and the system then never calls this handler for it;
    // adding a handler leaves that choice alone. Ctrl-Break cannot be
    // ignored that way.
    ::SetConsoleCtrlHandler(OnControlEvent, TRUE);
  }

  int WouldWaitError() override { return ERROR_PIPE_BUSY; }

  int NotAFileError() override { return ERROR_BAD_FILE_TYPE; }

  int StatusAt(const char* path, bool follow, FileIdentity& identity, FileState& state) override {
    const HANDLE handle = OpenToAsk(SystemPath(path), follow);
    if (handle == INVALID_HANDLE_VALUE) return -LastError();
    identity = IdentityOf(handle);
    const int result = Status(reinterpret_cast<HostHandle>(handle), state);
    ::CloseHandle(handle);
    return result;
  }

  unsigned Processors() override {
    const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return active < 1 ? 1U : static_cast<unsigned>(active);
  }

  bool Environment(const char* name, std::string& value) override {
    const std::wstring wide = windows::Widen(name);
    const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) return false;
    std::wstring found(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(wide.c_str(), found.data(), size);
    if (length >= size) return false;
    found.resize(length);
    value = windows::Narrow(found);
    return true;
  }

  void* LoadHttpLibrary(std::string& why) override {
    why = "this build for Windows does not read URLs";
    return nullptr;
  }

  void* LibraryFunction(void*, const char*) override { return nullptr; }

  HostHandle OpenFolder(HostHandle at, const char* name, bool follow, const std::uint64_t* /*plain_device*/,
                        FileIdentity& identity) override {
    NeverAskForADisk();
    std::wstring path;
    if (at == kNoFolder) {
      path = FolderPath(name);
    } else if (std::string_view(name) == "..") {
      path = ParentPath(AsFolder(at).path);
    } else {
      path = PathWithin(at, name);
    }
    const HANDLE handle = OpenToAsk(path, follow);
    if (handle == INVALID_HANDLE_VALUE) return -LastError();
    BY_HANDLE_FILE_INFORMATION information{};
    const bool asked = ::GetFileInformationByHandle(handle, &information) != 0;
    const int error = asked ? 0 : LastError();
    const bool link = !follow && IsLink(handle);
    ::CloseHandle(handle);
    if (!asked) return -error;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return -NotAFolderError();
    // Not followed: a link is no folder to walk.
    if (link) return -ERROR_CANT_RESOLVE_FILENAME;
    identity.device = information.dwVolumeSerialNumber;
    identity.file = static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    identity.known = true;
    return reinterpret_cast<HostHandle>(new WalkFolder{std::move(path)});
  }

  int NotAFolderError() override { return ERROR_DIRECTORY; }

  int ReadFolder(HostHandle folder, FolderListing& listing) override {
    const std::wstring pattern = AsFolder(folder).path + (AsFolder(folder).path.ends_with(L'\\') ? L"*" : L"\\*");
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                             FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      const int error = LastError();
      return error == ERROR_FILE_NOT_FOUND ? 0 : -error;
    }
    int result = 0;
    do {
      const std::wstring_view name(found.cFileName);
      if (name != L"." && name != L"..") listing.Add(windows::Narrow(name), TypeOfFound(found));
      if (!::FindNextFileW(search, &found)) {
        const int error = LastError();
        if (error != ERROR_NO_MORE_FILES) result = -error;
        break;
      }
    } while (true);
    ::FindClose(search);
    return result;
  }

  int EntryTypeAt(HostHandle folder, const char* name, bool follow, EntryType& type) override {
    const HANDLE handle = OpenToAsk(PathWithin(folder, name), follow);
    if (handle == INVALID_HANDLE_VALUE) return -LastError();
    BY_HANDLE_FILE_INFORMATION information{};
    const bool asked = ::GetFileInformationByHandle(handle, &information) != 0;
    const int error = asked ? 0 : LastError();
    const DWORD file_type = ::GetFileType(handle);
    const bool link = !follow && IsLink(handle);
    ::CloseHandle(handle);
    if (!asked) return -error;
    if (link) {
      type = EntryType::Link;
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      type = EntryType::Folder;
    } else {
      type = file_type == FILE_TYPE_DISK ? EntryType::File : EntryType::Special;
    }
    return 0;
  }

  int CloseFolder(HostHandle folder) override {
    delete &AsFolder(folder);
    return 0;
  }

  int InterruptedError() override { return ERROR_OPERATION_ABORTED; }

  std::string ErrorText(int error_number) override {
    const auto code = static_cast<DWORD>(error_number);
    constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t text[512] = {};
    // English where the system has it, as the rest of the message is.
    DWORD length = ::FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                                    sizeof text / sizeof text[0], nullptr);
    if (length == 0) length = ::FormatMessageW(kFlags, nullptr, code, 0, text, sizeof text / sizeof text[0], nullptr);
    std::wstring_view words(text, length);
    while (!words.empty() &&
           (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' || words.back() == L'.')) {
      words.remove_suffix(1);
    }
    if (words.empty()) return "error " + std::to_string(error_number);
    return windows::Narrow(std::wstring(words));
  }

  [[noreturn]] void Exit(int status) override { ::ExitProcess(static_cast<UINT>(status)); }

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
};

}  // namespace

// Every error this host gives, as a reason that holds on every host. A
// folder opened as a file is refused as access denied; the open tells it
// apart and gives kFolderRefused instead.
FailureReason ReasonOf(int error_number) {
  switch (error_number) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    // A part of the path that is no folder.
    case ERROR_DIRECTORY:
      return FailureReason::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return FailureReason::PermissionDenied;
    case kFolderRefused:
      return FailureReason::IsADirectory;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return FailureReason::NameTooLong;
    case ERROR_CANT_RESOLVE_FILENAME:
      return FailureReason::LinkLoop;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_UNICODE_TRANSLATION:
      return FailureReason::BadName;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PIPE_BUSY:
    case ERROR_BUSY:
      return FailureReason::Busy;
    default:
      return FailureReason::Other;
  }
}

Host& SystemHost() {
  static WindowsHost host;
  return host;
}

bool BackslashOnlySeparatesFolders() { return true; }

char FolderSeparator() { return '\\'; }

bool IsFolderSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace tavik::fileio
