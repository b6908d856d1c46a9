// End-to-end tests of a run that examines several files at once: named pipes
// whose writers answer late, or only once several of them have been opened,
// show that files are in flight together, and that what the run writes is
// byte for byte what one file after another writes.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program.h"
#include "tests/support/fixtures.h"
#include "tests/support/process_watch.h"
#include "tests/support/run_program.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Outcome;

// A named pipe and its writer, on a thread of the test: it waits for the run
// to open the pipe, then for `ready` (or gives up waiting after a while),
// then writes `bytes` and closes. Never blocks for ever, so a run that never
// opens the pipe fails the test rather than hanging it.
class LatePipe {
 public:
  LatePipe(std::string path, testing::Bytes bytes, std::function<bool()> ready)
      : path_(std::move(path)), bytes_(std::move(bytes)), ready_(std::move(ready)) {
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // A write to a pipe whose run has ended fails; it must not end the test.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    writer_ = std::thread([this] { Write(); });
    // Only a writer already waiting in its open makes the run's read wait
    // for the bytes: one that comes later finds the pipe read to its end.
    const auto deadline = Clock::now() + 2s;
    while (!WriterWaitsInOpen() && Clock::now() < deadline) std::this_thread::sleep_for(100us);
  }
  LatePipe(const LatePipe&) = delete;
  LatePipe& operator=(const LatePipe&) = delete;
  ~LatePipe() {
    give_up_ = true;
    // A writer still waiting for a reader is let go by one.
    if (!opened_) {
      const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      writer_.join();
      if (fd >= 0) close(fd);
    } else {
      writer_.join();
    }
  }

  bool Opened() const { return opened_; }
  // True while the writer keeps the pipe open, neither written nor closed.
  bool Held() const { return opened_ && !closed_; }
  // True when `ready` held before the writer gave up on it.
  bool WasReady() const { return was_ready_; }
  void GiveUp() { give_up_ = true; }

 private:
  // The writer's thread is blocked in openat(2), as /proc tells.
  bool WriterWaitsInOpen() const {
    const pid_t tid = tid_;
    if (tid == 0) return false;
    std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    call >> number;
#ifdef SYS_open
    if (number == SYS_open) return true;
#endif
    return number == SYS_openat;
  }

  void Write() {
    tid_ = static_cast<pid_t>(syscall(SYS_gettid));
    // Waiting in open counts as a writer, so the run's read waits for the
    // bytes rather than finding the pipe at its end.
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    opened_ = !give_up_;
    const auto deadline = Clock::now() + 10s;
    while (opened_ && !(was_ready_ = ready_()) && !give_up_ && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    // A writer never ready closes without a word: its run finds the pipe at
    // its end. A run that ended meanwhile has left no reader to write to.
    closed_ = true;
    if (was_ready_) {
      const ssize_t put = write(fd, bytes_.data(), bytes_.size());
      EXPECT_TRUE(put == static_cast<ssize_t>(bytes_.size()) || (put < 0 && errno == EPIPE)) << path_;
    }
    close(fd);
  }

  std::string path_;
  testing::Bytes bytes_;
  std::function<bool()> ready_;
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> opened_{false};
  std::atomic<bool> was_ready_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> give_up_{false};
  std::thread writer_;
};

class Jobs : public Program {
 protected:
  // Pipes that each keep the run waiting a few milliseconds, so that the run
  // sees files wait and goes wide; then `together` pipes whose writers answer
  // only once all of them are open at the same time, which a run reading one
  // file after another never does (unless `at_once`: then they answer as
  // soon as they are opened). Returns their names, the same each time.
  std::vector<std::string> MakePipes(int late, int together, bool at_once) {
    pipes_.clear();
    together_.clear();
    std::vector<std::string> names;
    for (int i = 0; i < late; ++i) {
      const std::string name = dir.Path("late" + std::to_string(i) + ".spr");
      unlink(name.c_str());
      const auto opened_at = std::make_shared<Clock::time_point>();
      pipes_.push_back(std::make_unique<LatePipe>(name, testing::SingleFile(160, 100, 4, 64), [opened_at] {
        if (*opened_at == Clock::time_point()) *opened_at = Clock::now();
        return Clock::now() - *opened_at > 3ms;
      }));
      names.push_back(name);
    }
    const auto opened = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < together; ++i) {
      const std::string name = dir.Path("together" + std::to_string(i) + ".ppr");
      unlink(name.c_str());
      const auto seen = std::make_shared<bool>(false);
      pipes_.push_back(
          std::make_unique<LatePipe>(name, testing::PackedFile(320, 200, 8, 90), [opened, together, seen, at_once] {
            if (!*seen) {
              *seen = true;
              ++*opened;
            }
            return at_once || *opened >= together;
          }));
      together_.push_back(pipes_.back().get());
      names.push_back(name);
    }
    return names;
  }

  // Pipes whose writers never answer while the run lasts.
  std::vector<std::string> SilentPipes(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      const std::string name = dir.Path("silent" + std::to_string(i) + ".spr");
      unlink(name.c_str());
      pipes_.push_back(std::make_unique<LatePipe>(name, testing::SingleFile(1, 1, 1, 16), [] { return false; }));
      silent_.push_back(pipes_.back().get());
      names.push_back(name);
    }
    return names;
  }

  bool AllWereTogether() const {
    for (const LatePipe* pipe : together_) {
      if (!pipe->WasReady()) return false;
    }
    return !together_.empty();
  }

  std::vector<std::unique_ptr<LatePipe>> pipes_;
  std::vector<LatePipe*> together_;
  std::vector<LatePipe*> silent_;
};

// Files of every kind after the pipes, hostile names and a repeated name
// among them.
std::vector<std::string> MixedFiles(const testing::TempDir& dir) {
  const std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
  return {single,
          dir.Write("packed.ppr", testing::PackedFile(320, 200, 8, 600)),
          dir.Path("missing.spr"),
          dir.Path(""),
          dir.Write("text.txt", testing::Text("not a picture\n")),
          dir.Write("cut.spr", testing::Text("S\1P\1R\1")),
          dir.Write("line\nbreak\\and \xFF.spr", testing::SingleFile(1, 2, 3, 40)),
          single};
}

std::vector<std::string> Words(std::vector<std::string> words, const std::vector<std::string>& a,
                               const std::vector<std::string>& b) {
  words.insert(words.end(), a.begin(), a.end());
  words.insert(words.end(), b.begin(), b.end());
  return words;
}

TEST_F(Jobs, FilesInFlightTogetherGiveTheBytesOfOneAfterAnother) {
  const std::vector<std::string> files = MixedFiles(dir);
  for (const char* form : {"--each", "--jsonl", "--csv"}) {
    SCOPED_TRACE(form);
    const Outcome one = Run(Words({form, "--jobs", "1", "--"}, MakePipes(6, 8, true), files));
    const Outcome wide = Run(Words({form, "--"}, MakePipes(6, 8, false), files));
    EXPECT_TRUE(AllWereTogether()) << "the pipes that answer together were never open together";
    EXPECT_EQ(wide.out, one.out);
    EXPECT_EQ(wide.status, 1);
    EXPECT_EQ(one.status, 1);
    pipes_.clear();
  }
}

// Names at hand in bulk (many in a list on disk) are shared out over the
// processors at once, and many on the command line go one after another
// until files wait: what the run writes is byte for byte what one file
// after another writes, at every width asked.
TEST_F(Jobs, NamesInBulkGiveTheBytesOfOneAfterAnother) {
  std::vector<std::string> names;
  const std::vector<std::string> files = MixedFiles(dir);
  for (int round = 0; round < 100; ++round) names.insert(names.end(), files.begin(), files.end());
  names.push_back(dir.Path(""));
  std::string list;
  for (const std::string& name : names) list += name + '\0';
  const std::string list_name = dir.Write("names.list", testing::Text(list));
  for (const char* form : {"--each", "--jsonl", "--csv"}) {
    const Outcome one = Run(Words({form, "--jobs", "1", "--"}, {}, names));
    ASSERT_EQ(one.status, 1);
    for (const std::vector<std::string>& jobs : {std::vector<std::string>{}, {"--jobs", "4"}, {"--jobs", "256"}}) {
      SCOPED_TRACE(std::string(form) + (jobs.empty() ? "" : " --jobs " + jobs.back()));
      std::vector<std::string> words = {form};
      words.insert(words.end(), jobs.begin(), jobs.end());
      const Outcome given = Run(Words(words, {"--"}, names));
      EXPECT_EQ(given.out, one.out);
      EXPECT_EQ(given.status, one.status);
      const Outcome listed = Run(Words(words, {"--from0", list_name}, {}));
      EXPECT_EQ(listed.out, one.out);
      EXPECT_EQ(listed.status, one.status);
    }
  }
}

// Ctrl-C while files wait in flight ends the run at once with 255, the
// records already whole written, none cut.
TEST_F(Jobs, UserBreakWhileFilesAreInFlightEndsTheRunAtOnce) {
  std::vector<std::string> words = {"--jsonl", "--"};
  for (const auto& part : {MakePipes(6, 0, true), SilentPipes(8)}) words.insert(words.end(), part.begin(), part.end());
  int out[2];
  ASSERT_EQ(testing::CloseOnExecPipe(out), 0);
  const pid_t run = testing::StartProgram(ProgramUnderTest(), words, out[1], 2);
  close(out[1]);
  const auto deadline = Clock::now() + 10s;
  const auto all_open = [&] {
    return std::ranges::all_of(silent_, [](const LatePipe* pipe) { return pipe->Opened(); });
  };
  while (!all_open() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(all_open()) << "the silent pipes were never all in flight";
  kill(run, SIGINT);
  const std::string output = testing::ReadAll(out[0]);
  close(out[0]);
  EXPECT_EQ(testing::WaitForProgram(run), 255);
  // The run ended while the writers still held their pipes: nothing waited,
  // not even the threads stuck reading them.
  for (const LatePipe* pipe : silent_) {
    EXPECT_FALSE(pipe->WasReady());
    EXPECT_TRUE(pipe->Held());
  }
  EXPECT_TRUE(output.empty() || output.ends_with("}\r\n")) << output;
}

// Once output fails, no file not yet opened is opened, whether the names
// are words or a list, and whether the failure comes as a record is shown
// or as output held leaves before the list is read on.
TEST_F(Jobs, OutputThatFailsOpensNoFurtherFile) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "needs /dev/full, a device whose writes always fail";
  for (const bool from_list : {false, true}) {
    SCOPED_TRACE(from_list ? "a list" : "words");
    std::vector<std::string> names = MakePipes(6, 0, true);
    const std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
    for (int i = 0; i < 400; ++i) names.push_back(single);
    const std::string last = dir.Path("last.spr");
    unlink(last.c_str());
    pipes_.push_back(std::make_unique<LatePipe>(last, testing::SingleFile(1, 1, 1, 16), [] { return true; }));
    names.push_back(last);
    std::vector<std::string> words = {"--jsonl", "--jobs", "256"};
    if (from_list) {
      std::string list;
      for (const std::string& name : names) list += name + '\n';
      words.insert(words.end(), {"--from", dir.Write("list", testing::Text(list))});
    } else {
      words.emplace_back("--");
      words.insert(words.end(), names.begin(), names.end());
    }
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    int err[2];
    ASSERT_EQ(testing::CloseOnExecPipe(err), 0);
    const pid_t run = testing::StartProgram(ProgramUnderTest(), words, full, err[1]);
    close(full);
    close(err[1]);
    const std::string said = testing::ReadAll(err[0]);
    close(err[0]);
    EXPECT_EQ(testing::WaitForProgram(run), 2);
    EXPECT_EQ(said.rfind("tavik: standard output: ", 0), 0U) << said;
    EXPECT_FALSE(pipes_.back()->Opened()) << "a file was opened after output failed";
    pipes_.clear();
  }
}

// A list fed slowly gets each record out before the next name is needed,
// even once the run has gone wide.
TEST_F(Jobs, ListFedSlowlyGetsEachRecordBeforeTheNextName) {
  const std::string list = dir.Path("list");
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
  const std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
  int out[2];
  ASSERT_EQ(testing::CloseOnExecPipe(out), 0);
  const pid_t run = testing::StartProgram(ProgramUnderTest(), {"--jsonl", "--from", list}, out[1], 2);
  close(out[1]);
  const int names = open(list.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(names, 0);
  // Files that wait first, so that the run goes wide.
  std::string late;
  for (const std::string& name : MakePipes(6, 0, true)) late += name + "\n";
  ASSERT_EQ(write(names, late.data(), late.size()), static_cast<ssize_t>(late.size()));
  const auto record = [&] {
    std::string line;
    for (char c = 0; c != '\n';) {
      pollfd ready{out[0], POLLIN, 0};
      if (poll(&ready, 1, 5000) != 1 || read(out[0], &c, 1) != 1) return line + " (no more within 5 s)";
      line += c;
    }
    return line;
  };
  for (int i = 0; i < 6; ++i) EXPECT_NE(record().find("late"), std::string::npos);
  for (int i = 0; i < 5; ++i) {
    const std::string name = single + "\n";
    ASSERT_EQ(write(names, name.data(), name.size()), static_cast<ssize_t>(name.size()));
    const std::string line = record();
    EXPECT_NE(line.find("single.spr\",\"status\":\"ok\""), std::string::npos) << line;
  }
  close(names);
  EXPECT_EQ(testing::ReadAll(out[0]), "");
  close(out[0]);
  EXPECT_EQ(testing::WaitForProgram(run), 0);
}

// A file another program holds under a lease holds one slot, never the run:
// the files after it are examined while it waits, and it shows in turn.
TEST_F(Jobs, LeasedFileHoldsOneSlotNotTheRun) {
  const std::string leased = dir.Write("leased.spr", testing::SingleFile(160, 100, 4, 400));
  // Its holder lets go only once told to, after the system asked for it.
  int go[2];
  ASSERT_EQ(testing::CloseOnExecPipe(go), 0);
  const pid_t holder = testing::StartLeaseHolder(leased, go[0]);
  close(go[0]);
  if (holder < 0) {
    close(go[1]);
    GTEST_SKIP() << "this file system or user cannot take a lease";
  }
  const std::vector<std::string> after = MakePipes(0, 6, false);
  std::vector<std::string> words = {"--jsonl", "--", leased};
  words.insert(words.end(), after.begin(), after.end());
  int out[2];
  ASSERT_EQ(testing::CloseOnExecPipe(out), 0);
  const pid_t run = testing::StartProgram(ProgramUnderTest(), words, out[1], 2);
  close(out[1]);
  // The pipes after the leased file answer once all are open: the run went
  // on while the lease held.
  const auto deadline = Clock::now() + 10s;
  while (!AllWereTogether() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(AllWereTogether()) << "the run waited on the leased file";
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  const std::string output = testing::ReadAll(out[0]);
  close(out[0]);
  EXPECT_EQ(testing::WaitForProgram(run), 0);
  EXPECT_EQ(testing::WaitForProgram(holder), 0) << "the lease was never asked for";
  // The leased file's record first, as named.
  EXPECT_EQ(output.rfind("{\"name\":\"" + leased + "\",\"status\":\"ok\"", 0), 0U) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 7);
}

std::string JsonOk(const std::string& name) {
  std::string record = R"({"name":")";
  record += name;
  record += R"(","status":"ok","format":"SPR","runs":200,"width":160,"height":100,"colors":16,)"
            R"("error":null,"size":400,"reason":null})";
  return record + "\r\n";
}

std::string JsonOwnOutput(const std::string& name) {
  std::string record = R"({"name":")";
  record += name;
  record += R"(","status":"missing","format":null,"runs":null,"width":null,"height":null,)"
            R"("colors":null,"error":null,"size":null,"reason":"own-output"})";
  return record + "\r\n";
}

constexpr const char* kCsvHeader = "name,name_base64,status,format,runs,width,height,colors,error,size,reason\r\n";

// Reads one record (a line) from `fd`, or says none came: a guard against a
// hang, never a measure of speed.
std::string NextRecord(int fd) {
  std::string line;
  for (char c = 0; c != '\n';) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 20000) != 1 || read(fd, &c, 1) != 1) return line + " (no more within 20 s)";
    line += c;
  }
  return line;
}

// Ctrl-C while the run waits on its list's writer ends it with 255, and
// nothing is said of the list the break cut short.
TEST_F(Jobs, BreakWhileTheListWaitsEndsTheRun) {
  if (!testing::CanSeeProcessState()) GTEST_SKIP() << "cannot see whether the run waits";
  const std::string list = dir.Path("list");
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
  const std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
  int out[2];
  int err[2];
  ASSERT_EQ(testing::CloseOnExecPipe(out), 0);
  ASSERT_EQ(testing::CloseOnExecPipe(err), 0);
  const pid_t run = testing::StartProgram(ProgramUnderTest(), {"--jsonl", "--from", list}, out[1], err[1]);
  close(out[1]);
  close(err[1]);
  const int names = open(list.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(names, 0);
  const std::string name = single + "\n";
  ASSERT_EQ(write(names, name.data(), name.size()), static_cast<ssize_t>(name.size()));
  EXPECT_EQ(NextRecord(out[0]), JsonOk(single));
  ASSERT_TRUE(testing::WaitUntilBlocked(run));
  kill(run, SIGINT);
  // The list's writer is still there: only the break can end the run.
  EXPECT_EQ(testing::WaitWithin(run, 20s), 255);
  close(names);
  EXPECT_EQ(testing::ReadAll(err[0]), "");
  close(err[0]);
  close(out[0]);
}

// A name that opens the pipe the run's own output or messages go to would
// be read only as the run writes it: it is never read, its record says so,
// and the run goes on.
TEST_F(Jobs, TheRunsOwnOutputPipeIsNeverRead) {
  const std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::string expected;
    int status;
  } cases[] = {
      {"one file", {"/dev/stdout"}, "File does not exist!\r\n", 1},
      {"records",
       {"--jsonl", single, "/dev/stdout", "/dev/stderr", single},
       JsonOk(single) + JsonOwnOutput("/dev/stdout") + JsonOwnOutput("/dev/stderr") + JsonOk(single),
       1},
      {"wide",
       {"--csv", "--jobs", "4", "/dev/stdout"},
       std::string(kCsvHeader) + "/dev/stdout,,missing,,,,,,,,own-output\r\n",
       1},
      // A list read from the output would feed on the run's own records.
      {"a list", {"--jsonl", "--from", "/dev/stdout"}, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int out[2];
    int err[2];
    ASSERT_EQ(testing::CloseOnExecPipe(out), 0);
    ASSERT_EQ(testing::CloseOnExecPipe(err), 0);
    const pid_t run = testing::StartProgram(ProgramUnderTest(), c.words, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    // A run that reads its own pipe never ends by itself.
    const int status = testing::WaitWithin(run, 20s);
    pollfd ready{out[0], POLLIN, 0};
    const std::string output = poll(&ready, 1, 0) == 1 ? testing::ReadAll(out[0]) : "";
    close(out[0]);
    close(err[0]);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(output, c.expected);
  }
}

// With one job, a record that is finished leaves before the run waits on a
// pipe's writer, so a reader (or a failed output) hears of it at once.
TEST_F(Jobs, AFinishedRecordLeavesBeforeTheRunWaitsOnAPipe) {
  const std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
  const std::string late = dir.Path("late.spr");
  std::atomic<bool> answer{false};
  pipes_.push_back(
      std::make_unique<LatePipe>(late, testing::SingleFile(1, 1, 1, 16), [&answer] { return answer.load(); }));
  int out[2];
  ASSERT_EQ(testing::CloseOnExecPipe(out), 0);
  const pid_t run = testing::StartProgram(ProgramUnderTest(), {"--jsonl", "--jobs", "1", single, late}, out[1], 2);
  close(out[1]);
  // The pipe answers only once the first record has arrived.
  const std::string first = NextRecord(out[0]);
  answer = true;
  EXPECT_EQ(first, JsonOk(single));
  EXPECT_NE(NextRecord(out[0]).find("late.spr\",\"status\":\"ok\""), std::string::npos);
  close(out[0]);
  EXPECT_EQ(testing::WaitForProgram(run), 0);
}

// Ctrl-C while a write waits on a full pipe finishes the lines of the file
// being written: every file in the output has all of its lines.
TEST_F(Jobs, BreakWhileAWriteWaitsFinishesTheFilesLines) {
  if (!testing::CanSeeProcessState()) GTEST_SKIP() << "cannot see whether the run waits";
  // Names of several lengths, so that the write that waits falls at a
  // different place in a file's lines each time.
  for (const char* stem : {"s", "sx", "sxx", "sxxx", "sxxxx"}) {
    SCOPED_TRACE(stem);
    const std::string single = dir.Write(std::string(stem) + ".spr", testing::SingleFile(160, 100, 4, 400));
    std::vector<std::string> words = {"--each", "--jobs", "1", "--"};
    for (int i = 0; i < 3000; ++i) words.push_back(single);
    int out[2];
    ASSERT_EQ(testing::CloseOnExecPipe(out), 0);
    const pid_t run = testing::StartProgram(ProgramUnderTest(), words, out[1], 2);
    close(out[1]);
    // Nobody reads until the run waits on its full pipe.
    ASSERT_TRUE(testing::WaitUntilBlocked(run));
    kill(run, SIGINT);
    const std::string output = testing::ReadAll(out[0]);
    close(out[0]);
    EXPECT_EQ(testing::WaitForProgram(run), 255);
    std::string group;
    for (const char* line :
         {"Single Pixel Run Format", "Run Count = 200", "Width     = 160", "Height    = 100", "Colors    = 16"}) {
      group.append(single).append(": ").append(line).append("\r\n");
    }
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.size() % group.size(), 0U) << "a file's lines were cut";
    EXPECT_LT(output.size(), group.size() * 3000);
    for (std::size_t at = 0; at + group.size() <= output.size(); at += group.size()) {
      ASSERT_EQ(output.compare(at, group.size(), group), 0) << "at byte " << at;
    }
  }
}

// A list whose names are long, so that each read of it holds only a few,
// never waits for the files in flight before it reads on: files that answer
// only once all are open together all get opened.
TEST_F(Jobs, AListIsReadOnWhileFilesWait) {
  const auto pipes = MakePipes(6, 40, false);
  std::string list;
  for (const std::string& name : pipes) {
    // The same file by a name of some 3,800 bytes.
    const std::size_t cut = name.rfind('/');
    std::string padded = name.substr(0, cut + 1);
    for (int i = 0; i < 1900; ++i) padded += "./";
    list += padded + name.substr(cut + 1) + "\n";
  }
  const std::string list_name = dir.Write("list", testing::Text(list));
  const Outcome outcome = Run({"--jsonl", "--jobs", "64", "--from", list_name});
  EXPECT_TRUE(AllWereTogether()) << "the run waited for files in flight before reading on";
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 46);
}

// A standard output its starter closed is never taken by the list: the run
// says the output could not be written, as it is.
TEST_F(Jobs, ClosedStandardOutputIsSaidToBeUnwritable) {
  const std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
  const std::string list = dir.Write("list", testing::Text(single + "\n" + single + "\n"));
  int err[2];
  ASSERT_EQ(testing::CloseOnExecPipe(err), 0);
  const pid_t run = testing::StartProgram(ProgramUnderTest(), {"--jsonl", "--from", list}, -1, err[1]);
  close(err[1]);
  const std::string said = testing::ReadAll(err[0]);
  close(err[0]);
  EXPECT_EQ(testing::WaitForProgram(run), 2);
  EXPECT_EQ(said.rfind("tavik: standard output: the output could not be written (", 0), 0U) << said;
}

}  // namespace
}  // namespace tavik
