#include "fileio/process.h"

#include <atomic>
#include <cstdlib>

#include "fileio/console.h"

namespace tavik::fileio {
namespace {

// Set from a signal handler or the host's break thread, so lock-free. A
// break ends the whole run, so it is the process's to count.
std::atomic<int> breaks_seen{0};
static_assert(std::atomic<int>::is_always_lock_free);

void NoteUserBreak() {
  // Nothing else is safe here; the run sees the break at its next look.
  breaks_seen.fetch_add(1);
}

}  // namespace

void WatchForUserBreak() { CurrentHost().CatchUserBreak(NoteUserBreak); }

std::span<const char* const> CommandLineWords(int argc, char** argv) {
  return CurrentHost().CommandLineWords(argc, argv);
}

int StartThread(void (*body)(void*), void* argument) { return CurrentHost().StartThread(body, argument); }

void KeepClosedStreamsClosed() { CurrentHost().KeepClosedStreamsClosed(); }

int UserBreaks() { return breaks_seen.load(); }

void ForgetUserBreaks() { breaks_seen.store(0); }

void Terminate(int status) {
  // A break does not stop the last write, since held output is still owed;
  // a second one does, so a stuck reader cannot hold the user hostage.
  const int after_output = CurrentConsole().Finish(status, [] { return UserBreaks() >= 2; });
  CurrentHost().Exit(BreakArrived() ? 255 : after_output);
  // Only a host that broke its promise gets here: a bug, not a way out.
  std::abort();
}

}  // namespace tavik::fileio
