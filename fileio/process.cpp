#include "fileio/process.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fileio/console.h"

namespace tavik::fileio {
namespace {

// Set from a signal handler or the host's break thread, so lock-free. A
// break ends the whole process, so it is the process's to count.
std::atomic<int> breaks_seen{0};
static_assert(std::atomic<int>::is_always_lock_free);

void NoteUserBreak() {
  // Nothing else is safe here; the run ends at its next system call.
  breaks_seen.fetch_add(1);
}

// The thread that ends the run on a break; none until one watches.
std::atomic<bool> watcher_known{false};
std::thread::id watcher;

}  // namespace

void WatchForUserBreak() {
  watcher = std::this_thread::get_id();
  watcher_known.store(true);
  CurrentHost().CatchUserBreak(NoteUserBreak);
}

std::span<const char* const> CommandLineWords(int argc, char** argv) {
  return CurrentHost().CommandLineWords(argc, argv);
}

int UserBreaks() { return breaks_seen.load(); }

bool HonourUserBreak() {
  if (UserBreaks() == 0) return false;
  if (watcher_known.load() && std::this_thread::get_id() != watcher) return true;
  Terminate(255);
}

void Terminate(int status) {
  // A break does not stop the last write, since held output is still owed;
  // a second one does, so a stuck reader cannot hold the user hostage.
  const int after_output = CurrentConsole().Finish(status, [] { return UserBreaks() >= 2; });
  CurrentHost().Exit(UserBreaks() != 0 ? 255 : after_output);
  // Only a host that broke its promise gets here: a bug, not a way out.
  std::abort();
}

}  // namespace tavik::fileio
