#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"

namespace tavik {
namespace {

using testing::Bytes;
using testing::Filled;
using testing::Outcome;

// The built program, run on files made here. Nothing may ever reach
// standard error.
class Program : public ::testing::Test {
 protected:
  static Outcome Run(const std::vector<std::string>& args) {
    Outcome outcome = testing::RunProgram(TAVIK_PROGRAM, args);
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

TEST_F(Program, NoArgumentShowsUsage) {
  const Outcome outcome = Run({});
  EXPECT_EQ(outcome.out,
            "Tavik V1.0\r\n"
            "Copyright (C) 2026 the Tavik authors.\r\n"
            "\r\n"
            "Purpose: Displays information from Pelorin Spr/Ppr files.\r\n"
            "\r\n"
            "Tavik <Input_File>\r\n"
            "\r\n");
  EXPECT_EQ(outcome.status, 1);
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

TEST_F(Program, OpensTheFileOnlyForReadingAndNeverChangesIt) {
  const struct {
    Bytes bytes;
    int opens;
  } cases[] = {{testing::SingleFile(160, 100, 4, 400), 3}, {testing::PackedFile(160, 100, 4, 300), 4}};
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

char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto after_name = line.rfind(')');
  return after_name == std::string::npos || after_name + 2 >= line.size() ? '?' : line[after_name + 2];
}

TEST_F(Program, UserBreakEndsWith255AndStillWritesWhatWasHeld) {
  const std::string path = dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400));
  int out[2];
  int err[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  // Fill the pipe so the program blocks writing out its held report.
  const int flags = fcntl(out[1], F_GETFL);
  fcntl(out[1], F_SETFL, flags | O_NONBLOCK);
  std::string filler;
  const std::string block(4096, '.');
  while (write(out[1], block.data(), block.size()) > 0) filler += block;
  fcntl(out[1], F_SETFL, flags);

  const pid_t pid = testing::StartProgram(TAVIK_PROGRAM, {path}, out[1], err[1]);
  close(out[1]);
  close(err[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ProcessState(pid) != 'S' && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(ProcessState(pid), 'S') << "the program never blocked on its output";
  kill(pid, SIGINT);

  const std::string all = testing::ReadAll(out[0]);
  close(out[0]);
  EXPECT_EQ(testing::ReadAll(err[0]), "");
  close(err[0]);
  EXPECT_EQ(testing::WaitForProgram(pid), 255);
  EXPECT_EQ(all.substr(filler.size()), Report("Single", 200, 160, 100, 16));
}

}  // namespace
}  // namespace tavik
