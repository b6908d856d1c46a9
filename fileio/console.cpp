#include "fileio/console.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "fileio/host.h"
#include "fileio/status.h"

namespace tavik::fileio {
namespace {

// Set from a signal handler or the host's break thread, so lock-free.
std::atomic<int> breaks_seen{0};
static_assert(std::atomic<int>::is_always_lock_free);

void NoteUserBreak() {
  // Nothing else is safe here; the run ends at its next system call.
  breaks_seen.fetch_add(1);
}

// Which host's output failed: a test's fresh host starts with a working one.
unsigned output_failed_for = 0;

constexpr std::size_t kHeldCapacity = 128;
char held[kHeldCapacity];
std::size_t held_length = 0;

// Asked once rather than on every line: the answer cannot change while the
// run lasts, and asking is a system call.
unsigned terminal_known_for = 0;
bool output_is_terminal = false;

bool OutputIsTerminal() {
  if (terminal_known_for != HostGeneration()) {
    output_is_terminal = CurrentHost().OutputIsTerminal();
    terminal_known_for = HostGeneration();
  }
  return output_is_terminal;
}

// Sends the held bytes in one write and empties the buffer; true when they
// all went out. An interrupted write is tried again unless `give_up` says so.
// A failure is recorded only when `record` is set: a host error number, or
// StatusShortWrite when fewer bytes went out than were given.
template <typename GiveUp>
bool SendHeld(GiveUp give_up, bool record) {
  Host& host = CurrentHost();
  std::int64_t put = 0;
  do {
    put = host.WriteOutput(held, held_length);
  } while (put < 0 && -put == host.InterruptedError() && !give_up());
  const bool all = put == static_cast<std::int64_t>(held_length);
  held_length = 0;
  if (!all) output_failed_for = HostGeneration();
  if (record && put < 0) {
    RecordHostError(static_cast<int>(-put));
  } else if (record && !all) {
    RecordStatus(StatusShortWrite);
  }
  return all;
}

void FlushHeld() {
  if (held_length == 0) return;
  HonourUserBreak();
  SendHeld(
      [] {
        HonourUserBreak();
        return false;
      },
      true);
}

}  // namespace

void WriteText(std::string_view text) {
  while (!text.empty() && !StatusIsPending()) {
    const std::size_t take = std::min(text.size(), kHeldCapacity - held_length);
    std::memcpy(held + held_length, text.data(), take);
    held_length += take;
    text.remove_prefix(take);
    if (held_length == kHeldCapacity) FlushHeld();
  }
}

void WriteNumber(std::int64_t value) {
  char digits[20];
  std::size_t first = sizeof digits;
  // Work on the magnitude as unsigned so the most negative value survives.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    digits[--first] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) WriteText("-");
  WriteText(std::string_view(digits + first, sizeof digits - first));
}

void EndLine() {
  if (StatusIsPending()) return;
  WriteText("\r\n");
  if (OutputIsTerminal()) FlushHeld();
}

bool OutputFailed() { return output_failed_for == HostGeneration(); }

void Terminate(int status) {
  bool lost = false;
  if (held_length != 0) {
    // A failure here is not recorded: nothing is left to report it. A break
    // does not stop this last write, since held output is still owed; a
    // second one does, so a stuck reader cannot hold the user hostage.
    lost = !SendHeld([] { return breaks_seen >= 2; }, false);
  }
  if (breaks_seen != 0) {
    status = 255;
  } else if (lost && status == 0) {
    status = 1;
  }
  CurrentHost().Exit(status);
  // Only a host that broke its promise gets here: a bug, not a way out.
  std::abort();
}

void WatchForUserBreak() { CurrentHost().CatchUserBreak(NoteUserBreak); }

std::span<const char* const> CommandLineWords(int argc, char** argv) {
  return CurrentHost().CommandLineWords(argc, argv);
}

void HonourUserBreak() {
  if (breaks_seen != 0) Terminate(255);
}

}  // namespace tavik::fileio
