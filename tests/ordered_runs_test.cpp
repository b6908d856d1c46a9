// The order of a run over many files, in-process: results shown in the order
// of the names however the examinations finish, wide only once files wait.
#include "driver/ordered_runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tavik::driver {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::vector<std::string> shown;
  std::vector<std::int64_t> runs;
  std::atomic<int> examined{0};
  std::atomic<int> at_once{0};
  std::atomic<int> most_at_once{0};
};

// A result that says which name it came from, so a result shown against the
// wrong name shows up.
FileResult ResultFor(std::string_view name) {
  FileResult result;
  result.outcome = Outcome::Ok;
  result.runs = static_cast<std::int64_t>(std::stoul(std::string(name.substr(1))));
  return result;
}

OrderedRuns MakeRuns(Recorder& record, unsigned jobs, const std::function<void(std::string_view)>& wait) {
  return {jobs,
          [&record, wait](std::string_view name, bool) {
            const int now = ++record.at_once;
            int most = record.most_at_once.load();
            while (now > most && !record.most_at_once.compare_exchange_weak(most, now)) {
            }
            wait(name);
            ++record.examined;
            --record.at_once;
            return ResultFor(name);
          },
          [&record](std::string_view name, const FileResult& result) {
            record.shown.emplace_back(name);
            record.runs.push_back(result.runs);
          },
          [] {}};
}

std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    names.push_back(name);
  }
  return names;
}

void ExpectInOrder(const Recorder& record, const std::vector<std::string>& names) {
  ASSERT_EQ(record.shown, names);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(record.runs[i], static_cast<std::int64_t>(i));
}

TEST(OrderedRuns, FilesThatNeverWaitAreExaminedOneAfterAnother) {
  Recorder record;
  const auto names = Names(200);
  {
    OrderedRuns runs = MakeRuns(record, 32, [](std::string_view) {});
    for (const auto& name : names) runs.Add(name, false);
    runs.ShowAll();
    EXPECT_FALSE(runs.IsWide());
  }
  ExpectInOrder(record, names);
  EXPECT_EQ(record.most_at_once, 1);
}

TEST(OrderedRuns, FilesThatWaitGoWideAndStillShowInOrder) {
  Recorder record;
  const auto names = Names(300);
  {
    // Later files finish first: a file's wait shrinks as its number grows.
    OrderedRuns runs = MakeRuns(record, 8, [](std::string_view name) {
      const auto number = std::stoul(std::string(name.substr(1)));
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + (number % 7) * 300));
    });
    for (const auto& name : names) runs.Add(name, false);
    runs.ShowAll();
    EXPECT_TRUE(runs.IsWide());
  }
  ExpectInOrder(record, names);
  EXPECT_GT(record.most_at_once, 1);
  EXPECT_LE(record.most_at_once, 8);
}

TEST(OrderedRuns, OneJobNeverGoesWide) {
  Recorder record;
  const auto names = Names(20);
  OrderedRuns runs = MakeRuns(record, 1, [](std::string_view) { std::this_thread::sleep_for(2ms); });
  for (const auto& name : names) runs.Add(name, false);
  runs.ShowAll();
  EXPECT_FALSE(runs.IsWide());
  ExpectInOrder(record, names);
  EXPECT_EQ(record.most_at_once, 1);
}

TEST(OrderedRuns, ASlowEarlyFileHoldsBackOnlyTheOutput) {
  Recorder record;
  const auto names = Names(40);
  {
    OrderedRuns runs =
        MakeRuns(record, 4, [](std::string_view name) { std::this_thread::sleep_for(name == "f10" ? 50ms : 2ms); });
    for (const auto& name : names) runs.Add(name, false);
    runs.ShowAll();
  }
  ExpectInOrder(record, names);
}

TEST(OrderedRuns, AfterStopNoFurtherFileIsExamined) {
  Recorder record;
  const auto names = Names(100);
  OrderedRuns runs = MakeRuns(record, 4, [](std::string_view) { std::this_thread::sleep_for(2ms); });
  for (int i = 0; i < 20; ++i) runs.Add(names[static_cast<std::size_t>(i)], false);
  runs.Stop();
  const int examined = record.examined;
  for (int i = 20; i < 100; ++i) runs.Add(names[static_cast<std::size_t>(i)], false);
  runs.ShowAll();
  // Those already under way finish; none is started.
  EXPECT_LE(record.examined, examined + 4);
  EXPECT_LT(record.shown.size(), names.size());
}

// A file that could only be examined by waiting (a leased file) is handed
// to the pool: it holds one slot, never the run, and still shows in turn.
TEST(OrderedRuns, AFileThatWouldWaitHoldsOneSlotNotTheRun) {
  std::vector<std::string> shown;
  std::atomic<bool> later_examined{false};
  bool waited_alone = false;
  {
    OrderedRuns runs(
        8,
        [&](std::string_view name, bool may_wait) {
          FileResult result = ResultFor(name);
          if (name == "f0") {
            if (!may_wait) {
              result.would_wait = true;
              return result;
            }
            // Let go only once a later file was examined meanwhile.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (!later_examined && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
            waited_alone = later_examined;
          }
          if (name == "f5") later_examined = true;
          return result;
        },
        [&](std::string_view name, const FileResult&) { shown.emplace_back(name); }, [] {});
    for (const auto& name : Names(10)) runs.Add(name, false);
    runs.ShowAll();
  }
  EXPECT_TRUE(waited_alone) << "the run waited on the held file";
  EXPECT_EQ(shown, Names(10));
}

}  // namespace
}  // namespace tavik::driver
