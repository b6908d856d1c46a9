#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fileio/data_file.h"
#include "output/console.h"
#include "system/host.h"
#include "system/process.h"

namespace tavik::testing {

// Thrown by FakeHost::Exit so a test sees the status instead of the process
// ending.
struct ExitRequest {
  int status;
};

// Reaches the real file system, but captures standard output and standard
// error and can make the n-th call of one kind fail, which the operating
// system rarely does on demand. Each comes with its own user breaks and
// console, handed to the run under test as the entry hands the system's.
// Safe to call from a wide run's threads; what it records is read once the
// run is over.
class FakeHost final : public fileio::Host {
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
    StatusAt
  };

  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // The n-th call (from 1) of `call` fails with `error_number`.
  void Fail(Call call, int nth, int error_number);
  // Every OpenFolder or ReadFolder (`call`) of a folder whose open was given
  // `name` fails with `error_number`: where folders are read ahead of the
  // walk, the order of those calls is the machine's, never the test's.
  void FailFolder(Call call, const std::string& name, int error_number);
  // The n-th read that asks for a block of 4,096 bytes or more (as a list of
  // names is read, never a header) fails with `error_number`.
  void FailBlockRead(int nth, int error_number) {
    failed_block_read_ = nth;
    block_read_error_ = error_number;
  }
  // The n-th write to standard output takes only `accepted` bytes.
  void ShortWrite(int nth, std::int64_t accepted);
  int Count(Call call) const;
  // The first `count` writes are interrupted by a user break, as when Ctrl-C
  // is pressed while output is blocked.
  void InterruptWrites(int count) { interrupted_writes_ = count; }
  // A user break arrives while the n-th read is under way; the read itself
  // completes.
  void BreakDuringRead(int nth) { break_during_read_ = nth; }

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
  std::function<void(fileio::FolderListing&)> after_folder_read;
  // Changes the identity a folder's open reports, by the name the open was
  // given: a test may make a folder one of its own ancestors, as a bind
  // mount of a folder inside itself does.
  std::function<void(const std::string& name, fileio::FileIdentity&)> adjust_folder_identity;
  // The identity each file's open reported, in order.
  std::vector<fileio::FileIdentity> identities;
  // Stands for standard output's identity when set.
  std::function<fileio::FileIdentity()> output_identity;
  // Changes the state a file's open (nth 0) and each status after it (nth
  // from 1, counted over the host's life) report, as a file system whose
  // clock or sizes lag might.
  std::function<void(int nth, fileio::FileState&)> adjust_state;
  // Runs after each open that succeeds, as another program might act on the
  // file while the run is under way.
  std::function<void()> after_open;
  // The same, told the name the open was given.
  std::function<void(const std::string& name)> after_open_of;
  std::function<void()> after_read;
  // Runs before each status is taken.
  std::function<void()> before_status;
  std::string Output() const;

  fileio::UserBreak breaks;
  const fileio::System system{*this, breaks};
  fileio::Console console{system};
  // Examinations kept for a test (see KeepInput), let go of before the host.
  std::deque<std::string> kept_names;
  std::deque<fileio::Input> kept_inputs;

  fileio::HostHandle OpenForReading(fileio::HostHandle at, const char* name, const fileio::OpenRules& rules,
                                    fileio::InputKind& kind, fileio::FileState& state,
                                    fileio::FileIdentity& identity) override;
  int NotAFileError() override { return fileio::SystemHost().NotAFileError(); }
  int StatusAt(const char* path, bool follow, fileio::FileIdentity& identity, fileio::FileState& state) override;
  // The paths StatusAt was asked about, in order.
  std::vector<std::string> statuses_at;
  // The rules each file's open was given, in order.
  std::vector<fileio::OpenRules::What> open_rules;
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
    if (!http_library_missing) return fileio::SystemHost().LoadHttpLibrary(why);
    why = "libcurl.so.4: cannot open shared object file: No such file or directory";
    return nullptr;
  }
  void* LibraryFunction(void* library, const char* name) override {
    return fileio::SystemHost().LibraryFunction(library, name);
  }
  fileio::HostHandle OpenFolder(fileio::HostHandle at, const char* name, bool follow, const std::uint64_t* plain_device,
                                fileio::FileIdentity& identity) override;
  int NotAFolderError() override { return fileio::SystemHost().NotAFolderError(); }
  int ReadFolder(fileio::HostHandle folder, fileio::FolderListing& listing) override;
  int EntryTypeAt(fileio::HostHandle folder, const char* name, bool follow, fileio::EntryType& type) override;
  int CloseFolder(fileio::HostHandle folder) override;
  int WouldWaitError() override { return fileio::SystemHost().WouldWaitError(); }
  int Status(fileio::HostHandle handle, fileio::FileState& state) override;
  fileio::HostHandle OpenList(const char* name, fileio::FileIdentity& identity) override;
  fileio::HostHandle StandardInput(fileio::FileIdentity& identity) override {
    return fileio::SystemHost().StandardInput(identity);
  }
  fileio::FileIdentity OutputIdentity() override {
    return output_identity ? output_identity() : fileio::SystemHost().OutputIdentity();
  }
  fileio::FileIdentity StreamIdentity(fileio::Stream stream) override {
    if (stream == fileio::Stream::Output && output_identity) return output_identity();
    return fileio::SystemHost().StreamIdentity(stream);
  }
  int TerminalColumns(fileio::Stream stream) override { return stream == fileio::Stream::Error ? error_columns : 0; }
  // The test process's own streams are left as they are.
  void KeepClosedStreamsClosed() override { ++streams_kept_closed; }
  int streams_kept_closed = 0;
  int StartThread(void (*body)(void*), void* argument) override;
  bool ListsMayBeUtf16() override { return lists_may_be_utf16; }
  std::int64_t Read(fileio::HostHandle handle, std::uint8_t* into, std::size_t count) override;
  // Reads through Read above, so its planned failures and breaks reach lists
  // too, then waits as the system's would.
  std::int64_t ReadList(fileio::HostHandle handle, std::uint8_t* into, std::size_t count) override;
  int WaitForList(fileio::HostHandle handle, int milliseconds) override {
    return fileio::SystemHost().WaitForList(handle, milliseconds);
  }
  std::int64_t Seek(fileio::HostHandle handle, std::int64_t offset, fileio::SeekFrom from) override;
  int Close(fileio::HostHandle handle) override;
  std::int64_t Write(fileio::Stream stream, const char* bytes, std::size_t count) override;
  bool IsTerminal(fileio::Stream stream) override {
    return stream == fileio::Stream::Error ? error_terminal : terminal;
  }
  std::span<const char* const> CommandLineWords(int argc, char** argv) override {
    return fileio::SystemHost().CommandLineWords(argc, argv);
  }
  void CatchUserBreak(void (*note)()) override;
  int InterruptedError() override { return fileio::SystemHost().InterruptedError(); }
  std::string ErrorText(int error_number) override { return fileio::SystemHost().ErrorText(error_number); }
  [[noreturn]] void Exit(int status) override;

 private:
  // Counts the call; returns the planned error number, or 0.
  int Planned(Call call);
  // The error planned for every such call on the folder named `name`, or 0.
  int PlannedFor(Call call, const std::string& name);

  // Every member a call touches is under this lock.
  mutable std::recursive_mutex lock_;
  std::map<Call, int> counts_;
  std::map<std::pair<Call, int>, int> failures_;
  std::map<std::pair<Call, std::string>, int> folder_failures_;
  // The name each open folder's open was given.
  std::map<fileio::HostHandle, std::string> folder_names_;
  std::map<int, std::int64_t> short_writes_;
  int interrupted_writes_ = 0;
  int break_during_read_ = 0;
  int block_reads_ = 0;
  int states_ = 0;
  int failed_block_read_ = 0;
  int block_read_error_ = 0;
};

// A user break as the operating system delivers one, to whatever the last
// CatchUserBreak installed: SIGINT on POSIX.
void RaiseUserBreak();

// For tests that reach the file layer bare: the system and console of the
// newest FakeHost still alive, or, with none, the operating system's with
// user breaks and a console of their own.
const fileio::System& Sys();
fileio::Console& Out();
// An examination of `path` on Sys(), kept as long as its host: the newest
// FakeHost, which lets go of it first, or with none, the test.
fileio::Input& KeepInput(const std::string& path);

// Runs `body`, then ends the run through EndProcess with the status `body`
// returns, as the program's entry does; gives the status the process would
// end with. Also clears anything a test leaves pending.
int RunToExit(FakeHost& host, const std::function<int()>& body);
// The same on the newest FakeHost alive.
int RunToExit(const std::function<int()>& body);
// Watches for user breaks as the entry does, noted in the newest FakeHost's.
void WatchForUserBreak();

}  // namespace tavik::testing
