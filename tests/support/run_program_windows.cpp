#include <windows.h>

#include <stdexcept>
#include <thread>

#include "tests/support/platform_windows.h"
#include "tests/support/run_program.h"

namespace tavik::testing {
namespace {

// Reads until every writer has closed the pipe.
std::string ReadAllFrom(HANDLE pipe) {
  std::string all;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) all.append(chunk, got);
  return all;
}

}  // namespace

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::wstring ProgramPath(const std::string& program) {
  std::wstring wide = Widen(program);
  const bool relative = !wide.empty() && wide[0] != L'\\' && wide[0] != L'/' && wide.find(L':') == std::wstring::npos;
  if (!relative) return wide;
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring directory(self, length);
  directory.resize(directory.find_last_of(L"\\/") + 1);
  return directory + wide;
}

std::wstring CommandLine(const std::wstring& program, const std::vector<std::string>& args) {
  std::wstring line = L"\"" + program + L"\"";
  for (const std::string& arg : args) {
    const std::wstring wide = Widen(arg);
    line += L" \"";
    // Backslashes are literal except before a quote, where they are
    // doubled, and the quote escaped.
    std::size_t backslashes = 0;
    for (const wchar_t c : wide) {
      if (c == L'\\') {
        ++backslashes;
      } else if (c == L'"') {
        line.append(backslashes * 2 + 1, L'\\');
        backslashes = 0;
      } else {
        backslashes = 0;
      }
      line += c;
    }
    line.append(backslashes, L'\\');
    line += L"\"";
  }
  return line;
}

namespace {

Outcome RunLine(const std::wstring& path, std::wstring line) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0) || !::CreatePipe(&err_read, &err_write, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  const BOOL started =
      ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  if (!started) {
    ::CloseHandle(out_read);
    ::CloseHandle(err_read);
    throw std::runtime_error("cannot start the program");
  }
  Outcome outcome;
  std::thread err_reader([&] { outcome.err = ReadAllFrom(err_read); });
  outcome.out = ReadAllFrom(out_read);
  err_reader.join();
  ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  outcome.status = static_cast<int>(code);
  return outcome;
}

}  // namespace

Outcome RunProgram(const std::string& program, const std::vector<std::string>& args) {
  const std::wstring path = ProgramPath(program);
  return RunLine(path, CommandLine(path, args));
}

Outcome RunCommandLine(const std::string& program, const std::wstring& words) {
  const std::wstring path = ProgramPath(program);
  return RunLine(path, L"\"" + path + L"\" " + words);
}

}  // namespace tavik::testing
