#pragma once

#include <span>

#include "fileio/host.h"

namespace tavik::fileio {

// The process as a whole: the user break, the command line and the end.
// These belong to no one examination; output is console.h's.

// Makes Ctrl-C end the run at the next system call, with status 255, output
// already held still written out, unless the run was started with Ctrl-C
// ignored. Also keeps a closed pipe or a file-size limit on standard output
// from killing the process, so the failed write is reported like any other.
void WatchForUserBreak();

// The words after the program's name.
std::span<const char* const> CommandLineWords(int argc, char** argv);

// Writes out the complete lines held, then ends the process. A run that lost
// output ends with at least the status set by SetStatusIfOutputLost (1
// unless set): lost output is never a success. After a user break the status
// is 255.
[[noreturn]] void Terminate(int status);

// For the layer itself: how many user breaks have arrived.
int UserBreaks();
// For the layer itself: ends the run if a user break is waiting.
void HonourUserBreak();

// For the layer itself: makes the host call `call` (which gives a count or a
// negative error number) once, and again for as long as the host says it
// was interrupted and `again()` allows another try.
template <typename Call, typename Again>
auto RetryAfterSignal(Call call, Again again) {
  const int interrupted = CurrentHost().InterruptedError();
  auto result = call();
  while (result < 0 && -result == interrupted && again()) result = call();
  return result;
}

// For the layer itself: a host call that may wait. A call interrupted
// without a break is tried again; after a break the run ends first.
template <typename Call>
auto CallHonouringBreaks(Call call) {
  HonourUserBreak();
  return RetryAfterSignal(call, [] {
    HonourUserBreak();
    return true;
  });
}

}  // namespace tavik::fileio
