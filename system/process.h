#pragma once

#include <atomic>
#include <memory>
#include <span>

#include "system/host.h"

namespace tavik::sys {

// The user's breaks (Ctrl-C) of one run. A break never ends the run from
// below: the calls that wait fail as interrupted, nothing new is begun, and
// the run finishes the lines it is writing and returns to the entry.
class UserBreak {
 public:
  UserBreak() = default;
  UserBreak(const UserBreak&) = delete;
  UserBreak& operator=(const UserBreak&) = delete;
  // A signal that comes later finds nothing rather than this.
  ~UserBreak();

  int Count() const { return count_.load(); }
  // True once a break has arrived. Safe on any thread.
  bool Arrived() const { return Count() != 0; }
  // From a signal handler or the host's break thread: lock-free only.
  void Note() { count_.fetch_add(1); }

 private:
  std::atomic<int> count_{0};
  static_assert(std::atomic<int>::is_always_lock_free);
};

// What a run hands every layer below the driver: the host it calls, and the
// breaks it heeds. Nothing is reached through a global.
struct System {
  Host& host;
  const UserBreak& breaks;
};

// From now on Ctrl-C is noted in `breaks` and makes the calls that wait fail
// as interrupted, unless the run was started with Ctrl-C ignored. Also
// keeps a closed pipe or a file-size limit on standard output from killing
// the process, so the failed write is reported like any other. The system's
// break arrives as a signal, which can reach only what this call leaves
// where the signal can find it: `breaks` must last as long as the process.
void WatchForUserBreak(Host& host, UserBreak& breaks);

// The words after the program's name.
std::span<const char* const> CommandLineWords(Host& host, int argc, char** argv);

// For the layer itself: makes the host call `call` (which gives a count or a
// negative error number) once, and again for as long as the host says it
// was interrupted and `again()` allows another try.
template <typename Call, typename Again>
auto RetryAfterSignal(Host& host, Call call, Again again) {
  const int interrupted = host.InterruptedError();
  auto result = call();
  while (result < 0 && -result == interrupted && again()) result = call();
  return result;
}

// For the layer itself: a host call that may wait. A call interrupted
// without a break is tried again; after a break it fails as interrupted,
// without being made at all when the break came first.
template <typename Call>
auto CallHonouringBreaks(const System& system, Call call) -> decltype(call()) {
  if (system.breaks.Arrived()) return -system.host.InterruptedError();
  return RetryAfterSignal(system.host, call, [&] { return !system.breaks.Arrived(); });
}

// True when `file`, opened by the run, is the pipe or socket its standard
// output or standard error goes to: reading it would wait for the run's own
// output. Asks the system only for a pipe or socket.
bool IsOwnStream(Host& host, const FileIdentity& file);

// Starts a thread through `host` that runs `body(shared)` on a share of its
// own, so what the thread uses lives as long as it runs, whatever becomes of
// whoever started it. Returns 0, or the host's negative error number.
template <typename Shared>
int StartSharingThread(Host& host, const std::shared_ptr<Shared>& shared,
                       void (*body)(const std::shared_ptr<Shared>&)) {
  struct Start {
    std::shared_ptr<Shared> shared;
    void (*body)(const std::shared_ptr<Shared>&);
  };
  auto* start = new Start{shared, body};
  const int error = host.StartThread(
      [](void* argument) {
        const std::unique_ptr<Start> owned(static_cast<Start*>(argument));
        owned->body(owned->shared);
      },
      start);
  if (error != 0) delete start;
  return error;
}

}  // namespace tavik::sys
