#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "driver/result.h"
#include "output/console.h"

namespace tavik::driver {

// What a long run says of itself while it lasts: one line on standard error,
// rewritten in place, for a person watching a terminal while the records go
// to a file or a pipe. Kept out of everything a script reads: it shows only
// when standard error is a terminal and standard output is not.
class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // Shown on `console` when `shown`.
  Progress(output::Console& console, bool shown, Clock::time_point start = Clock::now());

  // Counts one file's result; rewrites the line when it is due (first after
  // a second, then at most ten times a second). Reads the clock, which costs
  // no system call, and writes only when the line changes.
  void Count(Outcome outcome, Clock::time_point now = Clock::now());
  // Erases the line and leaves the one-line summary in its place.
  void Finish() const;
  // Erases the line and leaves nothing.
  void Erase() const;

  // The line as it stands at `now`, and the summary.
  std::string Line(Clock::time_point now) const;
  std::string Summary() const;

 private:
  // What the line and the summary both begin with: files, ok and not ok.
  std::string Tally() const;

  output::Console& console_;
  bool shown_;
  Clock::time_point start_;
  Clock::time_point next_;
  std::uint64_t files_ = 0;
  std::uint64_t ok_ = 0;
  std::uint64_t missing_ = 0;
  std::uint64_t invalid_ = 0;
  std::uint64_t error_ = 0;
};

// 1234567 as "1,234,567".
std::string Grouped(std::uint64_t value);

}  // namespace tavik::driver
