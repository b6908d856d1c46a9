#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "fileio/host.h"

namespace tavik::fileio {

// Standard output. While a status is pending (see status.h) these do nothing
// at all: the text is dropped, not held back. Only whole lines are written.
// On a terminal each line shows at EndLine; otherwise lines are held and
// written, a group at a time, in writes of at most 4,096 bytes (what a pipe
// takes in one piece) unless one group alone is longer, and at Terminate. A
// failed write records its code and loses its text and what was held after it.
void WriteText(std::string_view text);
void WriteNumber(std::int64_t value);
// Ends the line with CR LF, as every line of this tool's output is ended.
void EndLine();
// Ends a group of lines that are to leave together: no write ends inside a
// group unless the group alone outgrows a write. Until the first EndGroup,
// everything written so far is one group.
void EndGroup();
// Writes the complete groups held, as when output is to be seen before a
// wait.
void WriteHeldGroups();
// True once a write to standard output has failed or come up short: from
// then on nothing this run prints can be trusted to arrive.
bool OutputFailed();

// Writes out the complete lines held, then ends the process. A run that lost
// output ends with at least the status set by SetStatusIfOutputLost (1
// unless set): lost output is never a success. After a user break the status
// is 255.
[[noreturn]] void Terminate(int status);
void SetStatusIfOutputLost(int status);

// Makes Ctrl-C end the run at the next system call, with status 255, output
// already held still written out, unless the run was started with Ctrl-C
// ignored. Also keeps a closed pipe or a file-size limit on standard output
// from killing the process, so the failed write is reported like any other.
void WatchForUserBreak();

// The words after the program's name.
std::span<const char* const> CommandLineWords(int argc, char** argv);

// For the layer itself: ends the run if a user break is waiting.
void HonourUserBreak();
// For the layer itself: one read from the host at the handle's position,
// giving the count read or a negative error number. A call interrupted
// without a break is tried again; after a break the run ends first.
std::int64_t ReadHonouringBreaks(HostHandle handle, std::uint8_t* into, std::size_t count);

}  // namespace tavik::fileio
