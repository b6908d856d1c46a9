#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tavik::fileio {

// Standard output. While a status is pending (see status.h) these do nothing
// at all: the text is dropped, not held back. On a terminal each line shows at
// EndLine; otherwise output is held in a small buffer and written when it
// fills and at Terminate. A failed write records its code and loses its text.
void WriteText(std::string_view text);
void WriteNumber(std::int64_t value);
// Ends the line with CR LF, as every line of this tool's output is ended.
void EndLine();
// True once a write to standard output has failed or come up short: from
// then on nothing this run prints can be trusted to arrive.
bool OutputFailed();

// Writes out whatever output is held, then ends the process. Output that
// cannot be written out turns a status of 0 into 1: lost output is never a
// success. After a user break the status is 255.
[[noreturn]] void Terminate(int status);

// Makes Ctrl-C end the run at the next system call, with status 255, output
// already held still written out, unless the run was started with Ctrl-C
// ignored. Also keeps a closed pipe or a file-size limit on standard output
// from killing the process, so the failed write is reported like any other.
void WatchForUserBreak();

// The words after the program's name.
std::span<const char* const> CommandLineWords(int argc, char** argv);

// For the layer itself: ends the run if a user break is waiting.
void HonourUserBreak();

}  // namespace tavik::fileio
