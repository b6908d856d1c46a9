#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "output/console.h"
#include "sources/input.h"
#include "system/host.h"
#include "system/process.h"

namespace tavik::testing {

// Thrown by FakeHost::Exit so a test sees the status instead of the process
// ending.
struct ExitRequest {
  int status;
};

// Reaches the real file system, but captures standard output and standard
// error and can make a call fail, which the operating system rarely does on
// demand: placed by what it hits (the name a file, list or folder was opened
// by), or by the n-th call of its kind where the order is the point. Each
// comes with its own user breaks and console: a test hands `system` and
// `console` to what it runs, as the entry hands the system's. Safe to call
// from a wide run's threads; what it records is read once the run is over.
class FakeHost final : public sys::Host {
 public:
  enum class Call {
    Open,
    Read,
    Seek,
    Close,
    Write,
    Status,
    ReadList,
    StartThread,
    OpenFolder,
    ReadFolder,
    EntryTypeAt,
    CloseFolder,
    StatusAt,
    BorrowFolder
  };

  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // Every call of `call` that reaches what was opened by `name` fails with
  // `error_number`: an open (of a file, list or folder) given that name, or
  // a read, seek, status or close of what it opened, a StatusAt of that
  // path, an EntryTypeAt of that name. Where calls are spread over threads
  // or folders read ahead of the walk, their order is the machine's, never
  // the test's: a fault is placed by what it hits.
  void Fail(Call call, const std::string& name, int error_number) { Fail(call, name, 0, error_number); }
  // Only the n-th (from 1) such call on `name`, where the order is the point
  // (the second read of one list).
  void Fail(Call call, const std::string& name, int nth, int error_number);
  // The n-th call (from 1) of `call`, whatever it reaches, fails with
  // `error_number`: for calls that reach no named file (writes, threads) and
  // for tests whose point is the order of the calls.
  void Fail(Call call, int nth, int error_number);
  // The n-th write to standard output takes only `accepted` bytes.
  void ShortWrite(int nth, std::int64_t accepted);
  int Count(Call call) const;
  // The first `count` writes are interrupted by a user break, as when Ctrl-C
  // is pressed while output is blocked.
  void InterruptWrites(int count) { interrupted_writes_ = count; }
  // A user break arrives while the first read of what was opened by `name`
  // is under way; the read itself completes.
  void BreakDuringRead(const std::string& name) {
    const std::lock_guard<std::recursive_mutex> hold(lock_);
    break_during_read_of_ = name;
  }
  // Watches for user breaks as the entry does, noted in `breaks`.
  void WatchForUserBreak();

  // Whether standard output, and standard error, are terminals.
  bool terminal = false;
  bool error_terminal = false;
  // The width of the terminal standard error shows on.
  int error_columns = 80;
  bool lists_may_be_utf16 = false;
  // Every write as it reached standard output.
  std::vector<std::string> writes;
  std::vector<std::string> error_writes;
  std::vector<std::string> opened;
  std::int64_t bytes_read = 0;
  // Handles opened (files and lists) and not yet closed.
  int open_handles = 0;
  // Folders opened and not yet closed, and the most that were open at once.
  int open_folders = 0;
  int most_open_folders = 0;
  // The name each folder's open was given, in order.
  std::vector<std::string> opened_folders;
  // Runs after a folder's entries were read, before they are returned: a
  // test may change the tree as another program would mid-walk, or what
  // the listing says.
  std::function<void(sys::FolderListing&)> after_folder_read;
  // Changes the identity a folder's open reports, by the name the open was
  // given: a test may make a folder one of its own ancestors, as a bind
  // mount of a folder inside itself does.
  std::function<void(const std::string& name, sys::FileIdentity&)> adjust_folder_identity;
  // The identity each file's open reported, in order.
  std::vector<sys::FileIdentity> identities;
  // Stands for standard output's identity when set.
  std::function<sys::FileIdentity()> output_identity;
  // Changes the state a file's open (nth 0) and each status after it (nth
  // from 1, counted over the host's life) report, as a file system whose
  // clock or sizes lag might: the order of the states is its point.
  std::function<void(int nth, sys::FileState&)> adjust_state;
  // Runs after each open that succeeds, as another program might act on the
  // file while the run is under way.
  std::function<void()> after_open;
  // The same, told the name the open was given.
  std::function<void(const std::string& name)> after_open_of;
  std::function<void()> after_read;
  // Runs before each status is taken.
  std::function<void()> before_status;
  std::string Output() const;

  sys::UserBreak breaks;
  const sys::System system{*this, breaks};
  output::Console console{system};

  sys::HostHandle OpenForReading(sys::HostHandle at, const char* name, const sys::OpenRules& rules,
                                 sys::InputKind& kind, sys::FileState& state, sys::FileIdentity& identity) override;
  int NotAFileError() override { return sys::SystemHost().NotAFileError(); }
  int StatusAt(const char* path, bool follow, sys::FileIdentity& identity, sys::FileState& state) override;
  // The paths StatusAt was asked about, in order.
  std::vector<std::string> statuses_at;
  // The rules each file's open was given, in order.
  std::vector<sys::OpenRules::What> open_rules;
  // One, unless a test says otherwise: whether a run spreads over the
  // processors is the test's to choose, never the machine's.
  unsigned Processors() override { return processors; }
  unsigned processors = 1;
  // The environment a test sets: a name mapped to nullopt is unset. Others
  // are the process's own.
  std::map<std::string, std::optional<std::string>> environment;
  bool Environment(const char* name, std::string& value) override;
  // Set to stand for a machine without the library URLs are read with.
  bool http_library_missing = false;
  void* LoadHttpLibrary(std::string& why) override {
    if (!http_library_missing) return sys::SystemHost().LoadHttpLibrary(why);
    why = "libcurl.so.4: cannot open shared object file: No such file or directory";
    return nullptr;
  }
  void* LibraryFunction(void* library, const char* name) override {
    return sys::SystemHost().LibraryFunction(library, name);
  }
  sys::HostHandle OpenFolder(sys::HostHandle at, const char* name, bool follow, const std::uint64_t* plain_device,
                             sys::FileIdentity& identity) override;
  int NotAFolderError() override { return sys::SystemHost().NotAFolderError(); }
  int ReadFolder(sys::HostHandle folder, sys::FolderListing& listing) override;
  int EntryTypeAt(sys::HostHandle folder, const char* name, bool follow, sys::EntryType& type) override;
  int CloseFolder(sys::HostHandle folder) override;
  int WouldWaitError() override { return sys::SystemHost().WouldWaitError(); }
  int Status(sys::HostHandle handle, sys::FileState& state) override;
  sys::HostHandle OpenList(const char* name, sys::FileIdentity& identity) override;
  sys::HostHandle StandardInput(sys::FileIdentity& identity) override {
    return sys::SystemHost().StandardInput(identity);
  }
  sys::FileIdentity OutputIdentity() override {
    return output_identity ? output_identity() : sys::SystemHost().OutputIdentity();
  }
  sys::FileIdentity StreamIdentity(sys::Stream stream) override {
    if (stream == sys::Stream::Output && output_identity) return output_identity();
    return sys::SystemHost().StreamIdentity(stream);
  }
  int TerminalColumns(sys::Stream stream) override { return stream == sys::Stream::Error ? error_columns : 0; }
  // The test process's own streams are left as they are.
  void KeepClosedStreamsClosed() override { ++streams_kept_closed; }
  int streams_kept_closed = 0;
  int StartThread(void (*body)(void*), void* argument) override;
  // Whether the run's threads may take tables of handles of their own, as
  // on the system's host: only where a test says so, since what the fake
  // knows of each handle it keeps by its number, which each such table
  // numbers afresh.
  bool own_handle_tables = false;
  sys::HostHandle OpenProcess() override {
    return own_handle_tables ? sys::SystemHost().OpenProcess() : -sys::HostHandle{ENOSYS};
  }
  int OwnHandleTable() override { return sys::SystemHost().OwnHandleTable(); }
  // Placed by the name the folder was opened by.
  sys::HostHandle BorrowFolder(sys::HostHandle process, sys::HostHandle folder, sys::FileIdentity& identity) override;
  bool ListsMayBeUtf16() override { return lists_may_be_utf16; }
  std::int64_t Read(sys::HostHandle handle, std::uint8_t* into, std::size_t count) override;
  // Reads through Read above, so its planned failures and breaks reach lists
  // too, then waits as the system's would.
  std::int64_t ReadList(sys::HostHandle handle, std::uint8_t* into, std::size_t count) override;
  int WaitForList(sys::HostHandle handle, int milliseconds) override {
    return sys::SystemHost().WaitForList(handle, milliseconds);
  }
  std::int64_t Seek(sys::HostHandle handle, std::int64_t offset, sys::SeekFrom from) override;
  int Close(sys::HostHandle handle) override;
  std::int64_t Write(sys::Stream stream, const char* bytes, std::size_t count) override;
  bool IsTerminal(sys::Stream stream) override { return stream == sys::Stream::Error ? error_terminal : terminal; }
  std::span<const char* const> CommandLineWords(int argc, char** argv) override {
    return sys::SystemHost().CommandLineWords(argc, argv);
  }
  void CatchUserBreak(void (*note)()) override;
  int InterruptedError() override { return sys::SystemHost().InterruptedError(); }
  std::string ErrorText(int error_number) override { return sys::SystemHost().ErrorText(error_number); }
  [[noreturn]] void Exit(int status) override;

 private:
  // Counts the call, on `name` too when it reaches a named file; returns
  // the planned error number, or 0.
  int Planned(Call call, const std::string* name = nullptr);
  // The name `handle` was opened by, when it was opened by one.
  std::optional<std::string> NameOf(sys::HostHandle handle) const;

  // Every member a call touches is under this lock.
  mutable std::recursive_mutex lock_;
  std::map<Call, int> counts_;
  std::map<std::pair<Call, int>, int> failures_;
  // By what each fault hits, and the n-th such call (0 for every one).
  std::map<std::tuple<Call, std::string, int>, int> named_failures_;
  std::map<std::pair<Call, std::string>, int> named_counts_;
  // The name each open file, list and folder was opened by.
  std::map<sys::HostHandle, std::string> file_names_;
  std::map<sys::HostHandle, std::string> folder_names_;
  std::map<int, std::int64_t> short_writes_;
  int interrupted_writes_ = 0;
  std::optional<std::string> break_during_read_of_;
  int states_ = 0;
};

// A user break as the operating system delivers one, to whatever the last
// CatchUserBreak installed: SIGINT on POSIX.
void RaiseUserBreak();

// The operating system's own host, with user breaks and a console of its
// own, for a test that reaches the file layer with nothing to fake.
struct RealSystem {
  sys::UserBreak breaks;
  const sys::System system{sys::SystemHost(), breaks};
  output::Console console{system};
};

// Runs `body`, then ends the run through EndProcess with the status `body`
// returns, as the program's entry does; gives the status the process would
// end with.
int RunToExit(FakeHost& host, const std::function<int()>& body);

}  // namespace tavik::testing
