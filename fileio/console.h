#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "fileio/host.h"

namespace tavik::fileio {

// What a run has written to standard output and not yet sent, and what it
// knows of its two streams. Output belongs to the run, not to one file's
// examination: it is written from the main thread only.
class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() = default;

  void WriteText(std::string_view text);
  void EndLine();
  void EndGroup();
  void WriteHeldGroups() { FlushHeld(group_start_); }
  bool OutputFailed() const { return output_failed_; }
  int OutputErrorNumber() const { return output_error_; }
  bool OutputCameShort() const { return output_short_; }
  void SetStatusIfOutputLost(int status) { status_if_output_lost_ = status; }
  // Asked once per stream rather than on every line: the answer cannot
  // change while the run lasts, and asking is a system call.
  bool IsTerminal(Stream stream);
  // Writes out the complete lines held, giving up on an interrupted write
  // when `give_up` says so, and returns the status the run ends with.
  int Finish(int status, bool (*give_up)());
  // True when `file` is the pipe or socket standard output or standard
  // error writes to: reading it would wait for the run's own output. The
  // streams are asked once per run, on first use; safe on any thread.
  bool IsOwnStream(const FileIdentity& file);
  // A line on standard error rewritten in place (see ShowStatusLine).
  void ShowStatusLine(std::string_view text);
  void EraseStatusLine();

 private:
  template <typename GiveUp>
  bool SendHeld(std::size_t count, GiveUp give_up, bool record);
  void FlushHeld(std::size_t count);
  void MakeRoom(std::size_t more);

  // Output not yet written: complete groups, then the group under way, whose
  // last line may be unfinished. Only whole lines are ever written.
  std::string held_;
  // Where the group under way begins, and where its unfinished line begins.
  std::size_t group_start_ = 0;
  std::size_t line_start_ = 0;
  bool output_failed_ = false;
  // The first failed write: the host's error number, or a write that took
  // fewer bytes than it was given (a full disk, a file-size limit).
  int output_error_ = 0;
  bool output_short_ = false;
  // After a failed write, the rest of the group under way is dropped, so no
  // file's lines are written after the failure.
  bool dropping_group_ = false;
  // What a run that lost output ends with when it would have ended with less.
  int status_if_output_lost_ = 1;
  bool terminal_known_[2] = {};
  bool terminal_[2] = {};
  std::once_flag streams_asked_;
  FileIdentity streams_[2];
  // How wide the status line on standard error is; 0 when none is shown.
  std::size_t status_line_width_ = 0;
};

// The console output goes to: the process's own unless another is
// installed. Installing returns the one replaced (nullptr: the process's).
Console& CurrentConsole();
Console* InstallConsole(Console* console);

// Standard output, through the current console. While a status is pending
// (see status.h) these do nothing at all: the text is dropped, not held back.
// Only whole lines are written. On a terminal each line shows at EndLine;
// otherwise lines are held and written, a group at a time, in writes of at
// most 4,096 bytes (what a pipe takes in one piece) unless one group alone is
// longer, and at Terminate. A write is never cut short by a user break: a
// second one gives up on a write that waits. A failed write records its
// code and loses its text and what was held after it.
void WriteText(std::string_view text);
void WriteNumber(std::int64_t value);
// Ends the line with CR LF, as every line of this tool's output is ended.
void EndLine();
// Ends a group of lines that are to leave together: no write ends inside a
// group unless the group alone outgrows a write. Until the first EndGroup,
// everything written so far is one group. After a failed write, the rest
// of the group under way is dropped.
void EndGroup();
// Writes the complete groups held, as when output is to be seen before a
// wait.
void WriteHeldGroups();
// True once a write to standard output has failed or come up short: from
// then on nothing this run prints can be trusted to arrive.
bool OutputFailed();
// How the first failed write failed: the host's error number (see
// ErrorText), or 0 when the write came up short without one, as a write
// that meets a full disk or a file-size limit part-way does.
int OutputErrorNumber();
bool OutputCameShort();
// The least status a run that lost output ends with (see Terminate).
void SetStatusIfOutputLost(int status);

// Writes `line` and CR LF to standard error in one write, whatever status is
// pending and whatever standard output holds; a failure records nothing.
// True when the whole line went out.
bool WriteErrorLine(std::string_view line);

// True when a person may be watching standard error while the output goes
// elsewhere: standard error is a terminal and standard output is not.
bool SomeoneWatchesStandardError();
// A line on standard error that stands for the run's progress, rewritten in
// place by the next, with no line end: each write starts at the line's
// beginning and blanks what a longer line before it left. It is cut to the
// terminal's width, since a line that wraps can no longer be rewritten. Erased by
// EraseStatusLine, and at the end of the run whatever the end (Ctrl-C
// included), so it never outlives the run.
void ShowStatusLine(std::string_view text);
void EraseStatusLine();

}  // namespace tavik::fileio
