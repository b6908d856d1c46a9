#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/reason.h"

namespace tavik::sys {

enum class SeekFrom { Start, Current, End };

// What an open file can give back. The answer decides how the run reads it
// and where its length comes from.
enum class InputKind {
  // A file on disk (or a disk itself): reads are repeatable and its length
  // is known without reading.
  Seekable,
  // A pipe, named pipe or socket: each byte can be read once, and its length
  // is known only by reading to the end. Read with waiting, so a slow
  // writer's bytes arrive whole.
  Stream,
  // A terminal or other character device: read without waiting, and never
  // read to an end it may not have.
  Device,
};

// Why a file could not be opened or read (see core/result.h), in words that
// hold on every host. Each host maps its own error numbers to these in one
// place (ReasonOf).
using core::FailureReason;

// The reason for one of this host's (positive) error numbers; Other for 0.
FailureReason ReasonOf(int error_number);

// The two streams a run writes to.
enum class Stream { Output, Error };

// A host's own handle, wide enough for any platform's.
using HostHandle = std::intptr_t;

// In the place of a folder's handle: names are taken as they are, from the
// working folder.
constexpr HostHandle kNoFolder = -1;

// What a folder's entry is, as far as its listing tells without a call of
// its own per entry.
enum class EntryType : std::uint8_t {
  File,
  Folder,
  Link,
  // A named pipe, a socket or a device: never opened by a walk.
  Special,
  // The listing did not say: asked with EntryTypeAt.
  Unknown,
};

// A folder's entries, as read: their names end to end, and where each is.
// One buffer for every name, so a folder of a million entries is a few
// allocations, not a million.
struct FolderListing {
  struct Entry {
    std::uint32_t offset;
    std::uint32_t length;
    EntryType type;
  };
  std::string names;
  std::vector<Entry> entries;

  void Add(std::string_view name, EntryType type) {
    entries.push_back({static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(name.size()), type});
    names.append(name);
  }
  std::string_view Name(const Entry& entry) const { return std::string_view(names).substr(entry.offset, entry.length); }
  void Clear() {
    names.clear();
    entries.clear();
  }
};

// What the system says of an open file at one moment. Two states that differ
// in either field are two states of the file: a run never reports a header
// from one and a length from the other.
struct FileState {
  // In bytes; 0 where the system cannot tell (a terminal, a pipe).
  std::int64_t size = 0;
  // Moves whenever the file's bytes or size change (POSIX: the change time
  // in nanoseconds; Windows: the change time in 100 ns units).
  std::uint64_t change = 0;
};

// Which file an open handle reaches, as the system tells files apart
// (POSIX: device and inode; Windows: volume serial number and file index).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  // False where the system gave no identity: such a file is the same as
  // no other.
  bool known = false;
  // A file on disk, as opposed to a pipe, a socket or a device.
  bool regular = false;
  // A pipe or a socket: its bytes come from whoever writes them.
  bool stream = false;
};

inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.file == b.file;
}

// How OpenForReading treats what it finds.
struct OpenRules {
  // See OpenForReading.
  bool may_wait = true;
  enum class What {
    // A name as given: whatever it opens, a pipe or a device included.
    Named,
    // Only a file on disk, as a walk's entry its folder listed as a file: a
    // link in the last place is never followed (the open fails as on a loop
    // of links, so the walk can report it as the link it is), and anything
    // but a file on disk is let go of unread and refused with
    // NotAFileError(). Nothing that could wait, or act on being opened, is
    // opened in its place.
    FileNoLink,
    // Only a file on disk, links followed (a walk's entry that is a link to
    // a file, a settings file): anything else is refused with
    // NotAFileError(), unopened where the system can tell what a link leads
    // to without opening it.
    File,
  } what = What::Named;
  // A device known to hold no pseudo file system (the walk's folder's, held
  // open, so its number cannot pass to another file system meanwhile): a
  // file on it is not asked about its file system. Null when none is known.
  const std::uint64_t* plain_device = nullptr;
};

// Everything Tavik asks of the operating system. The rest of the layer talks
// to the host only through this seam, so tests can make any single call fail.
// Failures come back as negative error numbers of the host, never through a
// global. The calls an examination makes (OpenForReading, Status, Read,
// Seek, Close) may be made from several threads at once, each on handles of
// its own.
class Host {
 public:
  // --- Files: a file opened for reading, its state, reads and the close.
  // Opens an existing file for reading only, and says what kind it is and
  // its state as opened. Never creates or truncates, and never waits for a
  // named pipe's writer or a device (a named pipe without a writer opens at
  // once); a file on disk that another program holds under a lease or
  // oplock is waited for, as any reader waits, and a user break cuts the
  // wait short. A named pipe whose every instance is serving another reader
  // is waited for in the same way, unless `rules.may_wait` is false: then
  // such an open fails at once with WouldWaitError(), having waited for
  // nothing. A directory is refused. A file of a pseudo file system (the
  // kernel's own: proc, sysfs, debugfs and the like, whose reads can take
  // what they show away) is let go of unread and refused with
  // NotAFileError(), whatever `rules` say. Returns a handle, or a negative
  // error number. `identity` is filled where the open learnt it without a
  // call of its own (POSIX), and otherwise left unknown. `name` is taken
  // within the folder `at` (see OpenFolder), or as it is when `at` is
  // kNoFolder.
  virtual HostHandle OpenForReading(HostHandle at, const char* name, const OpenRules& rules, InputKind& kind,
                                    FileState& state, FileIdentity& identity) = 0;
  // The error of an open refused as no file on disk (see OpenRules and
  // OpenForReading); never one an open gives of itself.
  virtual int NotAFileError() = 0;
  // The error of an open that would have had to wait and was told not to.
  virtual int WouldWaitError() = 0;
  // What the path leads to now, taken from the working folder, of any
  // length: with `follow`, what a link in its last place leads to, and
  // otherwise the link itself. Returns 0, or a negative error number.
  virtual int StatusAt(const char* path, bool follow, FileIdentity& identity, FileState& state) = 0;
  // The state of an open file now. Returns 0, or a negative error number.
  virtual int Status(HostHandle handle, FileState& state) = 0;
  // Returns the count of bytes read (0 at the end), or a negative error number.
  virtual std::int64_t Read(HostHandle handle, std::uint8_t* into, std::size_t count) = 0;
  // Returns the new position, or a negative error number.
  virtual std::int64_t Seek(HostHandle handle, std::int64_t offset, SeekFrom from) = 0;
  // Returns 0, or a negative error number. The handle is gone either way.
  virtual int Close(HostHandle handle) = 0;

  // --- Folders, for a walk.
  // Opens a folder to walk, `name` taken within `at` as for OpenForReading.
  // A link in the last place is followed only if `follow`. Fills the
  // folder's identity. Returns a handle, or a negative error number:
  // NotAFolderError() for anything but a folder, NotAFileError() for a
  // folder of a pseudo file system, which is never walked. `plain_device`
  // is as in OpenRules.
  virtual HostHandle OpenFolder(HostHandle at, const char* name, bool follow, const std::uint64_t* plain_device,
                                FileIdentity& identity) = 0;
  virtual int NotAFolderError() = 0;
  // Reads the rest of a folder's entries into `listing` (never "." or
  // ".."), in the system's order. Returns 0 once all were read, or a
  // negative error number; the entries read before a failure stay.
  virtual int ReadFolder(HostHandle folder, FolderListing& listing) = 0;
  // What the entry `name` of `folder` is, asked of the system: with
  // `follow`, what a link leads to. Returns 0, or a negative error number.
  virtual int EntryTypeAt(HostHandle folder, const char* name, bool follow, EntryType& type) = 0;
  // Returns 0, or a negative error number. The handle is gone either way.
  virtual int CloseFolder(HostHandle folder) = 0;

  // --- Streams: lists of names, standard input, and the two streams a run writes to.
  // Opens a list of names for reading, waiting as any reader would (a named
  // pipe waits for its writer; a user break cuts that short). Returns a
  // handle, or a negative error number, and the list's identity.
  virtual HostHandle OpenList(const char* name, FileIdentity& identity) = 0;
  // Standard input, for a list of names given as "-", and its identity.
  // Never closed.
  virtual HostHandle StandardInput(FileIdentity& identity) = 0;
  // Read for a list of names: the same, but a list its starter left not
  // waiting for its writer (a non-blocking descriptor) is waited on until
  // bytes or the end arrive. A user break cuts the wait short.
  virtual std::int64_t ReadList(HostHandle handle, std::uint8_t* into, std::size_t count) = 0;
  // Waits up to `milliseconds` (-1: for as long as it takes) for a list to
  // have bytes or its end to read. Returns 1 when a read would not wait, 0
  // when the time ran out, or a negative error number (a user break cuts
  // the wait short). A host that cannot tell answers 1.
  virtual int WaitForList(HostHandle handle, int milliseconds) = 0;
  // True where names reach the program as UTF-16 (Windows): a list of names
  // may then be UTF-16LE with a byte order mark, and a UTF-8 list's byte
  // order mark is not part of its first name.
  virtual bool ListsMayBeUtf16() = 0;
  // The identity of standard output.
  virtual FileIdentity OutputIdentity() = 0;
  // The identity of either stream the run writes to.
  virtual FileIdentity StreamIdentity(Stream stream) = 0;
  // Writes to standard output or standard error; a console is written as
  // characters. Returns the count written, or a negative error number.
  virtual std::int64_t Write(Stream stream, const char* bytes, std::size_t count) = 0;
  virtual bool IsTerminal(Stream stream) = 0;
  // How many columns a terminal on `stream` has now; 0 when unknown.
  virtual int TerminalColumns(Stream stream) = 0;
  // Makes sure a stream the run's starter closed stays closed to the run:
  // a file the run opens must never take its place and receive the output.
  // A write to such a stream then fails as it should.
  virtual void KeepClosedStreamsClosed() = 0;

  // --- Threads.
  // Starts a thread of its own, with a small stack, that runs
  // `body(argument)` and ends with it; nobody waits for it. Returns 0, or a
  // negative error number when the system would not start one.
  virtual int StartThread(void (*body)(void*), void* argument) = 0;
  // How many processors the run may use at once; at least 1.
  virtual unsigned Processors() = 0;
  // Threads with tables of handles of their own. Every open and close of
  // threads that share the process's table takes one lock, so past a few
  // threads opening files they mostly wait on each other. OpenProcess
  // gives a handle to the process itself, through which a thread with a
  // table of its own reaches the process's (BorrowFolder): a negative error
  // number where the system has no such tables, or where a thread could
  // not reach the process's table from one, and then no thread should take
  // one. Closed with CloseFolder.
  virtual HostHandle OpenProcess() = 0;
  // Gives the calling thread a table of handles of its own: a copy of the
  // process's as it is now, where `process` stays open. A handle opened
  // elsewhere from then on is reached only through BorrowFolder. Returns
  // 0, or a negative error number, with nothing changed.
  virtual int OwnHandleTable() = 0;
  // On a thread with a table of its own: a handle of its own for `folder`,
  // a handle of the process's table, reached through `process`: the same
  // open folder, with its identity, closed with CloseFolder. A negative
  // error number when it cannot be had.
  virtual HostHandle BorrowFolder(HostHandle process, HostHandle folder, FileIdentity& identity) = 0;

  // --- What the process was started with.
  // The words after the program's name, as this host's users expect them to
  // arrive: main's own on POSIX, where the shell has done the work; a host
  // whose shell leaves it to the program may rebuild them. The words live as
  // long as the process.
  virtual std::span<const char* const> CommandLineWords(int argc, char** argv) = 0;
  // The value of an environment variable, or false when it is not set.
  virtual bool Environment(const char* name, std::string& value) = 0;

  // --- The library URLs are read with.
  // Loads the library URLs are read with, the first time only a run meets
  // one, so that a run over local files never pays for it. Returns the
  // library, or null with why it could not be had.
  virtual void* LoadHttpLibrary(std::string& why) = 0;
  // One of that library's functions, or null.
  virtual void* LibraryFunction(void* library, const char* name) = 0;

  // --- The user break.
  // From now on a user break calls `note` (from a signal or another thread:
  // it may only touch lock-free flags) and interrupts a call that is waiting,
  // which then fails with InterruptedError(). Failed writes to standard
  // output come back as error numbers instead of ending the process. A break
  // the run's starter chose to ignore stays ignored.
  virtual void CatchUserBreak(void (*note)()) = 0;
  // The host's number for a call cut short by a user break.
  virtual int InterruptedError() = 0;

  // --- Error numbers.
  // A short English text for one of this host's (positive) error numbers,
  // as a message shows it: no period and no line end. Safe on any thread.
  virtual std::string ErrorText(int error_number) = 0;

  // --- The end of the process.
  [[noreturn]] virtual void Exit(int status) = 0;

 protected:
  // Hosts are never deleted through this interface; a non-virtual destructor
  // keeps the process-wide system host free of exit-time work.
  Host() = default;
  Host(const Host&) = default;
  Host& operator=(const Host&) = default;
  ~Host() = default;
};

// The operating system, as this platform's host reaches it. The entry hands
// it to the run; tests hand theirs instead.
Host& SystemHost();

}  // namespace tavik::sys
