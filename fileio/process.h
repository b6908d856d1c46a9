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

// How many user breaks have arrived.
int UserBreaks();
// Ends the run if a user break is waiting and this is the thread that
// called WatchForUserBreak (or none did): only that thread writes output
// and ends the run. On any other thread a break ends nothing: the answer is
// true, and the caller gives up what it was doing at once. A main thread
// that waits for others calls this now and then.
bool HonourUserBreak();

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
// without a break is tried again; after a break the run ends first, or on
// a thread that does not end the run, the call fails as interrupted.
template <typename Call>
auto CallHonouringBreaks(Call call) -> decltype(call()) {
  if (HonourUserBreak()) return -CurrentHost().InterruptedError();
  return RetryAfterSignal(call, [] { return !HonourUserBreak(); });
}

}  // namespace tavik::fileio
