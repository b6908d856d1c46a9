// The order of a run over many files, in-process: results shown in the order
// of the names however the examinations finish, wide only once files wait.
// The run's clock is the test's: whether a file "waited" is the test's to
// say, never the machine's load.
#include "engine/ordered_examinations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_host.h"

namespace tavik::engine {
namespace {

using namespace std::chrono_literals;
using core::Outcome;
using Clock = std::chrono::steady_clock;
using testing::FakeHost;

struct Recorder {
  std::vector<std::string> shown;
  std::vector<std::int64_t> runs;
  std::atomic<int> examined{0};
  std::atomic<int> at_once{0};
  std::atomic<int> most_at_once{0};
  // The run's clock, in microseconds: an examination moves it by as long as
  // the test says the file waited.
  std::atomic<std::int64_t> clock{0};
};

// A result that says which name it came from, so a result shown against the
// wrong name shows up.
FileResult ResultFor(std::string_view name) {
  FileResult result;
  result.outcome = Outcome::Ok;
  result.runs = static_cast<std::int64_t>(std::stoul(std::string(name.substr(1))));
  return result;
}

std::size_t Number(std::string_view name) { return std::stoul(std::string(name.substr(1))); }

// How long the test says a file's examination waited, and what it does
// meanwhile (a real sleep, where files must overlap).
struct Waits {
  std::function<std::chrono::microseconds(std::string_view)> waited = [](std::string_view) { return 0us; };
  std::function<void(std::string_view)> meanwhile = [](std::string_view) {};
};

constexpr auto kWait = 500us;

OrderedExaminations::Hooks MakeHooks(Recorder& record, const Waits& waits) {
  OrderedExaminations::Hooks hooks;
  hooks.examine = [&record, waits](std::string_view name, const OrderedExaminations::Place&, bool, bool) {
    const int now = ++record.at_once;
    int most = record.most_at_once.load();
    while (now > most && !record.most_at_once.compare_exchange_weak(most, now)) {
    }
    waits.meanwhile(name);
    record.clock += waits.waited(name).count();
    ++record.examined;
    --record.at_once;
    return ResultFor(name);
  };
  hooks.show = [&record](std::string_view name, const OrderedExaminations::Place&, const FileResult& result) {
    record.shown.emplace_back(name);
    record.runs.push_back(result.runs);
    return true;
  };
  hooks.now = [&record] {
    return OrderedExaminations::Clock::time_point(std::chrono::microseconds(record.clock.load()));
  };
  return hooks;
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

TEST(OrderedExaminations, FilesThatNeverWaitAreExaminedOneAfterAnother) {
  FakeHost host;
  Recorder record;
  const auto names = Names(200);
  {
    OrderedExaminations runs(host, 32, MakeHooks(record, {}));
    for (const auto& name : names) runs.Add(name, false);
    runs.ShowAll();
    EXPECT_FALSE(runs.IsWide());
  }
  ExpectInOrder(record, names);
  EXPECT_EQ(record.most_at_once, 1);
}

// The run goes wide at the fourth of the last 32 examinations that waited:
// not sooner, not later, and waits older than that window no longer count.
TEST(OrderedExaminations, GoesWideAtTheFourthWaitAmongTheLast32) {
  const struct {
    const char* name;
    std::vector<std::size_t> waiting;
    // How many names are examined in line before the run is wide; 0 when it
    // never goes wide.
    std::size_t wide_after;
  } cases[] = {
      {"three waits", {0, 1, 2}, 0},
      {"four waits in a row", {0, 1, 2, 3}, 4},
      {"four spread over 32", {0, 10, 20, 31}, 32},
      {"the first wait has left the window", {0, 10, 20, 32}, 0},
      {"three, then long after, one", {0, 1, 2, 40}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    Recorder record;
    Waits waits;
    waits.waited = [&c](std::string_view name) {
      const std::size_t number = Number(name);
      return std::find(c.waiting.begin(), c.waiting.end(), number) != c.waiting.end() ? kWait : 0us;
    };
    const auto names = Names(60);
    OrderedExaminations runs(host, 8, MakeHooks(record, waits));
    std::size_t wide_after = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      runs.Add(names[i], false);
      if (wide_after == 0 && runs.IsWide()) wide_after = i + 1;
    }
    runs.ShowAll();
    EXPECT_EQ(wide_after, c.wide_after);
    ExpectInOrder(record, names);
  }
}

TEST(OrderedExaminations, FilesThatWaitGoWideAndStillShowInOrder) {
  FakeHost host;
  Recorder record;
  const auto names = Names(300);
  {
    // Later files finish first: a file's wait shrinks as its number grows.
    Waits waits;
    waits.waited = [](std::string_view) { return kWait; };
    waits.meanwhile = [](std::string_view name) {
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + (Number(name) % 7) * 300));
    };
    OrderedExaminations runs(host, 8, MakeHooks(record, waits));
    for (const auto& name : names) runs.Add(name, false);
    runs.ShowAll();
    EXPECT_TRUE(runs.IsWide());
    EXPECT_LE(runs.Threads(), 8U);
  }
  ExpectInOrder(record, names);
  EXPECT_LE(record.most_at_once, 8);
}

// A run allowed more jobs midway (one that met URLs) goes wider from then
// on, and still shows every result in order.
TEST(OrderedExaminations, MoreJobsAllowedMidwayWidenTheRun) {
  FakeHost host;
  Recorder record;
  const auto names = Names(120);
  Waits waits;
  waits.waited = [](std::string_view) { return kWait; };
  waits.meanwhile = [&record](std::string_view name) {
    if (Number(name) != 90) {
      std::this_thread::sleep_for(2ms);
      return;
    }
    // Returns once more files are under way than the first limit allows;
    // only a hang of the test, never the machine's pace, meets the deadline.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (record.at_once < 6 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100us);
  };
  OrderedExaminations runs(host, 4, MakeHooks(record, waits));
  for (std::size_t i = 0; i < 60; ++i) runs.Add(names[i], false);
  runs.ShowAll();
  EXPECT_LE(record.most_at_once, 4);
  runs.AllowJobs(16);
  runs.AllowJobs(2);
  for (std::size_t i = 60; i < names.size(); ++i) runs.Add(names[i], false);
  runs.ShowAll();
  EXPECT_GE(record.most_at_once, 6);
  EXPECT_LE(record.most_at_once, 16);
  ExpectInOrder(record, names);
}

// What a walk knows without opening (a folder that did not open, a pipe)
// takes its turn among the files being examined, whether or not the run
// has gone wide, and is never examined.
TEST(OrderedExaminations, ResultsKnownWithoutAnExaminationTakeTheirTurn) {
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "wide" : "in line");
    FakeHost host;
    Recorder record;
    const auto names = Names(300);
    {
      Waits waits;
      if (waiting) {
        waits.waited = [](std::string_view) { return kWait; };
        waits.meanwhile = [](std::string_view name) {
          std::this_thread::sleep_for(std::chrono::microseconds(1000 + (Number(name) % 5) * 400));
        };
      }
      OrderedExaminations runs(host, 8, MakeHooks(record, waits));
      for (const auto& name : names) {
        if (Number(name) % 3 == 1) {
          runs.AddKnown(name, ResultFor(name));
        } else {
          runs.Add(name, false);
        }
      }
      runs.ShowAll();
      EXPECT_EQ(runs.IsWide(), waiting);
    }
    ExpectInOrder(record, names);
    EXPECT_EQ(record.examined, 200);
  }
}

// A walk's entry found under a moved folder is shown as that folder's
// record, and nothing within the folder after it in that walk is shown,
// examined already or not, in line or wide; a folder whose name only begins
// the same, and another walk of the same names, are shown.
TEST(OrderedExaminations, AMovedFolderHidesWhatFollowsWithinIt) {
  const struct {
    std::string name;
    std::uint64_t walk;
    bool moved;
  } entries[] = {
      {"w/A/1", 1, false}, {"w/A/2", 1, true},   {"w/A/3", 1, false}, {"w/A/sub/4", 1, true},
      {"w/A", 1, false},   {"w/AB/5", 1, false}, {"w/B/6", 1, false}, {"w/A/7", 2, false},
  };
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "wide" : "in line");
    FakeHost host;
    std::vector<std::string> shown;
    OrderedExaminations::Hooks hooks;
    hooks.examine = [&](std::string_view name, const OrderedExaminations::Place&, bool, bool) {
      FileResult result;
      result.outcome = Outcome::Ok;
      for (const auto& entry : entries) {
        if (entry.name == name && entry.moved) {
          result.outcome = Outcome::Missing;
          result.reason = core::FailureReason::Moved;
          result.folder_moved = true;
        }
      }
      if (waiting) std::this_thread::sleep_for(1ms);
      return result;
    };
    hooks.show = [&](std::string_view name, const OrderedExaminations::Place&, const FileResult& result) {
      shown.push_back(std::string(name) + (result.outcome == Outcome::Ok ? " ok" : " moved"));
      EXPECT_FALSE(result.folder_moved);
      return true;
    };
    std::atomic<std::int64_t> clock{0};
    hooks.now = [&] {
      if (waiting) clock += 1000;
      return OrderedExaminations::Clock::time_point(std::chrono::microseconds(clock.load()));
    };
    OrderedExaminations runs(host, 8, std::move(hooks));
    for (const auto& entry : entries) {
      OrderedExaminations::Place place;
      place.walk = entry.walk;
      place.folder_length = 3;
      if (entry.name == "w/A") {
        FileResult moved;
        moved.reason = core::FailureReason::Moved;
        runs.AddKnown(entry.name, moved, place);
      } else {
        runs.Add(entry.name, false, place);
      }
    }
    runs.ShowAll();
    EXPECT_EQ(shown, (std::vector<std::string>{"w/A/1 ok", "w/A moved", "w/AB/5 ok", "w/B/6 ok", "w/A/7 ok"}));
  }
}

// Names at hand in bulk are shared with the other processors at once, even
// when no file waits: one thread beside the run's own on two processors,
// as many as asked for once files wait, none with one processor.
TEST(OrderedExaminations, SpreadOverProcessorsAtOnceAndWiderWhenFilesWait) {
  const struct {
    const char* name;
    unsigned processors;
    // How many of the files wait, one in every so many; 0 for none.
    std::size_t one_in;
    bool wide;
    unsigned threads;
  } cases[] = {
      {"one processor", 1, 0, false, 0},
      {"two processors", 2, 0, true, 1},
      // One file a busy machine held up is not storage that waits.
      {"two processors, one file that waits", 2, 1000, true, 1},
      {"two processors, files that wait", 2, 1, true, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    Recorder record;
    Waits waits;
    const bool files_wait = c.one_in == 1;
    if (c.one_in != 0) {
      const std::size_t one_in = c.one_in;
      waits.waited = [one_in](std::string_view name) { return Number(name) % one_in == 5 % one_in ? kWait : 0us; };
      // Every file takes real time, so that names back up for the pool.
      waits.meanwhile = [one_in](std::string_view name) {
        std::this_thread::sleep_for(Number(name) % one_in == 5 % one_in ? 1000us : 50us);
      };
    }
    const auto names = Names(300);
    {
      OrderedExaminations runs(host, 8, MakeHooks(record, waits));
      runs.SpreadOverProcessors(c.processors);
      for (const auto& name : names) runs.Add(name, false);
      runs.ShowAll();
      EXPECT_EQ(runs.IsWide(), c.wide);
      if (files_wait) {
        EXPECT_GT(runs.Threads(), 1U);
        EXPECT_LE(runs.Threads(), c.threads);
      } else {
        EXPECT_EQ(runs.Threads(), c.threads);
      }
    }
    ExpectInOrder(record, names);
    if (!files_wait) {
      // The pool's one thread and this one.
      EXPECT_LE(record.most_at_once, static_cast<int>(c.processors));
    }
  }
}

// Spread over the processors with no file that waits, names are claimed in
// bulk: whatever the width and however many names (more than the window
// holds, so that its room is filled again and again), with results known
// beforehand among them and a show that stops the run, each name is
// examined once at most, a known one never, and every result is shown in
// its turn, with no more threads than the processors beside this one.
TEST(OrderedExaminations, InBulkEachNameIsExaminedOnceAndShownInItsTurn) {
  const struct {
    unsigned processors;
    int names;
    // The name whose show stops the run; -1 for none.
    int stop_at;
    // Besides every third, the names from here to the end of the stretch
    // are known: more than the window holds, in one go.
    int known_from = 0;
    int known_to = 0;
  } cases[] = {
      {2, 5, -1},     {2, 300, -1}, {4, 31, -1},     {4, 33, -1},      {4, 5000, -1},
      {16, 5000, -1}, {16, 97, -1}, {4, 5000, 1500}, {16, 5000, 4090}, {4, 5000, -1, 1200, 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.processors) + " processors, " + std::to_string(c.names) + " names, stop at " +
                 std::to_string(c.stop_at) + ", known from " + std::to_string(c.known_from));
    const auto known = [&c](std::size_t at) {
      return at % 3 == 1 || (at >= static_cast<std::size_t>(c.known_from) && at < static_cast<std::size_t>(c.known_to));
    };
    FakeHost host;
    const auto names = Names(c.names);
    std::vector<std::atomic<int>> times(names.size());
    std::vector<std::string> shown;
    OrderedExaminations::Hooks hooks;
    hooks.examine = [&times](std::string_view name, const OrderedExaminations::Place&, bool, bool) {
      ++times[Number(name)];
      // A little work of its own, so that several threads are at it at once.
      std::atomic<int> spin{0};
      while (spin.fetch_add(1, std::memory_order_relaxed) < 200) {
      }
      return ResultFor(name);
    };
    hooks.show = [&](std::string_view name, const OrderedExaminations::Place&, const FileResult& result) {
      EXPECT_EQ(static_cast<std::size_t>(result.runs), Number(name));
      shown.emplace_back(name);
      return static_cast<int>(Number(name)) != c.stop_at;
    };
    {
      OrderedExaminations runs(host, 32, std::move(hooks));
      runs.SpreadOverProcessors(c.processors);
      for (const auto& name : names) {
        if (known(Number(name))) {
          runs.AddKnown(name, ResultFor(name));
        } else {
          runs.Add(name, false);
        }
      }
      runs.ShowAll();
      EXPECT_LE(runs.Threads(), c.processors - 1);
    }
    const std::size_t last = c.stop_at < 0 ? names.size() : static_cast<std::size_t>(c.stop_at) + 1;
    EXPECT_EQ(shown, std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(last)));
    for (std::size_t at = 0; at < names.size(); ++at) {
      if (known(at)) {
        EXPECT_EQ(times[at].load(), 0) << names[at];
      } else if (at >= last) {
        // Past a stop, a name already claimed may have been examined.
        EXPECT_LE(times[at].load(), 1) << names[at];
      } else {
        EXPECT_EQ(times[at].load(), 1) << names[at];
      }
    }
  }
}

// Names whose examinations are started rather than waited for (a URL's
// request, answered later on another thread) hold no thread each while
// they wait: 400 of them answered 2 ms later each, with 128 allowed at
// once, finish with a few threads, each result shown in its turn.
TEST(OrderedExaminations, StartedExaminationsHoldNoThreadWhileTheyWait) {
  FakeHost host;
  // What answers later: one thread, as the requests' own is.
  struct Answers {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::pair<Clock::time_point, std::function<void()>>> due;
    bool closing = false;
    std::atomic<int> started{0};
  };
  const auto answers = std::make_shared<Answers>();
  std::thread answerer([answers] {
    std::unique_lock<std::mutex> hold(answers->lock);
    for (;;) {
      answers->ready.wait(hold, [&] { return answers->closing || !answers->due.empty(); });
      if (answers->due.empty()) return;
      auto [when, answer] = std::move(answers->due.front());
      answers->due.pop_front();
      hold.unlock();
      std::this_thread::sleep_until(when);
      answer();
      hold.lock();
    }
  });
  std::vector<std::string> shown;
  OrderedExaminations::Hooks hooks;
  hooks.examine = [](std::string_view name, const OrderedExaminations::Place&, bool, bool) {
    // The first few, before the run goes wide, are waited for in line.
    std::this_thread::sleep_for(2ms);
    return ResultFor(name);
  };
  hooks.start = [answers](std::string_view name, const OrderedExaminations::Place&,
                          std::function<void(const FileResult&)> finish) {
    ++answers->started;
    const std::lock_guard<std::mutex> hold(answers->lock);
    answers->due.emplace_back(Clock::now() + 2ms,
                              [result = ResultFor(name), finish = std::move(finish)] { finish(result); });
    answers->ready.notify_one();
    return true;
  };
  hooks.show = [&shown](std::string_view name, const OrderedExaminations::Place&, const FileResult& result) {
    EXPECT_EQ(static_cast<std::size_t>(result.runs), Number(name));
    shown.emplace_back(name);
    return true;
  };
  const auto names = Names(400);
  unsigned threads = 0;
  {
    OrderedExaminations runs(host, 128, std::move(hooks));
    for (const auto& name : names) runs.Add(name, false);
    runs.ShowAll();
    threads = runs.Threads();
  }
  {
    const std::lock_guard<std::mutex> hold(answers->lock);
    answers->closing = true;
    answers->ready.notify_one();
  }
  answerer.join();
  EXPECT_EQ(shown, names);
  EXPECT_GT(answers->started.load(), 300);
  EXPECT_LE(threads, 4U);
}

// Threads start as work needs them: a run allowed 256 that has only a few
// files left after going wide starts a few threads, not 256.
TEST(OrderedExaminations, ThreadsStartOnlyAsWorkNeedsThem) {
  FakeHost host;
  Recorder record;
  Waits waits;
  waits.waited = [](std::string_view) { return kWait; };
  const auto names = Names(6);
  OrderedExaminations runs(host, 256, MakeHooks(record, waits));
  for (const auto& name : names) runs.Add(name, false);
  runs.ShowAll();
  EXPECT_TRUE(runs.IsWide());
  // Four examined in line, then two for the pool.
  EXPECT_GE(runs.Threads(), 1U);
  EXPECT_LE(runs.Threads(), 2U);
  ExpectInOrder(record, names);
}

// A thread the system will not start never ends the run: it goes on with
// the threads that did start, or on its own thread alone.
TEST(OrderedExaminations, AThreadThatCannotStartLeavesTheRunToThoseThatDid) {
  const struct {
    const char* name;
    int failing_start;
    unsigned most_threads;
  } cases[] = {{"none starts", 1, 0}, {"only the first starts", 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.Fail(FakeHost::Call::StartThread, c.failing_start, EAGAIN);
    Recorder record;
    Waits waits;
    waits.waited = [](std::string_view) { return kWait; };
    waits.meanwhile = [](std::string_view) { std::this_thread::sleep_for(1ms); };
    const auto names = Names(40);
    {
      OrderedExaminations runs(host, 16, MakeHooks(record, waits));
      for (const auto& name : names) runs.Add(name, false);
      runs.ShowAll();
      EXPECT_LE(runs.Threads(), c.most_threads);
    }
    ExpectInOrder(record, names);
    EXPECT_EQ(host.Count(FakeHost::Call::StartThread), c.failing_start);
  }
}

TEST(OrderedExaminations, OneJobNeverGoesWide) {
  FakeHost host;
  Recorder record;
  Waits waits;
  waits.waited = [](std::string_view) { return kWait; };
  const auto names = Names(20);
  OrderedExaminations runs(host, 1, MakeHooks(record, waits));
  for (const auto& name : names) runs.Add(name, false);
  runs.ShowAll();
  EXPECT_FALSE(runs.IsWide());
  ExpectInOrder(record, names);
  EXPECT_EQ(record.most_at_once, 1);
}

TEST(OrderedExaminations, ASlowEarlyFileHoldsBackOnlyTheOutput) {
  FakeHost host;
  Recorder record;
  const auto names = Names(40);
  {
    Waits waits;
    waits.waited = [](std::string_view) { return kWait; };
    waits.meanwhile = [](std::string_view name) { std::this_thread::sleep_for(name == "f10" ? 50ms : 2ms); };
    OrderedExaminations runs(host, 4, MakeHooks(record, waits));
    for (const auto& name : names) runs.Add(name, false);
    runs.ShowAll();
  }
  ExpectInOrder(record, names);
}

// After Stop no name is examined, and what was dropped is never shown, in
// line or wide.
TEST(OrderedExaminations, AfterStopNoFurtherFileIsExaminedOrShown) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "in line");
    FakeHost host;
    Recorder record;
    Waits waits;
    if (wide) {
      waits.waited = [](std::string_view) { return kWait; };
      waits.meanwhile = [](std::string_view) { std::this_thread::sleep_for(2ms); };
    }
    const auto names = Names(100);
    OrderedExaminations runs(host, 4, MakeHooks(record, waits));
    for (int i = 0; i < 20; ++i) runs.Add(names[static_cast<std::size_t>(i)], false);
    runs.Stop();
    const int examined = record.examined;
    for (int i = 20; i < 100; ++i) runs.Add(names[static_cast<std::size_t>(i)], false);
    runs.ShowAll();
    // Those already under way finish; none is started.
    EXPECT_LE(record.examined, wide ? examined + 4 : examined);
    EXPECT_LE(record.shown.size(), static_cast<std::size_t>(record.examined.load()));
    // What is shown is the first names, each with its own result.
    ExpectInOrder(record,
                  std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(record.shown.size())));
  }
}

// A show that says the run cannot go on (output failed) stops it there, in
// line or wide: no name after it is handed on.
TEST(OrderedExaminations, AShowThatFailsStopsTheRun) {
  const struct {
    const char* name;
    bool wide;
    std::size_t failing;
  } cases[] = {{"in line", false, 2}, {"wide", true, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    Recorder record;
    Waits waits;
    if (c.wide) waits.waited = [](std::string_view) { return kWait; };
    OrderedExaminations::Hooks hooks = MakeHooks(record, waits);
    hooks.show = [&record, &c](std::string_view name, const OrderedExaminations::Place&, const FileResult& result) {
      record.shown.emplace_back(name);
      record.runs.push_back(result.runs);
      return Number(name) != c.failing;
    };
    const auto names = Names(40);
    {
      OrderedExaminations runs(host, 4, std::move(hooks));
      for (const auto& name : names) runs.Add(name, false);
      runs.ShowAll();
    }
    // Wide, the names already handed to the pool (at most two a job) may
    // still be examined and shown; in line, none.
    const std::size_t handed_on = c.wide ? 8 : 0;
    EXPECT_LE(static_cast<std::size_t>(record.examined.load()), c.failing + 1 + handed_on);
    ASSERT_GE(record.shown.size(), c.failing + 1);
    ExpectInOrder(record,
                  std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(record.shown.size())));
  }
}

// Names still waiting for a thread when the run stops are dropped: a thread
// that comes free afterwards never opens them.
TEST(OrderedExaminations, NamesWaitingForAThreadWhenTheRunStopsAreNeverExamined) {
  FakeHost host;
  Recorder record;
  std::atomic<bool> go{false};
  Waits waits;
  waits.waited = [](std::string_view) { return kWait; };
  // The pool's files hold both threads until the run has stopped.
  waits.meanwhile = [&go](std::string_view name) {
    if (Number(name) < 4) return;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!go && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  };
  {
    OrderedExaminations runs(host, 2, MakeHooks(record, waits));
    // Four in line make the run wide; of the next four, two take the
    // threads and two wait for them.
    for (const auto& name : Names(8)) runs.Add(name, false);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (record.at_once < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(record.at_once, 2);
    runs.Stop();
    go = true;
    runs.ShowAll();
  }
  // The two under way finish, but once stopped nothing more is shown.
  EXPECT_EQ(record.examined, 6);
  ExpectInOrder(record, Names(4));
}

// A break is looked for before each result is shown: a result the break may
// have cut short never is, in line or wide, and the run ends there.
TEST(OrderedExaminations, ABreakEndsTheRunBeforeTheNextResultIsShown) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "in line");
    FakeHost host;
    // Shared with the pool's threads, which a run a break ended leaves to
    // finish the file in hand after the run is gone.
    struct State {
      Recorder record;
      std::atomic<bool> broken{false};
    };
    const auto state = std::make_shared<State>();
    Recorder& record = state->record;
    Waits waits;
    if (wide) waits.waited = [](std::string_view) { return kWait; };
    OrderedExaminations::Hooks hooks = MakeHooks(record, waits);
    hooks.examine = [examine = hooks.examine, state](std::string_view name, const OrderedExaminations::Place& place,
                                                     bool may_wait, bool in_line) {
      // The break arrives while this file is examined.
      if (name == "f7") state->broken = true;
      return examine(name, place, may_wait, in_line);
    };
    hooks.should_end = [state] { return state->broken.load(); };
    const auto names = Names(30);
    OrderedExaminations runs(host, 4, std::move(hooks));
    for (const auto& name : names) runs.Add(name, false);
    runs.ShowAll();
    EXPECT_TRUE(runs.Ended());
    if (wide) {
      // The pool may reach the break before the run shows the files before
      // it: then fewer are shown, never more.
      ASSERT_LE(record.shown.size(), 7U);
      ExpectInOrder(record,
                    std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(record.shown.size())));
    } else {
      ExpectInOrder(record, Names(7));
    }
  }
}

// A break ends a run that waits for a file that never answers: the run
// returns at once, leaving that file's thread to the process's end.
TEST(OrderedExaminations, ABreakEndsAWaitForAFileThatNeverAnswers) {
  FakeHost host;
  // Shared with the pool's threads, which may outlive the run.
  struct State {
    std::atomic<bool> broken{false};
    std::atomic<bool> answer{false};
    std::atomic<std::int64_t> clock{0};
  };
  const auto state = std::make_shared<State>();
  OrderedExaminations::Hooks hooks;
  hooks.examine = [state](std::string_view name, const OrderedExaminations::Place&, bool, bool in_line) {
    // Every file waits, so the run goes wide; those on the pool never
    // answer until told to.
    state->clock += 1000;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!in_line && !state->answer && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return ResultFor(name);
  };
  hooks.show = [](std::string_view, const OrderedExaminations::Place&, const FileResult&) { return true; };
  hooks.should_end = [state] { return state->broken.load(); };
  hooks.now = [state] {
    return OrderedExaminations::Clock::time_point(std::chrono::microseconds(state->clock.load()));
  };
  // Told to answer after a while only if the run is still waiting then, so
  // a run that waits for the file fails instead of hanging.
  std::atomic<bool> returned{false};
  std::thread guard([&] {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    state->answer = true;
  });
  bool answered_first = false;
  {
    OrderedExaminations runs(host, 4, std::move(hooks));
    for (const auto& name : Names(6)) runs.Add(name, false);
    state->broken = true;
    runs.ShowAll();
    answered_first = state->answer;
    returned = true;
    EXPECT_TRUE(runs.Ended());
  }
  guard.join();
  EXPECT_FALSE(answered_first) << "the run waited for the file that never answers";
}

// A file that could only be examined by waiting (a leased file) is handed
// to the pool: it holds one slot, never the run, and still shows in turn.
TEST(OrderedExaminations, AFileThatWouldWaitHoldsOneSlotNotTheRun) {
  FakeHost host;
  std::vector<std::string> shown;
  std::atomic<bool> later_examined{false};
  bool waited_alone = false;
  {
    OrderedExaminations::Hooks hooks;
    hooks.examine = [&](std::string_view name, const OrderedExaminations::Place&, bool may_wait, bool) {
      FileResult result = ResultFor(name);
      if (name == "f0") {
        if (!may_wait) {
          result.would_wait = true;
          return result;
        }
        // Let go only once a later file was examined meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!later_examined && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        waited_alone = later_examined;
      }
      if (name == "f5") later_examined = true;
      return result;
    };
    hooks.show = [&](std::string_view name, const OrderedExaminations::Place&, const FileResult&) {
      shown.emplace_back(name);
      return true;
    };
    OrderedExaminations runs(host, 8, std::move(hooks));
    for (const auto& name : Names(10)) runs.Add(name, false);
    runs.ShowAll();
  }
  EXPECT_TRUE(waited_alone) << "the run waited on the held file";
  EXPECT_EQ(shown, Names(10));
}

// With one job there is no pool: a leased file is waited for in line, once
// the output held has left, and shows in turn.
TEST(OrderedExaminations, WithOneJobALeasedFileIsWaitedForInLine) {
  FakeHost host;
  std::vector<std::string> events;
  OrderedExaminations::Hooks hooks;
  hooks.examine = [&](std::string_view name, const OrderedExaminations::Place&, bool may_wait, bool in_line) {
    EXPECT_TRUE(in_line);
    FileResult result = ResultFor(name);
    if (name == "f1" && !may_wait) {
      result.would_wait = true;
      return result;
    }
    if (name == "f1") events.emplace_back("waited for f1");
    return result;
  };
  hooks.show = [&](std::string_view name, const OrderedExaminations::Place&, const FileResult&) {
    events.emplace_back(name);
    return true;
  };
  hooks.before_waiting = [&] { events.emplace_back("output left"); };
  OrderedExaminations runs(host, 1, std::move(hooks));
  for (const auto& name : Names(3)) runs.Add(name, false);
  runs.ShowAll();
  EXPECT_FALSE(runs.IsWide());
  EXPECT_EQ(events, (std::vector<std::string>{"f0", "output left", "waited for f1", "f1", "f2"}));
}

}  // namespace
}  // namespace tavik::engine
