#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "tests/support/platform.h"
#include "tests/support/platform_windows.h"
#include "tests/support/run_program.h"

namespace tavik::testing {

const int kAccessDenied = ERROR_ACCESS_DENIED;

namespace {

std::string FreshPipeName() {
  static std::atomic<unsigned> made{0};
  return "\\\\.\\pipe\\tavik-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(made++);
}

HANDLE MakeServer(const std::string& name) {
  const HANDLE server =
      ::CreateNamedPipeW(Widen(name).c_str(), PIPE_ACCESS_OUTBOUND,
                         PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 0, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateNamedPipeW failed");
  return server;
}

// A named pipe takes bytes only once a reader has opened it, so the server
// waits for the reader, writes everything, waits until it is read, and
// ends the session.
std::thread Serve(HANDLE server, std::string bytes, PipeEnding ending) {
  return std::thread([server, bytes = std::move(bytes), ending] {
    if (::ConnectNamedPipe(server, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
      DWORD put = 0;
      for (std::size_t at = 0; at < bytes.size(); at += put) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 65536));
        if (!::WriteFile(server, bytes.data() + at, chunk, &put, nullptr)) break;
      }
      ::FlushFileBuffers(server);
      if (ending == PipeEnding::FlushAndDisconnect) ::DisconnectNamedPipe(server);
    }
    ::CloseHandle(server);
  });
}

// A reader that never came is stood in for, so the server can finish.
void StandInForReader(const std::string& name) {
  const HANDLE reader = ::CreateFileW(Widen(name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (reader != INVALID_HANDLE_VALUE) {
    char drain[4096];
    DWORD got = 0;
    while (::ReadFile(reader, drain, sizeof drain, &got, nullptr) && got > 0) {
    }
    ::CloseHandle(reader);
  }
}

}  // namespace

PipeInput::PipeInput(const std::string& bytes) : name_(FreshPipeName()) {
  const HANDLE server = MakeServer(name_);
  end_ = reinterpret_cast<std::intptr_t>(server);
  writer_ = Serve(server, bytes, PipeEnding::Close);
}

PipeInput::~PipeInput() {
  StandInForReader(name_);
  writer_.join();
}

NamedPipe::NamedPipe(const std::string& bytes, PipeEnding ending) : name_(FreshPipeName()) {
  server_ = Serve(MakeServer(name_), bytes, ending);
}

NamedPipe::~NamedPipe() {
  StandInForReader(name_);
  server_.join();
}

void ReplaceByRename(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(testing::Widen(to).c_str(), testing::Widen(to + ".old").c_str(), MOVEFILE_REPLACE_EXISTING) ||
      !::MoveFileExW(testing::Widen(from).c_str(), testing::Widen(to).c_str(), 0)) {
    throw std::runtime_error("cannot rename " + from + " to " + to);
  }
}

void GrowSparse(const std::string& path, std::int64_t size) {
  const HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  DWORD unused = 0;
  // Not every file system has sparse files; the size is right either way.
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = size;
  const bool grown = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  ::CloseHandle(file);
  if (!grown) throw std::runtime_error("cannot grow " + path);
}

}  // namespace tavik::testing
