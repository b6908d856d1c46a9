// The progress line of a long run, in-process: what it says, when it shows,
// and that it is only ever for a person at a terminal.
#include "driver/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "output/console.h"
#include "tests/support/fake_host.h"

namespace tavik::driver {
namespace {

using namespace std::chrono_literals;
using Clock = Progress::Clock;

TEST(Progress, NumbersAreGroupedByThousands) {
  const struct {
    std::uint64_t value;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {1234567, "1,234,567"}};
  for (const auto& c : cases) EXPECT_EQ(Grouped(c.value), c.text);
}

TEST(Progress, SaysFilesOkNotOkRateAndTime) {
  testing::FakeHost host;
  const Clock::time_point start;
  Progress progress(host.console, false, start);
  for (int i = 0; i < 9412; ++i) progress.Count(Outcome::Ok, start);
  for (int i = 0; i < 12; ++i) progress.Count(Outcome::Missing, start);
  for (int i = 0; i < 570; ++i) progress.Count(Outcome::Invalid, start);
  for (int i = 0; i < 6; ++i) progress.Count(Outcome::Error, start);
  EXPECT_EQ(progress.Line(start + 4s), "tavik: 10,000 files: 9,412 ok, 588 not ok, 2,500 files/s, 0:04");
  EXPECT_EQ(progress.Line(start + 3723s), "tavik: 10,000 files: 9,412 ok, 588 not ok, 2 files/s, 1:02:03");
  EXPECT_EQ(progress.Summary(), "tavik: 10,000 files: 9,412 ok, 588 not ok (missing 12, invalid 570, error 6)");
}

// Hours show only once there is one, so a short run's line stays short.
TEST(Progress, TimeTakesHoursFromTheFirstFullHour) {
  const struct {
    std::chrono::seconds taken;
    const char* time;
  } cases[] = {{3599s, "59:59"}, {3600s, "1:00:00"}, {36000s, "10:00:00"}};
  testing::FakeHost host;
  const Clock::time_point start;
  const Progress progress(host.console, false, start);
  for (const auto& c : cases) {
    EXPECT_EQ(progress.Line(start + c.taken), std::string("tavik: 0 files: 0 ok, 0 not ok, 0 files/s, ") + c.time);
  }
}

// A line that wraps can no longer be rewritten in place, and a terminal may
// wrap one that fills its last column.
TEST(Progress, TheLineIsCutToTheTerminalLeavingItsLastColumnFree) {
  // Wider than any width a host might take for granted.
  const std::string long_line(300, 'x');
  testing::FakeHost host;
  host.error_columns = 20;
  output::Console& console = host.console;
  console.ShowStatusLine(long_line);
  console.ShowStatusLine("ab");
  console.EraseStatusLine();
  // Written out: g++ 12 takes "\r" + a string for an overlapping copy.
  EXPECT_EQ(host.error_writes,
            (std::vector<std::string>{"\rxxxxxxxxxxxxxxxxxxx", "\rab                 ", "\r                   \r"}));
  // A window made narrower meanwhile: what is blanked is cut to it too.
  host.error_writes.clear();
  console.ShowStatusLine(long_line);
  host.error_columns = 10;
  console.ShowStatusLine("ab");
  console.ShowStatusLine(long_line);
  host.error_columns = 5;
  console.EraseStatusLine();
  EXPECT_EQ(host.error_writes,
            (std::vector<std::string>{"\rxxxxxxxxxxxxxxxxxxx", "\rab       ", "\rxxxxxxxxx", "\r    \r"}));
  // Of a width nobody knows, the line is left whole.
  testing::FakeHost unknown;
  unknown.error_columns = 0;
  unknown.console.ShowStatusLine(long_line);
  unknown.console.EraseStatusLine();
  std::string whole = "\r";
  whole.append(long_line);
  std::string blank = "\r";
  blank.append(300, ' ').append("\r");
  EXPECT_EQ(unknown.error_writes, (std::vector<std::string>{whole, blank}));
}

TEST(Progress, ShowsAfterASecondAtMostTenTimesASecondAndEndsInTheSummary) {
  testing::FakeHost host;
  const Clock::time_point start;
  Progress progress(host.console, true, start);
  progress.Count(Outcome::Ok, start + 999ms);
  EXPECT_TRUE(host.error_writes.empty());
  progress.Count(Outcome::Ok, start + 1s);
  ASSERT_EQ(host.error_writes.size(), 1U);
  EXPECT_EQ(host.error_writes[0], "\rtavik: 2 files: 2 ok, 0 not ok, 2 files/s, 0:01");
  // Not again within a tenth of a second.
  for (int i = 0; i < 50; ++i) progress.Count(Outcome::Missing, start + 1s + 99ms);
  EXPECT_EQ(host.error_writes.size(), 1U);
  progress.Count(Outcome::Ok, start + 1100ms);
  ASSERT_EQ(host.error_writes.size(), 2U);
  progress.Finish();
  const std::string shown = host.error_writes[1];
  // Erased to the width of the widest line, then the summary on a line of
  // its own; nothing on standard output.
  std::string blank(shown.size() + 1, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  EXPECT_EQ(host.error_writes[2], blank);
  EXPECT_EQ(host.error_writes[3], "tavik: 53 files: 3 ok, 50 not ok (missing 50, invalid 0, error 0)\r\n");
  EXPECT_EQ(host.Output(), "");
}

TEST(Progress, NothingReachesAStandardErrorNobodyWatches) {
  const struct {
    const char* name;
    bool output_terminal;
    bool error_terminal;
    bool watched;
  } cases[] = {{"both files", false, false, false},
               {"error a terminal", false, true, true},
               {"both terminals", true, true, false},
               {"output a terminal", true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost host;
    host.terminal = c.output_terminal;
    host.error_terminal = c.error_terminal;
    EXPECT_EQ(host.console.SomeoneWatchesStandardError(), c.watched);
  }
}

TEST(Progress, AnEndAfterCtrlCErasesTheLine) {
  testing::FakeHost host;
  Progress progress(host.console, true, Clock::time_point());
  progress.Count(Outcome::Ok, Clock::time_point() + 2s);
  EXPECT_EQ(testing::RunToExit(host, [] { return 255; }), 255);
  ASSERT_EQ(host.error_writes.size(), 2U);
  EXPECT_EQ(host.error_writes[1].front(), '\r');
  EXPECT_EQ(host.error_writes[1].find_first_not_of(" \r"), std::string::npos);
}

}  // namespace
}  // namespace tavik::driver
