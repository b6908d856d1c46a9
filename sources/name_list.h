#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "system/host.h"
#include "system/process.h"

namespace tavik::sources {

// How the names in a list end: each on a line of its own (a CR before the LF
// is not part of the name), or each followed by a NUL.
enum class NameEnd { Line, Nul };

// Why a list was not read to its end.
enum class ListFailure {
  None,
  // It did not open: ErrorNumber() and Reason() say why.
  Open,
  // A read failed: ErrorNumber() says why.
  Read,
  // A name longer than any the system could open (more than 128 KiB).
  NameTooLong,
  // A UTF-16 list whose last byte is half a character.
  HalfCharacter,
};

// A list of names being read, owned by whoever reads it; its end of life
// lets go of the list.
class NameList {
 public:
  // The longest name a list may hold, in bytes (as UTF-8 for a UTF-16
  // list). Longer than any name a system opens (a Windows path of 32,767
  // UTF-16 units is at most three times that in UTF-8): a longer "name"
  // means the list is not a list of names.
  static constexpr std::size_t kLongestName = std::size_t{128} * 1024;

  explicit NameList(const sys::System& system);
  NameList(const NameList&) = delete;
  NameList& operator=(const NameList&) = delete;
  ~NameList();

  // Opens a list of names; "-" is standard input. False when it does not
  // open. Where the host says lists may be UTF-16, a list that starts with
  // a UTF-16 byte order mark (either order), or without one has a NUL in
  // every other byte of its start (UTF-16LE: no name holds a NUL), is read
  // as UTF-16, and a UTF-8 byte order mark is skipped; names then arrive as
  // UTF-8 (WTF-8 for unpaired surrogates).
  bool Open(const char* list_name, NameEnd end);

  // The next name, skipping empty ones: valid until the next call, and
  // followed in memory by a NUL. Names are read as they are asked for, so a
  // list is never held whole (see BeforeWaiting for what is shown before a
  // read). False at the end of the list, or when it cannot be read to its
  // end.
  bool Next(std::string_view& name);

  // True when the list did not open or could not be read to its end.
  bool Failed() const { return Failure() != ListFailure::None; }
  ListFailure Failure() const;
  // The host's error number for a failed open or read; 0 otherwise.
  int ErrorNumber() const;
  // The failed open's error number in words that hold on every host.
  core::FailureReason Reason() const { return sys::ReasonOf(ErrorNumber()); }

  // The file the open list reaches, as the system tells files apart.
  const sys::FileIdentity& Identity() const;
  // True when the open list is a file on disk that is also standard
  // output: reading it would read the run's own output. Asks the system
  // once per list.
  bool IsStandardOutput();

  // Lets go of the list (standard input is left open).
  void Close();

  // Called before each read of the list, and again and again while the
  // list's writer keeps the run waiting: whoever reads the list shows and
  // writes out meanwhile what is finished, so a list fed slowly gets each
  // record out as soon as it is finished, and a slow file holds back nothing
  // but its own record. `show` returns true while more is under way, to be
  // shown when finished.
  void BeforeWaiting(std::function<bool()> show) { before_waiting_ = std::move(show); }

 private:
  struct Reader;
  sys::System system_;
  std::unique_ptr<Reader> reader_;
  std::function<bool()> before_waiting_;
};

}  // namespace tavik::sources
