// The built program on what only POSIX systems have: signals, FIFOs, shells
// and their pipes, /dev and /proc. Windows runs its own cases of the same
// behaviours, under the same names, in program_windows_test.cpp; of the
// rest, these show the same on every platform elsewhere:
// - OpensTheFileOnceOnlyForReadingAndNeverChangesIt (inotify is Linux's
//   own): Driver.OneOpenAndOneReadServeEveryStage counts the opens.
// - AnswerIsAboutTheFileFirstOpened (ptrace stops the program after its
//   open): Driver.AnswerIsAboutOneStateOfTheFileFirstOpened, in-process.
// - each_program_test.cpp (FIFOs, shells, /dev/full and SIGINT):
//   Program.EachOverAWildcardReportsEveryMatchInNameOrder runs --each.
// - NamedPipeWithAWaitingWriterIsReadWhole: every Windows named pipe case has
//   a waiting writer; a FIFO without one is among the refusals here, and
//   RefusesWithOneLineAndStatusOne has Windows inputs instead.
// FileSizeLimitOnOutputIsAFailedWrite needs ulimit -f and SIGXFSZ, which
// only POSIX has.
#include <gtest/gtest.h>

#include "tests/program.h"

#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<sys/inotify.h>)
#include <sys/inotify.h>
#define TAVIK_HAVE_INOTIFY 1
#else
#define TAVIK_HAVE_INOTIFY 0
#endif

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/after_open.h"
#include "tests/support/fixtures.h"
#include "tests/support/process_watch.h"
#include "tests/support/run_program.h"

namespace tavik {

std::vector<Refusal> PlatformRefusals() {
  return {
      {"fifo without writer",
       [](const auto& d) {
         std::string path = d.Path("fifo");
         ::mkfifo(path.c_str(), 0600);
         return path;
       },
       kInvalid},
  };
}

namespace {

using testing::Bytes;
using testing::Filled;
using testing::Outcome;
using testing::WaitUntilBlocked;
using testing::WaitWithin;

#define TAVIK_NEEDS_PROC_STAT() \
  if (!testing::CanSeeProcessState()) GTEST_SKIP() << "needs /proc/PID/stat to see the program wait"

TEST_F(Program, OpensTheFileOnceOnlyForReadingAndNeverChangesIt) {
#if !TAVIK_HAVE_INOTIFY
  GTEST_SKIP() << "needs inotify, which only Linux has";
#else
  const struct {
    Bytes bytes;
    int opens;
  } cases[] = {{testing::SingleFile(160, 100, 4, 400), 1}, {testing::PackedFile(160, 100, 4, 300), 1}};
  for (const auto& c : cases) {
    const std::string path = dir.Write("watched", c.bytes);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_ALL_EVENTS), 0);
    EXPECT_EQ(Run({path}).status, 0);

    int opens = 0;
    int closes_without_write = 0;
    alignas(inotify_event) char events[4096];
    ssize_t got = 0;
    while ((got = read(watch, events, sizeof events)) > 0) {
      for (char* at = events; at < events + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        EXPECT_EQ(event->mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE), 0U);
        opens += (event->mask & IN_OPEN) != 0;
        closes_without_write += (event->mask & IN_CLOSE_NOWRITE) != 0;
        at += sizeof(inotify_event) + event->len;
      }
    }
    close(watch);
    EXPECT_EQ(opens, c.opens);
    EXPECT_EQ(closes_without_write, c.opens);
  }
#endif
}

TEST_F(Program, FailedWriteToStandardOutputEndsWithStatusOne) {
  const std::string path = dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400));
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "needs /dev/full, a device whose writes always fail";
  int closed_pipe[2];
  ASSERT_EQ(testing::CloseOnExecPipe(closed_pipe), 0);
  close(closed_pipe[0]);  // a reader that went away: no signal may end the run
  const struct {
    const char* name;
    int fd;
  } outputs[] = {{"full disk", open("/dev/full", O_WRONLY | O_CLOEXEC)}, {"closed pipe", closed_pipe[1]}};
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.name);
    ASSERT_GE(output.fd, 0);
    int err[2];
    ASSERT_EQ(testing::CloseOnExecPipe(err), 0);
    const pid_t pid = testing::StartProgram(TAVIK_PROGRAM, {path}, output.fd, err[1]);
    close(output.fd);
    close(err[1]);
    EXPECT_EQ(testing::ReadAll(err[0]), "");
    close(err[0]);
    EXPECT_EQ(testing::WaitForProgram(pid), 1);
  }
}

// A run whose standard output is a full pipe, so it blocks writing out its
// held report until the test reads.
struct BlockedRun {
  std::string filler;
  int out = -1;
  int err = -1;
  pid_t pid = -1;

  BlockedRun(const std::string& program, const std::vector<std::string>& args) {
    int out_pipe[2];
    int err_pipe[2];
    if (testing::CloseOnExecPipe(out_pipe) != 0 || testing::CloseOnExecPipe(err_pipe) != 0) return;
    const int flags = fcntl(out_pipe[1], F_GETFL);
    fcntl(out_pipe[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '.');
    while (write(out_pipe[1], block.data(), block.size()) > 0) filler += block;
    fcntl(out_pipe[1], F_SETFL, flags);
    pid = testing::StartProgram(program, args, out_pipe[1], err_pipe[1]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    out = out_pipe[0];
    err = err_pipe[0];
  }
  ~BlockedRun() {
    close(out);
    close(err);
  }
  // Everything written after the filler.
  std::string Written() const {
    const std::string all = testing::ReadAll(out);
    return all.size() >= filler.size() ? all.substr(filler.size()) : "(filler lost)";
  }
};

TEST_F(Program, UserBreakEndsWith255AndStillWritesWhatWasHeld) {
  TAVIK_NEEDS_PROC_STAT();
  const std::string path = dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400));
  BlockedRun run(TAVIK_PROGRAM, {path});
  ASSERT_TRUE(WaitUntilBlocked(run.pid)) << "the program never blocked on its output";
  kill(run.pid, SIGINT);
  EXPECT_EQ(run.Written(), Report("Single", 200, 160, 100, 16));
  EXPECT_EQ(testing::ReadAll(run.err), "");
  EXPECT_EQ(testing::WaitForProgram(run.pid), 255);
}

TEST_F(Program, SecondUserBreakEndsAStuckFinalWrite) {
  TAVIK_NEEDS_PROC_STAT();
  const std::string path = dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400));
  BlockedRun run(TAVIK_PROGRAM, {path});
  ASSERT_TRUE(WaitUntilBlocked(run.pid));
  kill(run.pid, SIGINT);
  // The first break still owes the held output, so the run waits on.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(WaitUntilBlocked(run.pid));
  kill(run.pid, SIGINT);
  // Nobody ever reads standard output.
  EXPECT_EQ(WaitWithin(run.pid, std::chrono::seconds(10)), 255);
}

TEST_F(Program, UserBreakIgnoredByTheStarterIsKept) {
  TAVIK_NEEDS_PROC_STAT();
  const std::string path = dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400));
  BlockedRun run("/bin/sh", {"-c", R"(trap '' INT; exec "$0" "$1")", TAVIK_PROGRAM, path});
  ASSERT_TRUE(WaitUntilBlocked(run.pid));
  kill(run.pid, SIGINT);
  EXPECT_EQ(run.Written(), Report("Single", 200, 160, 100, 16));
  EXPECT_EQ(testing::ReadAll(run.err), "");
  EXPECT_EQ(testing::WaitForProgram(run.pid), 0);
}

TEST_F(Program, AnswerIsAboutTheFileFirstOpened) {
  if (!testing::CanActAfterFirstOpen()) GTEST_SKIP() << "stopping a run after its open needs ptrace on x86-64 Linux";
  const std::string path = dir.Path("picture.spr");
  const std::string text = dir.Path("text");
  const struct {
    const char* name;
    std::function<void()> act;
  } cases[] = {
      // As an editor or a download tool saves: a new file renamed over.
      {"renamed over", [&] { std::filesystem::rename(text, path); }},
      {"deleted", [&] { std::filesystem::remove(path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("picture.spr", testing::SingleFile(160, 100, 4, 400));
    dir.Write("text", testing::Text("not a picture, but long enough to be read as one\n"));
    const Outcome outcome = testing::RunActingAfterFirstOpen(TAVIK_PROGRAM, {path}, path, c.act);
    EXPECT_EQ(outcome.out, Report("Single", 200, 160, 100, 16));
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
  }
}

TEST_F(Program, FileSizeLimitOnOutputIsAFailedWrite) {
  const std::string path = dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400));
  const std::string out = dir.Path("out");
  const Outcome outcome = Run({"-c", R"(ulimit -f 0; exec "$0" "$1" >"$2")", TAVIK_PROGRAM, path, out}, "/bin/sh");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(std::filesystem::file_size(out), 0U);
}

// One-pass inputs, fed by a shell as a user would: `$0` is the program, `$1`
// a file the test made.
TEST_F(Program, PipesGetTheReportTheSameFileGetsOnDisk) {
  const struct {
    const char* name;
    Bytes bytes;
    const char* feed;
    std::string out;
    int status;
  } cases[] = {
      {"single", testing::SingleFile(160, 100, 4, 400), R"(cat "$1" | "$0" /dev/stdin)",
       Report("Single", 200, 160, 100, 16), 0},
      {"packed", testing::PackedFile(320, 200, 8, 600), R"(cat "$1" | "$0" /dev/stdin)",
       Report("Packed", 400, 320, 200, 256), 0},
      {"one mebibyte", testing::SingleFile(640, 480, 8, 1 << 20), R"(cat "$1" | "$0" /dev/stdin)",
       Report("Single", 1 << 19, 640, 480, 256), 0},
      {"header a few bytes at a time", testing::PackedFile(320, 200, 8, 30),
       R"({ head -c 2 "$1"; sleep 0.1; tail -c +3 "$1" | head -c 7; sleep 0.1; tail -c +10 "$1"; })"
       R"( | "$0" /dev/stdin)",
       Report("Packed", 20, 320, 200, 256), 0},
      {"process substitution", testing::SingleFile(160, 100, 4, 400), R"(exec "$0" <(cat "$1"))",
       Report("Single", 200, 160, 100, 16), 0},
      {"cut short", Filled(10, '.', {'S', '.', 'P', '.', 'R'}), R"(cat "$1" | "$0" /dev/stdin)", "Error: 100\r\n", 1},
      {"text", testing::Text("not a picture\n"), R"(cat "$1" | "$0" /dev/stdin)", kInvalid, 1},
      {"empty", Bytes{}, R"(cat "$1" | "$0" /dev/stdin)", kInvalid, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("fed", c.bytes);
    const Outcome outcome = Run({"-c", c.feed, TAVIK_PROGRAM, path}, "/bin/bash");
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, c.status);
  }
}

TEST_F(Program, NamedPipeWithAWaitingWriterIsReadWhole) {
  TAVIK_NEEDS_PROC_STAT();
  const std::string path = dir.Write("file.ppr", testing::PackedFile(320, 200, 8, 600));
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t writer = testing::StartProgram("/bin/sh", {"-c", R"(cat "$0" >"$1")", path, fifo}, null, null);
  close(null);
  ASSERT_TRUE(WaitUntilBlocked(writer)) << "the writer never waited for a reader";
  const Outcome outcome = Run({fifo});
  EXPECT_EQ(outcome.out, Report("Packed", 400, 320, 200, 256));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(WaitWithin(writer, std::chrono::seconds(5)), 0);
}

}  // namespace
}  // namespace tavik

#endif
