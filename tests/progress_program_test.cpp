// The progress line as a person at a terminal sees it: the program run with
// standard error on a pseudo-terminal and its records going to a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/program.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;

TEST_F(Program, LongRunShowsItsProgressOnATerminalAndEndsInASummary) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) GTEST_SKIP() << "no pseudo-terminals here";
  const int shown = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(shown, 0);
  // Bytes as written: no line ends turned into others on the way.
  termios raw{};
  ASSERT_EQ(tcgetattr(shown, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(shown, TCSANOW, &raw), 0);

  const std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
  const std::string list = dir.Path("list");
  ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
  // Names a few at a time, the run lasting past the first second.
  std::thread feeder([&] {
    const int fd = open(list.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string name = single + '\0';
    const std::string missing = dir.Path("missing") + '\0';
    for (const auto& batch : {name + name, name + missing}) {
      ASSERT_EQ(write(fd, batch.data(), batch.size()), static_cast<ssize_t>(batch.size()));
      std::this_thread::sleep_for(1200ms);
    }
    close(fd);
  });
  const int records = open(dir.Path("records").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(records, 0);
  const pid_t run = testing::StartProgram(ProgramUnderTest(), {"--jsonl", "--from0", list}, records, shown);
  close(records);
  feeder.join();
  EXPECT_EQ(testing::WaitForProgram(run), 1);
  close(shown);
  std::string seen;
  char buffer[4096];
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
    seen.append(buffer, static_cast<std::size_t>(got));
  close(terminal);

  // A line rewritten in place, then erased, then the summary.
  const std::string summary = "tavik: 4 files: 3 ok, 1 not ok (missing 1, invalid 0, error 0)\r\n";
  ASSERT_GE(seen.size(), summary.size());
  EXPECT_EQ(seen.substr(seen.size() - summary.size()), summary) << seen;
  EXPECT_EQ(seen.rfind("\rtavik: 3 files: 3 ok, 0 not ok, ", 0), 0U) << seen;
  EXPECT_NE(seen.find(" files/s, 0:01"), std::string::npos) << seen;
  const std::string before = seen.substr(0, seen.size() - summary.size());
  const std::size_t erased = before.rfind('\r', before.size() - 2);
  EXPECT_EQ(before.substr(erased + 1, before.size() - erased - 2).find_first_not_of(' '), std::string::npos) << seen;
  EXPECT_EQ(before.back(), '\r');
  // The records hold records only.
  const int written = open(dir.Path("records").c_str(), O_RDONLY | O_CLOEXEC);
  const std::string out = testing::ReadAll(written);
  close(written);
  EXPECT_EQ(out.find("files:"), std::string::npos) << out;
  EXPECT_EQ(out.find("\r{"), std::string::npos) << out;
}

}  // namespace
}  // namespace tavik
