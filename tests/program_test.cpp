#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/after_open.h"
#include "tests/support/fixtures.h"
#include "tests/support/process_watch.h"
#include "tests/support/run_program.h"

namespace tavik {
namespace {

using testing::Bytes;
using testing::Filled;
using testing::Outcome;
using testing::WaitUntilBlocked;
using testing::WaitWithin;

// The built program, run on files made here. Nothing may ever reach
// standard error.
class Program : public ::testing::Test {
 protected:
  static Outcome Run(const std::vector<std::string>& args, const std::string& program = TAVIK_PROGRAM) {
    Outcome outcome = testing::RunProgram(program, args);
    EXPECT_EQ(outcome.err, "");
    return outcome;
  }

  testing::TempDir dir;
};

std::string Report(const char* format, long long runs, unsigned width, unsigned height, unsigned colors) {
  return std::string(format) + " Pixel Run Format\r\n" + "Run Count = " + std::to_string(runs) + "\r\n" +
         "Width     = " + std::to_string(width) + "\r\n" + "Height    = " + std::to_string(height) + "\r\n" +
         "Colors    = " + std::to_string(colors) + "\r\n";
}

TEST_F(Program, NoFileNamedShowsUsage) {
  for (const auto& words : {std::vector<std::string>{}, std::vector<std::string>{"--each"}}) {
    const Outcome outcome = Run(words);
    EXPECT_EQ(outcome.out,
              "Tavik V1.0\r\n"
              "Copyright (C) 2026 the Tavik authors.\r\n"
              "\r\n"
              "Purpose: Displays information from Pelorin Spr/Ppr files.\r\n"
              "\r\n"
              "Tavik <Input_File>\r\n"
              "Tavik --each <Input_File>...\r\n"
              "\r\n");
    EXPECT_EQ(outcome.status, 1);
  }
}

TEST_F(Program, WorkedExample) {
  const std::string path = dir.Write("example.spr", testing::SingleFile(160, 100, 4, 400));
  const Outcome outcome = Run({path});
  EXPECT_EQ(outcome.out,
            "Single Pixel Run Format\r\n"
            "Run Count = 200\r\n"
            "Width     = 160\r\n"
            "Height    = 100\r\n"
            "Colors    = 16\r\n");
  EXPECT_EQ(outcome.status, 0);
}

struct Refusal {
  const char* name;
  std::function<std::string(const testing::TempDir&)> make;
  const char* out;
};

const char kMissing[] = "File does not exist!\r\n";
const char kInvalid[] = "Not a valid Pelorin SPR/PPR file.\r\n";

std::function<std::string(const testing::TempDir&)> FileOf(const Bytes& bytes) {
  return [bytes](const testing::TempDir& dir) { return dir.Write("file", bytes); };
}

TEST_F(Program, RefusesWithOneLineAndStatusOne) {
  const Refusal cases[] = {
      {"missing", [](const auto& d) { return d.Path("missing.spr"); }, kMissing},
      {"missing folder", [](const auto& d) { return d.Path("no/such/dir/file.spr"); }, kMissing},
      {"directory", [](const auto& d) { return d.Path(""); }, kMissing},
      {"empty name", [](const auto&) { return std::string(); }, kMissing},
      {"empty file", FileOf({}), kInvalid},
      {"text", FileOf(testing::Text("hi\n")), kInvalid},
      {"consecutive tag", FileOf(testing::Text("SPRSPR..........")), kInvalid},
      {"lower-case single", FileOf(Filled(16, '.', {'s', '.', 'p', '.', 'r'})), kInvalid},
      {"lower-case packed", FileOf(Filled(24, '.', {'p', '.', '.', 'p', '.', '.', 'r'})), kInvalid},
      {"single ends before R", FileOf(Filled(4, '.', {'S', '.', 'P', '.'})), kInvalid},
      {"packed ends before R", FileOf(Filled(6, '.', {'P', '.', '.', 'P', '.', '.'})), kInvalid},
      {"fifo without writer",
       [](const auto& d) {
         std::string path = d.Path("fifo");
         ::mkfifo(path.c_str(), 0600);
         return path;
       },
       kInvalid},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir local;
    const Outcome outcome = Run({c.make(local)});
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, 1);
  }
}

TEST_F(Program, ReportsLengthsAndHeaderValues) {
  const struct {
    const char* name;
    Bytes bytes;
    std::string out;
  } cases[] = {
      {"single 16", testing::SingleFile(320, 200, 4, 16), Report("Single", 8, 320, 200, 16)},
      {"single 17", testing::SingleFile(320, 200, 4, 17), Report("Single", 8, 320, 200, 16)},
      {"packed 24", testing::PackedFile(640, 480, 8, 24), Report("Packed", 16, 640, 480, 256)},
      {"packed 25", testing::PackedFile(640, 480, 8, 25), Report("Packed", 16, 640, 480, 256)},
      {"packed 26", testing::PackedFile(640, 480, 8, 26), Report("Packed", 16, 640, 480, 256)},
      {"packed 27", testing::PackedFile(640, 480, 8, 27), Report("Packed", 18, 640, 480, 256)},
      {"width bytes 255 255", testing::SingleFile(65535, 65535, 0, 16), Report("Single", 8, 65535, 65535, 1)},
      {"depth 15", testing::SingleFile(1, 2, 15, 16), Report("Single", 8, 1, 2, 32768)},
      {"depth 16", testing::PackedFile(1, 2, 16, 24), Report("Packed", 16, 1, 2, 0)},
      {"single odd bytes ignored",
       Filled(16, 'S', {'S', 'R', 'P', 'P', 'R', 'S', 1, 0xFF, 64, 0xFF, 0, 0xFF, 200, 0xFF, 4, 0xFF}),
       Report("Single", 8, 320, 200, 16)},
      {"packed filler ignored",
       Filled(24, 0xFF, {'P', 'S', 'S', 'P', 'R', 'R', 'R', 'P', 'P', 2, 9, 9, 128, 9, 9, 1, 9, 9, 224, 9, 9, 8, 9, 9}),
       Report("Packed", 16, 640, 480, 256)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run({dir.Write("file", c.bytes)});
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, 0);
  }
}

TEST_F(Program, HeaderCutShortEndsInErrorAndStatusOne) {
  const Bytes cases[] = {Filled(10, '.', {'S', '.', 'P', '.', 'R'}),
                         Filled(20, '.', {'P', '.', '.', 'P', '.', '.', 'R'})};
  for (const Bytes& bytes : cases) {
    const Outcome outcome = Run({dir.Write("short", bytes)});
    EXPECT_EQ(outcome.out, "Error: 100\r\n");
    EXPECT_EQ(outcome.status, 1);
  }
}

TEST_F(Program, FilesOfFiveGibibytesKeepTheirTrueRunCount) {
  const struct {
    Bytes header;
    std::string out;
  } cases[] = {
      {testing::SingleFile(160, 100, 4, 16), Report("Single", 2684354560, 160, 100, 16)},
      {testing::PackedFile(160, 100, 4, 24), Report("Packed", 3579139412, 160, 100, 16)},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write("big", c.header);
    ASSERT_EQ(::truncate(path.c_str(), 5LL << 30), 0);  // sparse: the runs take no disk
    const Outcome outcome = Run({path});
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, 0);
  }
}

TEST_F(Program, OnlyTheFirstArgumentCounts) {
  const std::string path = dir.Write("first.spr", testing::SingleFile(160, 100, 4, 400));
  const Outcome outcome = Run({path, dir.Path("missing"), ""});
  EXPECT_EQ(outcome.out, Report("Single", 200, 160, 100, 16));
  EXPECT_EQ(outcome.status, 0);
}

TEST_F(Program, OpensTheFileOnceOnlyForReadingAndNeverChangesIt) {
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
}

TEST_F(Program, FailedWriteToStandardOutputEndsWithStatusOne) {
  const std::string path = dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400));
  int closed_pipe[2];
  ASSERT_EQ(pipe2(closed_pipe, O_CLOEXEC), 0);
  close(closed_pipe[0]);  // a reader that went away: no signal may end the run
  const struct {
    const char* name;
    int fd;
  } outputs[] = {{"full disk", open("/dev/full", O_WRONLY | O_CLOEXEC)}, {"closed pipe", closed_pipe[1]}};
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.name);
    ASSERT_GE(output.fd, 0);
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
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
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return;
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
  const std::string path = dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400));
  BlockedRun run(TAVIK_PROGRAM, {path});
  ASSERT_TRUE(WaitUntilBlocked(run.pid)) << "the program never blocked on its output";
  kill(run.pid, SIGINT);
  EXPECT_EQ(run.Written(), Report("Single", 200, 160, 100, 16));
  EXPECT_EQ(testing::ReadAll(run.err), "");
  EXPECT_EQ(testing::WaitForProgram(run.pid), 255);
}

TEST_F(Program, SecondUserBreakEndsAStuckFinalWrite) {
  const std::string path = dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400));
  BlockedRun run(TAVIK_PROGRAM, {path});
  ASSERT_TRUE(WaitUntilBlocked(run.pid));
  kill(run.pid, SIGINT);
  // The first break still owes the held output, so the run waits on.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(WaitUntilBlocked(run.pid));
  kill(run.pid, SIGINT);
  // Nobody ever reads standard output.
  EXPECT_EQ(WaitWithin(run.pid, std::chrono::seconds(2)), 255);
}

TEST_F(Program, UserBreakIgnoredByTheStarterIsKept) {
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
