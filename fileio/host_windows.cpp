// The host for Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/host.h"

namespace tavik::fileio {
namespace {

// GetLastError as a positive number the seam can carry: an impossible 0 or a
// number too large for an int still reads as a failure.
int LastError() {
  const DWORD error = ::GetLastError();
  return error == 0 || error > INT_MAX ? ERROR_GEN_FAILURE : static_cast<int>(error);
}

HANDLE AsHandle(HostHandle handle) { return reinterpret_cast<HANDLE>(handle); }

std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  const int wide = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), wide);
  return out;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  const int narrow = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(narrow), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), narrow, nullptr, nullptr);
  return out;
}

// The name as CreateFileW should get it. A full path of MAX_PATH characters
// or more only opens with the \\?\ prefix, which in turn takes only a full
// path with backslashes: GetFullPathNameW gives exactly that, whatever the
// length, and resolves . and .. as the shorter form would have.
std::wstring SystemPath(const char* name) {
  std::wstring wide = Widen(name);
  if (wide.empty() || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) return wide;
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (full.size() < MAX_PATH) return wide;
  if (full.starts_with(L"\\\\.\\") || full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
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

// The words of the command line, made once and kept for the process.
std::vector<std::string> words;
std::vector<const char*> word_pointers;

bool HasWildcard(std::wstring_view word) {
  // \\?\ names are taken literally by the system, and so are they here.
  return !word.starts_with(L"\\\\?\\") && word.find_first_of(L"*?") != std::wstring_view::npos;
}

// Adds the names a word with * or ? matches, each with the word's own
// directory part, in name order; a word that matches nothing is kept as it
// was typed, as Windows console programs do.
void ExpandInto(std::vector<std::string>& into, const std::wstring& word) {
  const std::size_t cut = word.find_last_of(L"\\/:");
  const std::wstring directory = cut == std::wstring::npos ? L"" : word.substr(0, cut + 1);
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(word.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  std::vector<std::wstring> names;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(directory + found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  if (names.empty()) {
    into.push_back(Narrow(word));
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::wstring& name : names) into.push_back(Narrow(name));
}

// Set once, before a break can arrive; read by the system's break thread.
void (*break_note)() = nullptr;
HANDLE main_thread = nullptr;

BOOL WINAPI OnControlEvent(DWORD event) {
  // Closing the console window, logging off and shutting down keep their
  // default handling: the process ends, as a hang-up ends it on POSIX.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (break_note != nullptr) break_note();
  // A read or write that is waiting is cut short, as a signal cuts short a
  // system call on POSIX; it fails with ERROR_OPERATION_ABORTED.
  if (main_thread != nullptr) ::CancelSynchronousIo(main_thread);
  return TRUE;
}

class WindowsHost final : public Host {
 public:
  HostHandle OpenForReading(const char* name, InputKind& kind, FileState& state) override {
    // A drive with no medium must fail the open, not put up a dialog box
    // that waits for someone to click it.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const std::wstring path = SystemPath(name);
    // Sharing everything keeps a file open in an editor or a viewer
    // readable, and keeps this run from stopping them saving or deleting it.
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -LastError();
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
    if (kind == InputKind::Device && !ReadsWithoutWaiting(handle)) waiting_device_ = handle;
    state = FileState{};
    if (kind == InputKind::Seekable) Status(reinterpret_cast<HostHandle>(handle), state);
    return reinterpret_cast<HostHandle>(handle);
  }

  int Status(HostHandle handle, FileState& state) override {
    state = FileState{};
    if (::GetFileType(AsHandle(handle)) != FILE_TYPE_DISK) return 0;
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    if (!::GetFileInformationByHandleEx(AsHandle(handle), FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileSizeEx(AsHandle(handle), &size)) {
      return -LastError();
    }
    state.size = size.QuadPart;
    state.change = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
    return 0;
  }

  HostHandle OpenList(const char* name) override {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const std::wstring path = SystemPath(name);
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -LastError();
    return reinterpret_cast<HostHandle>(handle);
  }

  HostHandle StandardInput() override { return reinterpret_cast<HostHandle>(::GetStdHandle(STD_INPUT_HANDLE)); }

  bool ListsMayBeUtf16() override { return true; }

  std::int64_t Read(HostHandle handle, std::uint8_t* into, std::size_t count) override {
    // Nothing typed yet is what a console always has to offer a reader that
    // will not wait.
    if (AsHandle(handle) == waiting_device_) return -ERROR_NOT_READY;
    DWORD got = 0;
    const auto asked = static_cast<DWORD>(std::min<std::size_t>(count, 1U << 30));
    if (!::ReadFile(AsHandle(handle), into, asked, &got, nullptr)) {
      const int error = LastError();
      // A pipe whose writer has gone is at its end.
      if (error == ERROR_BROKEN_PIPE) return 0;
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
    if (AsHandle(handle) == waiting_device_) waiting_device_ = nullptr;
    return ::CloseHandle(AsHandle(handle)) ? 0 : -LastError();
  }

  std::int64_t WriteOutput(const char* bytes, std::size_t count) override {
    // WriteFile, not the C runtime: the bytes go out exactly as given, so a
    // line's CR LF never becomes CR CR LF.
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return -ERROR_INVALID_HANDLE;
    DWORD put = 0;
    const auto given = static_cast<DWORD>(std::min<std::size_t>(count, 1U << 30));
    if (!::WriteFile(out, bytes, given, &put, nullptr)) {
      const int error = LastError();
      // Bytes that went out before a break cut the write short are not sent
      // twice: the write counts as short.
      return put > 0 ? static_cast<std::int64_t>(put) : -error;
    }
    return put;
  }

  bool OutputIsTerminal() override {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // NUL is a character device too, but not a console.
    return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetFileType(out) == FILE_TYPE_CHAR &&
           ::GetConsoleMode(out, &mode);
  }

  std::span<const char* const> CommandLineWords(int /*argc*/, char** /*argv*/) override {
    // main's words came through the ANSI code page, which loses any
    // character outside it; the command line itself is UTF-16.
    if (word_pointers.empty()) {
      int count = 0;
      LPWSTR* const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
      if (wide != nullptr) {
        // cmd and PowerShell leave * and ? to the program.
        for (int i = 1; i < count; ++i) {
          const std::wstring word = wide[i];
          if (HasWildcard(word)) {
            ExpandInto(words, word);
          } else {
            words.push_back(Narrow(word));
          }
        }
        ::LocalFree(static_cast<HLOCAL>(wide));
      }
      for (const std::string& word : words) word_pointers.push_back(word.c_str());
      // Marks the words as made even when there are none.
      word_pointers.push_back(nullptr);
    }
    return {word_pointers.data(), word_pointers.size() - 1};
  }

  void CatchUserBreak(void (*note)()) override {
    break_note = note;
    // The break handler runs on a thread of its own, and needs a real handle
    // to this one to cut short what it is waiting for.
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &main_thread,
                      THREAD_TERMINATE, FALSE, 0);
    // A starter that chose to ignore Ctrl-C passed that on in the process's
    // console flags, and the system then never calls this handler for it;
    // adding a handler leaves that choice alone. Ctrl-Break cannot be
    // ignored that way.
    ::SetConsoleCtrlHandler(OnControlEvent, TRUE);
  }

  int InterruptedError() override { return ERROR_OPERATION_ABORTED; }

  [[noreturn]] void Exit(int status) override { ::ExitProcess(static_cast<UINT>(status)); }

 private:
  // A device opened that cannot be read without waiting (a console).
  HANDLE waiting_device_ = nullptr;
};

}  // namespace

Host& SystemHost() {
  static WindowsHost host;
  return host;
}

}  // namespace tavik::fileio
