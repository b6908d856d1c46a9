#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/host.h"
#include "system/process.h"

namespace tavik::output {

// A run's two streams: what it has written to standard output and not yet
// sent, and what it knows of both. Output belongs to the run, not to one
// file's examination: it is written from the run's own thread only.
//
// Only whole lines are written. On a terminal each line shows at EndLine;
// otherwise lines are held and written, a group at a time, in writes of at
// most 4,096 bytes (what a pipe takes in one piece) unless one group alone
// is longer, and at Finish. A write is never cut short by a user break: a
// write the system took part of, or that a break interrupted, goes on from
// where it stopped, and only a second break gives up on a write that waits.
// A failed write loses its text and what was held after it, and the rest of
// its group: no file's lines are written after the failure.
class Console {
 public:
  explicit Console(const sys::System& system) : system_(system) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() = default;

  void WriteText(std::string_view text);
  void WriteNumber(std::int64_t value);
  // Ends the line with CR LF, as every line of this tool's output is ended.
  void EndLine();
  // Ends a group of lines that are to leave together: no write ends inside
  // a group unless the group alone outgrows a write. Until the first
  // EndGroup, everything written so far is one group.
  void EndGroup();
  // Writes the complete groups held, as when output is to be seen before a
  // wait.
  void WriteHeldGroups() { FlushHeld(group_start_); }

  // True once a write to standard output has failed or come up short: from
  // then on nothing this run prints can be trusted to arrive.
  bool OutputFailed() const { return output_failed_; }
  // How the first failed write failed: the host's error number (see
  // Host::ErrorText), or 0 when part went out and the rest could not, as a
  // write that meets a full disk or a file-size limit part-way.
  int OutputErrorNumber() const { return output_error_; }
  bool OutputCameShort() const { return output_short_; }
  // The least status a run that lost output ends with (see Finish).
  void SetStatusIfOutputLost(int status) { status_if_output_lost_ = status; }

  // Asked once per stream rather than on every line: the answer cannot
  // change while the run lasts, and asking is a system call.
  bool IsTerminal(sys::Stream stream);
  // True when a person may be watching standard error while the output goes
  // elsewhere: standard error is a terminal and standard output is not.
  bool SomeoneWatchesStandardError();

  // Writes `line` and CR LF to standard error in one write, whatever
  // standard output holds; nothing after a user break. True when the whole
  // line went out.
  bool WriteErrorLine(std::string_view line);
  // A line on standard error that stands for the run's progress, rewritten
  // in place by the next, with no line end: each write starts at the
  // line's beginning and blanks what a longer line before it left. It is
  // cut to the terminal's width, since a line that wraps can no longer be
  // rewritten. Erased by EraseStatusLine, and by Finish whatever the end
  // (Ctrl-C included), so it never outlives the run.
  void ShowStatusLine(std::string_view text);
  void EraseStatusLine();

  // Writes out the complete lines held, giving up on an interrupted write
  // only after a second break, and returns the status the run ends with: a
  // run that lost output ends with at least SetStatusIfOutputLost's. An
  // unfinished line is never written, not even in part.
  int Finish(int status);

 private:
  template <typename GiveUp>
  bool SendHeld(std::size_t count, GiveUp give_up);
  void FlushHeld(std::size_t count);
  void MakeRoom(std::size_t more);
  bool GivesUp() const { return system_.breaks.Count() >= 2; }

  sys::System system_;
  // Output not yet written: complete groups, then the group under way, whose
  // last line may be unfinished. Only whole lines are ever written.
  std::string held_;
  // Where the group under way begins, and where its unfinished line begins.
  std::size_t group_start_ = 0;
  std::size_t line_start_ = 0;
  bool output_failed_ = false;
  int output_error_ = 0;
  bool output_short_ = false;
  // After a failed write, the rest of the group under way is dropped, so no
  // file's lines are written after the failure.
  bool dropping_group_ = false;
  // What a run that lost output ends with when it would have ended with less.
  int status_if_output_lost_ = 1;
  bool terminal_known_[2] = {};
  bool terminal_[2] = {};
  // How wide the status line on standard error is; 0 when none is shown.
  std::size_t status_line_width_ = 0;
};

// For the entry alone, once the run has returned: writes out the complete
// lines held, then ends the process. A run that lost output ends with at
// least the status set by SetStatusIfOutputLost (1 unless set): lost output
// is never a success. After a user break the status is 255.
[[noreturn]] void EndProcess(const sys::System& system, Console& console, int status);

}  // namespace tavik::output
