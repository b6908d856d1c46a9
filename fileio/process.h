#pragma once

#include <span>

#include "fileio/host.h"

namespace tavik::fileio {

// The process as a whole: the user break, the command line and the end.
// These belong to no one examination; output is console.h's.

// From now on Ctrl-C makes the calls that wait fail as interrupted, and
// BreakArrived says so, unless the run was started with Ctrl-C ignored. The
// run is never ended from here: it sees the break, finishes the lines it is
// writing, and returns to the entry, which calls Terminate. Also keeps a
// closed pipe or a file-size limit on standard output from killing the
// process, so the failed write is reported like any other.
void WatchForUserBreak();

// The words after the program's name.
std::span<const char* const> CommandLineWords(int argc, char** argv);

// For the entry alone, once the run has returned: writes out the complete
// lines held, then ends the process. A run that lost output ends with at
// least the status set by SetStatusIfOutputLost (1 unless set): lost output
// is never a success. After a user break the status is 255.
[[noreturn]] void Terminate(int status);

// Starts a thread of the run's own (see Host::StartThread): 0, or a
// negative error number.
int StartThread(void (*body)(void*), void* argument);

// See Host::KeepClosedStreamsClosed.
void KeepClosedStreamsClosed();

// How many user breaks have arrived.
int UserBreaks();
// True once a user break has arrived: whatever is under way gives up, and
// nothing new is begun. Safe on any thread.
inline bool BreakArrived() { return UserBreaks() != 0; }
// Starts the count again, for a run that follows another in one process.
void ForgetUserBreaks();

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
// without a break is tried again; after a break it fails as interrupted,
// without being made at all when the break came first.
template <typename Call>
auto CallHonouringBreaks(Call call) -> decltype(call()) {
  if (BreakArrived()) return -CurrentHost().InterruptedError();
  return RetryAfterSignal(call, [] { return !BreakArrived(); });
}

}  // namespace tavik::fileio
