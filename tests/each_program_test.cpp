// End-to-end tests of `tavik --each FILE...`: each file gets exactly the lines
// a run of its own would print, each led by its name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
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

using testing::Bytes;
using testing::Outcome;

class Each : public Program {
 protected:
  // A named pipe whose writer is already waiting to write `bytes`.
  pid_t WaitingWriter(const std::string& fifo, const Bytes& bytes) {
    return testing::StartWaitingWriter(dir, fifo, bytes);
  }
};

TEST_F(Each, EveryFileGetsExactlyTheLinesOfItsOwnRunInOrder) {
  if (!testing::CanSeeProcessState()) GTEST_SKIP() << "needs /proc/PID/stat to see the named pipe's writer wait";
  std::filesystem::create_directory(dir.Path("folder"));
  const std::string good = dir.Write("good.spr", testing::SingleFile(160, 100, 4, 400));
  const struct {
    const char* name;
    std::string path;
  } files[] = {
      {"single", good},
      {"packed", dir.Write("p.ppr", testing::PackedFile(320, 200, 8, 600))},
      {"missing", dir.Path("missing.spr")},
      {"directory", dir.Path("folder")},
      {"text", dir.Write("notes.txt", testing::Text("not a picture\n"))},
      {"cut short", dir.Write("short.spr", testing::Filled(10, '.', {'S', '.', 'P', '.', 'R'}))},
      {"the same file again", good},
      {"empty name", ""},
  };
  std::vector<std::string> words{"--each"};
  std::string expected;
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const Outcome alone = Run({file.path});
    ASSERT_FALSE(alone.out.empty());
    expected += Prefixed(file.path, alone.out);
    words.push_back(file.path);
  }
  // A named pipe among them gets what the same bytes get on disk.
  const Bytes piped = testing::PackedFile(64, 48, 2, 90);
  const std::string fifo = dir.Path("fifo");
  const pid_t writer = WaitingWriter(fifo, piped);
  expected += Prefixed(fifo, Run({dir.Write("piped.ppr", piped)}).out);
  words.push_back(fifo);

  const Outcome outcome = Run(words);
  EXPECT_EQ(outcome.out, expected);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(testing::WaitWithin(writer, std::chrono::seconds(5)), 0);
}

TEST_F(Each, StatusIsZeroOnlyWhenEveryReportIsComplete) {
  const std::string single = dir.Write("a.spr", testing::SingleFile(160, 100, 4, 400));
  const std::string packed = dir.Write("b.ppr", testing::PackedFile(320, 200, 8, 600));
  const std::string cut = dir.Write("c.spr", testing::Filled(10, '.', {'S', '.', 'P', '.', 'R'}));
  const Outcome good = Run({"--each", single, packed});
  EXPECT_EQ(good.out, Prefixed(single, Run({single}).out) + Prefixed(packed, Run({packed}).out));
  EXPECT_EQ(good.status, 0);
  // A report that ends in an error line is not complete.
  const Outcome last_fails = Run({"--each", single, cut});
  EXPECT_EQ(last_fails.out, Prefixed(single, Run({single}).out) + cut + ": Error: 100\r\n");
  EXPECT_EQ(last_fails.status, 1);
}

TEST_F(Each, NameIsGivenAsTypedAndOnlyTheFirstWordSwitchesTheForm) {
  const std::string single = dir.Write("each.spr", testing::SingleFile(160, 100, 4, 400));
  // A file literally named --each is reached by a path.
  const std::string literal = dir.Write("--each", testing::SingleFile(1, 2, 3, 16));
  const Outcome outcome = Run({"--each", literal, single});
  EXPECT_EQ(outcome.out, Prefixed(literal, Run({literal}).out) + Prefixed(single, Run({single}).out));
  // Without --each first, the second word is still ignored.
  EXPECT_EQ(Run({single, "--each"}).out, Run({single}).out);
}

TEST_F(Each, UserBreakMidwayEndsWith255WithTheHeldLinesAndTouchesNoFurtherFile) {
  if (!testing::CanSeeProcessState()) GTEST_SKIP() << "needs /proc/PID/stat to see the run wait";
  const std::string first = dir.Write("first.spr", testing::SingleFile(160, 100, 4, 400));
  // Were the run to go on after the break, it would open this pipe and let
  // its writer finish.
  const std::string last = dir.Path("last");
  const pid_t last_writer = WaitingWriter(last, testing::SingleFile(160, 100, 4, 400));
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer that opens the pipe and never writes: the run waits on it.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t writer = testing::StartProgram("/bin/sh", {"-c", R"(exec 3>"$0"; exec sleep 30)", fifo}, null, null);
  close(null);
  ASSERT_TRUE(testing::WaitUntilBlocked(writer));

  int out[2];
  int err[2];
  ASSERT_EQ(testing::CloseOnExecPipe(out), 0);
  ASSERT_EQ(testing::CloseOnExecPipe(err), 0);
  const pid_t run = testing::StartProgram(TAVIK_PROGRAM, {"--each", first, fifo, last}, out[1], err[1]);
  close(out[1]);
  close(err[1]);
  // Blocked reading the pipe, once the writer has its reader.
  ASSERT_TRUE(testing::WaitUntilBlocked(run));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(testing::WaitUntilBlocked(run));
  kill(run, SIGINT);
  EXPECT_EQ(testing::ReadAll(out[0]), Prefixed(first, Run({first}).out));
  EXPECT_EQ(testing::ReadAll(err[0]), "");
  close(out[0]);
  close(err[0]);
  EXPECT_EQ(testing::WaitForProgram(run), 255);
  EXPECT_EQ(testing::WaitWithin(last_writer, std::chrono::milliseconds(300)), -1) << "the last pipe was opened";
  kill(writer, SIGKILL);
  testing::WaitForProgram(writer);
}

TEST_F(Each, OutputThatFailsEndsTheRunWithoutGoingOn) {
  if (!testing::CanSeeProcessState()) GTEST_SKIP() << "needs /proc/PID/stat to see the named pipe's writer wait";
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "needs /dev/full, a device whose writes always fail";
  std::vector<std::string> words{"--each"};
  // More lines than one write holds, so output fails before the pipe.
  for (int i = 0; i < 40; ++i) {
    words.push_back(dir.Write("good" + std::to_string(i) + ".spr", testing::SingleFile(160, 100, 4, 400)));
  }
  // Were the run to go on, it would open this pipe and let its writer finish.
  const std::string fifo = dir.Path("fifo");
  const pid_t writer = WaitingWriter(fifo, testing::SingleFile(160, 100, 4, 400));
  words.push_back(fifo);

  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int err[2];
  ASSERT_EQ(testing::CloseOnExecPipe(err), 0);
  const pid_t run = testing::StartProgram(TAVIK_PROGRAM, words, full, err[1]);
  close(full);
  close(err[1]);
  // The failure is said once, where it cannot be lost with the output.
  const std::string said = testing::ReadAll(err[0]);
  close(err[0]);
  EXPECT_EQ(said.rfind("tavik: standard output: ", 0), 0U) << said;
  EXPECT_EQ(said.find("\r\n"), said.size() - 2) << said;
  EXPECT_EQ(testing::WaitForProgram(run), 2);
  EXPECT_EQ(testing::WaitWithin(writer, std::chrono::milliseconds(300)), -1) << "the named pipe was opened";
}

}  // namespace
}  // namespace tavik
