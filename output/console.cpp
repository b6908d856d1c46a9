#include "output/console.h"

#include <algorithm>
#include <cstdlib>

#include "system/host.h"

namespace tavik::output {
namespace {

// The most a pipe takes in one piece: a write of at most this many bytes is
// never interleaved with another writer's, so whole groups of lines are
// batched up to it.
constexpr std::size_t kBatch = 4096;

}  // namespace

bool Console::IsTerminal(sys::Stream stream) {
  const auto at = static_cast<std::size_t>(stream);
  if (!terminal_known_[at]) {
    terminal_[at] = system_.host.IsTerminal(stream);
    terminal_known_[at] = true;
  }
  return terminal_[at];
}

// Sends the first `count` held bytes and drops them from the buffer; true
// when they all went out. A write that took part of them (a signal, a pipe
// with little room) is resumed from where it stopped, so a line is never
// cut; an interrupted write is tried again unless `give_up` says so.
template <typename GiveUp>
bool Console::SendHeld(std::size_t count, GiveUp give_up) {
  sys::Host& host = system_.host;
  std::size_t sent = 0;
  std::int64_t put = 0;
  while (sent < count) {
    put = sys::RetryAfterSignal(
        host, [&] { return host.Write(sys::Stream::Output, held_.data() + sent, count - sent); },
        [&] { return !give_up(); });
    if (put <= 0) break;
    sent += static_cast<std::size_t>(put);
  }
  const bool all = sent == count;
  held_.erase(0, count);
  group_start_ -= std::min(group_start_, count);
  line_start_ -= std::min(line_start_, count);
  if (all) return true;
  const bool came_short = put >= 0 || sent > 0;
  if (!output_failed_) {
    output_error_ = put < 0 && !came_short ? static_cast<int>(std::min<std::int64_t>(-put, 0x7FFFFFFF)) : 0;
    output_short_ = came_short;
  }
  output_failed_ = true;
  dropping_group_ = true;
  // What was to follow the lost text is not sent after it.
  held_.clear();
  group_start_ = line_start_ = 0;
  return false;
}

// A break never cuts a write short: the lines it carries are owed whole. A
// second break gives up on a write that cannot go on.
void Console::FlushHeld(std::size_t count) {
  if (count == 0) return;
  SendHeld(count, [this] { return GivesUp(); });
}

void Console::EndGroup() {
  group_start_ = line_start_;
  dropping_group_ = false;
}

// Makes room for `more` bytes: complete groups leave first, in one write;
// a group that alone outgrows a batch leaves its complete lines.
void Console::MakeRoom(std::size_t more) {
  if (held_.size() + more <= kBatch) return;
  FlushHeld(group_start_);
  if (held_.size() + more > kBatch) FlushHeld(line_start_);
}

void Console::WriteText(std::string_view text) {
  if (text.empty() || dropping_group_) return;
  MakeRoom(text.size());
  // A failed write above drops this text too.
  if (dropping_group_) return;
  if (held_.capacity() < kBatch) held_.reserve(kBatch);
  held_.append(text);
}

void Console::EndLine() {
  if (dropping_group_) return;
  WriteText("\r\n");
  if (dropping_group_) return;
  line_start_ = held_.size();
  if (IsTerminal(sys::Stream::Output)) FlushHeld(line_start_);
}

bool Console::WriteErrorLine(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 2);
  whole.append(line);
  whole.append("\r\n");
  sys::Host& host = system_.host;
  const std::int64_t put =
      sys::CallHonouringBreaks(system_, [&] { return host.Write(sys::Stream::Error, whole.data(), whole.size()); });
  return put == static_cast<std::int64_t>(whole.size());
}

namespace {

// The most a line on standard error may hold without wrapping: the last
// column is left free, since a terminal that fills it may wrap. Asked each
// time, so a window made narrower meanwhile is met.
std::size_t StatusLineRoom(sys::Host& host) {
  const int columns = host.TerminalColumns(sys::Stream::Error);
  return columns > 1 ? static_cast<std::size_t>(columns - 1) : std::string_view::npos;
}

// One write to standard error, never waiting out a break: the status line
// is for a person, and is erased on the way out after Ctrl-C too.
void WriteErrorOnce(sys::Host& host, const std::string& text) {
  sys::RetryAfterSignal(
      host, [&] { return host.Write(sys::Stream::Error, text.data(), text.size()); }, [] { return false; });
}

}  // namespace

void Console::ShowStatusLine(std::string_view text) {
  const std::size_t room = StatusLineRoom(system_.host);
  text = text.substr(0, room);
  std::string line = "\r";
  line.append(text);
  const std::size_t blanked = std::min(status_line_width_, room);
  if (text.size() < blanked) line.append(blanked - text.size(), ' ');
  status_line_width_ = std::max(blanked, text.size());
  WriteErrorOnce(system_.host, line);
}

void Console::EraseStatusLine() {
  if (status_line_width_ == 0) return;
  std::string blank = "\r";
  blank.append(std::min(status_line_width_, StatusLineRoom(system_.host)), ' ');
  blank += '\r';
  status_line_width_ = 0;
  WriteErrorOnce(system_.host, blank);
}

bool Console::SomeoneWatchesStandardError() {
  return IsTerminal(sys::Stream::Error) && !IsTerminal(sys::Stream::Output);
}

int Console::Finish(int status) {
  EraseStatusLine();
  if (line_start_ != 0) SendHeld(line_start_, [this] { return GivesUp(); });
  held_.clear();
  group_start_ = line_start_ = 0;
  dropping_group_ = false;
  if (output_failed_ && status < status_if_output_lost_) status = status_if_output_lost_;
  status_if_output_lost_ = 1;
  return status;
}

void Console::WriteNumber(std::int64_t value) {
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

void EndProcess(const sys::System& system, Console& console, int status) {
  // A break does not stop the last write, since held output is still owed;
  // a second one does, so a stuck reader cannot hold the user hostage.
  const int after_output = console.Finish(status);
  system.host.Exit(system.breaks.Arrived() ? 255 : after_output);
  // Only a host that broke its promise gets here: a bug, not a way out.
  std::abort();
}

}  // namespace tavik::output
