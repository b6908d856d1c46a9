#include "driver/progress.h"

#include "output/console.h"

namespace tavik::driver {
namespace {

constexpr std::chrono::seconds kFirstAfter{1};
constexpr std::chrono::milliseconds kEvery{100};

// Two digits, as the minutes and seconds of a time.
void AppendTwoDigits(std::string& out, long long value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

std::string Elapsed(Progress::Clock::duration taken) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(taken).count();
  std::string text;
  if (seconds >= 3600) {
    text = std::to_string(seconds / 3600);
    text += ':';
    AppendTwoDigits(text, seconds / 60 % 60);
  } else {
    text = std::to_string(seconds / 60);
  }
  text += ':';
  AppendTwoDigits(text, seconds % 60);
  return text;
}

}  // namespace

std::string Grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

Progress::Progress(output::Console& console, bool shown, Clock::time_point start)
    : console_(console), shown_(shown), start_(start), next_(start + kFirstAfter) {}

void Progress::Count(Outcome outcome, Clock::time_point now) {
  ++files_;
  switch (outcome) {
    case Outcome::Ok:
      ++ok_;
      break;
    case Outcome::Missing:
      ++missing_;
      break;
    case Outcome::Invalid:
      ++invalid_;
      break;
    case Outcome::Error:
      ++error_;
      break;
  }
  if (!shown_ || now < next_) return;
  next_ = now + kEvery;
  console_.ShowStatusLine(Line(now));
}

std::string Progress::Tally() const {
  return "tavik: " + Grouped(files_) + " files: " + Grouped(ok_) + " ok, " + Grouped(files_ - ok_) + " not ok";
}

std::string Progress::Line(Clock::time_point now) const {
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const auto rate = static_cast<std::uint64_t>(seconds > 0 ? static_cast<double>(files_) / seconds : 0);
  return Tally() + ", " + Grouped(rate) + " files/s, " + Elapsed(now - start_);
}

std::string Progress::Summary() const {
  return Tally() + " (missing " + Grouped(missing_) + ", invalid " + Grouped(invalid_) + ", error " + Grouped(error_) +
         ")";
}

void Progress::Erase() const {
  if (shown_) console_.EraseStatusLine();
}

void Progress::Finish() const {
  if (!shown_) return;
  console_.EraseStatusLine();
  console_.WriteErrorLine(Summary());
}

}  // namespace tavik::driver
