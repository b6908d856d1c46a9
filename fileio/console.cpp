#include "fileio/console.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The most a pipe takes in one piece: a write of at most this many bytes is
// never interleaved with another writer's, so whole groups of lines are
// batched up to it.
constexpr std::size_t kBatch = 4096;

// Output not yet written: complete groups, then the group under way, whose
// last line may be unfinished. Only whole lines are ever written.
std::string held;
// Where the group under way begins, and where its unfinished line begins.
std::size_t group_start = 0;
std::size_t line_start = 0;

// What a run that lost output ends with when it would have ended with less.
int status_if_output_lost = 1;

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

// Sends the first `count` held bytes in one write and drops them from the
// buffer; true when they all went out. An interrupted write is tried again
// unless `give_up` says so. A failure is recorded only when `record` is set:
// a host error number, or StatusShortWrite when fewer bytes went out than
// were given.
template <typename GiveUp>
bool SendHeld(std::size_t count, GiveUp give_up, bool record) {
  Host& host = CurrentHost();
  std::int64_t put = 0;
  do {
    put = host.WriteOutput(held.data(), count);
  } while (put < 0 && -put == host.InterruptedError() && !give_up());
  const bool all = put == static_cast<std::int64_t>(count);
  held.erase(0, count);
  group_start -= std::min(group_start, count);
  line_start -= std::min(line_start, count);
  if (!all) {
    output_failed_for = HostGeneration();
    // What was to follow the lost text is not sent after it.
    held.clear();
    group_start = line_start = 0;
  }
  if (record && put < 0) {
    RecordHostError(static_cast<int>(-put));
  } else if (record && !all) {
    RecordStatus(StatusShortWrite);
  }
  return all;
}

void FlushHeld(std::size_t count) {
  if (count == 0) return;
  HonourUserBreak();
  SendHeld(
      count,
      [] {
        HonourUserBreak();
        return false;
      },
      true);
}

// Makes room for `more` bytes: complete groups leave first, in one write;
// a group that alone outgrows a batch leaves its complete lines.
void MakeRoom(std::size_t more) {
  if (held.size() + more <= kBatch) return;
  FlushHeld(group_start);
  if (held.size() + more > kBatch) FlushHeld(line_start);
}

}  // namespace

void WriteText(std::string_view text) {
  if (text.empty() || StatusIsPending()) return;
  MakeRoom(text.size());
  // A failed write above leaves a code pending, which drops this text too.
  if (StatusIsPending()) return;
  if (held.capacity() < kBatch) held.reserve(kBatch);
  held.append(text);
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
  if (StatusIsPending()) return;
  line_start = held.size();
  if (OutputIsTerminal()) FlushHeld(line_start);
}

void EndGroup() { group_start = line_start; }

void WriteHeldGroups() { FlushHeld(group_start); }

void SetStatusIfOutputLost(int status) { status_if_output_lost = status; }

bool OutputFailed() { return output_failed_for == HostGeneration(); }

void Terminate(int status) {
  // An unfinished line is never written, not even in part.
  if (line_start != 0) {
    // A failure here is not recorded: nothing is left to report it. A break
    // does not stop this last write, since held output is still owed; a
    // second one does, so a stuck reader cannot hold the user hostage.
    SendHeld(
        line_start, [] { return breaks_seen >= 2; }, false);
  }
  held.clear();
  group_start = line_start = 0;
  if (breaks_seen != 0) {
    status = 255;
  } else if (OutputFailed() && status < status_if_output_lost) {
    status = status_if_output_lost;
  }
  status_if_output_lost = 1;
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

std::int64_t ReadHonouringBreaks(HostHandle handle, std::uint8_t* into, std::size_t count) {
  Host& host = CurrentHost();
  for (;;) {
    HonourUserBreak();
    const std::int64_t got = host.Read(handle, into, count);
    if (got >= 0 || -got != host.InterruptedError()) return got;
  }
}

}  // namespace tavik::fileio
