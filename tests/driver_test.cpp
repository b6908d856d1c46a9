#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/tavik.h"
#include "fileio/console.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/platform.h"

namespace tavik {
namespace {

using Call = testing::FakeHost::Call;

// The driver run in-process behind the host seam, for failures the operating
// system will not produce on demand.
class Driver : public ::testing::Test {
 protected:
  static int Run(std::vector<const char*> words) {
    return testing::RunToExit([&] { return driver::RunTavik(words); });
  }

  testing::TempDir dir;
  std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
  std::string packed = dir.Write("packed.ppr", testing::PackedFile(320, 200, 8, 300));
  testing::FakeHost host;
};

const char kSingleReport[] =
    "Single Pixel Run Format\r\n"
    "Run Count = 200\r\n"
    "Width     = 160\r\n"
    "Height    = 100\r\n"
    "Colors    = 16\r\n";

TEST_F(Driver, OneOpenServesEveryStageAndOnlyTheHeaderIsRead) {
  EXPECT_EQ(Run({single.c_str()}), 0);
  EXPECT_EQ(host.Output(), kSingleReport);
  EXPECT_EQ(host.opened, std::vector<std::string>{single});
  EXPECT_EQ(host.Count(Call::Close), 1);
  EXPECT_EQ(host.bytes_read, 16);

  testing::FakeHost packed_host;
  EXPECT_EQ(Run({packed.c_str()}), 0);
  EXPECT_EQ(packed_host.Count(Call::Open), 1);
  EXPECT_EQ(packed_host.Count(Call::Close), 1);
  EXPECT_EQ(packed_host.bytes_read, 24);

  // The runs are never read, however many there are.
  const std::string sparse = dir.Write("sparse.spr", testing::SingleFile(160, 100, 4, 16));
  testing::GrowSparse(sparse, 5LL << 30);
  testing::FakeHost sparse_host;
  EXPECT_EQ(Run({sparse.c_str()}), 0);
  EXPECT_EQ(sparse_host.bytes_read, 16);
}

TEST_F(Driver, LaterStagesNeverOpenAgain) {
  // Were any stage to open the name again, these opens would fail it.
  for (int nth = 2; nth <= 4; ++nth) host.Fail(Call::Open, nth, EACCES);
  EXPECT_EQ(Run({single.c_str()}), 0);
  EXPECT_EQ(host.Output(), kSingleReport);
}

TEST_F(Driver, AnswerIsAboutTheFileFirstOpened) {
  const std::string text = dir.Write("text", testing::Text("not a picture at all\n"));
  const auto rewrite = [&] { dir.Write("single.spr", testing::PackedFile(1, 2, 3, 400)); };
  const struct {
    const char* name;
    std::function<void()> after_open;
    std::function<void()> after_read;
  } cases[] = {
      {"renamed over", [&] { testing::ReplaceByRename(text, single); }, nullptr},
      {"deleted", [&] { std::filesystem::remove(testing::PathOf(single)); }, nullptr},
      // In place, once the probe has read the header.
      {"rewritten", nullptr, rewrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
    testing::FakeHost local;
    local.after_open = c.after_open;
    local.after_read = c.after_read;
    EXPECT_EQ(Run({single.c_str()}), 0);
    EXPECT_EQ(local.Output(), kSingleReport);
  }
}

TEST_F(Driver, CloseThatFailsFollowsTheFiveLines) {
  host.Fail(Call::Close, 1, EIO);
  EXPECT_EQ(Run({single.c_str()}), 1);
  EXPECT_EQ(host.Output(), std::string(kSingleReport) + "Error: 5\r\n");
}

TEST_F(Driver, ReadThatFailsWhileCountingAPipeSilencesTheLinesAfterIt) {
  const testing::Bytes bytes = testing::SingleFile(160, 100, 4, 400);
  const testing::PipeInput pipe(std::string(bytes.begin(), bytes.end()));
  // Read 1 takes the header; read 2 is the first of the count.
  host.Fail(Call::Read, 2, EIO);
  EXPECT_EQ(Run({pipe.Name().c_str()}), 1);
  EXPECT_EQ(host.Output(), "Single Pixel Run Format\r\nError: 5\r\n");
}

TEST_F(Driver, FailedWriteOnStandardOutputIsNeverSuccess) {
  // Held output that cannot be written at the end.
  host.Fail(Call::Write, 1, ENOSPC);
  EXPECT_EQ(Run({single.c_str()}), 1);
  EXPECT_EQ(host.Output(), "");

  // On a terminal the first line is lost, the rest silenced, and the code
  // reaches the error line.
  testing::FakeHost terminal;
  terminal.terminal = true;
  terminal.Fail(Call::Write, 1, EIO);
  EXPECT_EQ(Run({single.c_str()}), 1);
  EXPECT_EQ(terminal.Output(), "Error: 5\r\n");
}

TEST_F(Driver, ReportTrustsOnlyTheTagOfTheKindProbed) {
  const struct {
    const char* name;
    std::string path;
    const char* out;
  } cases[] = {
      // As if the file had been rewritten in place after the probe: no
      // values read at the Single offsets of a Packed header.
      {"other kind's tag", packed, "Not a valid Pelorin SPR/PPR file.\r\n"},
      // Nothing could be read, so the failure is what the run reports.
      {"does not open", dir.Path("missing"), "Error: 103\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost local;
    const int status = testing::RunToExit([&] { return driver::ReportFileInfo(c.path.c_str(), formats::KindSingle); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(local.Output(), c.out);
  }
}

TEST_F(Driver, EachFileIsARunOfItsOwn) {
  // A close that fails on the first file shows only in its own error line;
  // the next file opens afresh and reports in full.
  host.Fail(Call::Close, 1, EIO);
  EXPECT_EQ(Run({"--each", single.c_str(), single.c_str()}), 1);
  std::string expected;
  for (const char* line :
       {"Single Pixel Run Format", "Run Count = 200", "Width     = 160", "Height    = 100", "Colors    = 16"}) {
    expected += single + ": " + line + "\r\n";
  }
  EXPECT_EQ(host.Output(), expected + single + ": Error: 5\r\n" + expected);
  EXPECT_EQ(host.Count(Call::Open), 2);
}

TEST_F(Driver, EachStopsTouchingFilesOnceOutputFails) {
  host.terminal = true;
  host.Fail(Call::Write, 1, EPIPE);
  EXPECT_EQ(Run({"--each", single.c_str(), packed.c_str(), single.c_str()}), 1);
  EXPECT_EQ(host.opened, std::vector<std::string>{single});
}

// A break must end the process, so each case runs in a child of its own.
TEST_F(Driver, BreakDuringTheProbesLastReadEndsWith255AndPrintsNothing) {
  const struct {
    std::string* path;
    int last_read;
  } cases[] = {{&single, 1}, {&packed, 2}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          testing::FakeHost local;
          fileio::WatchForUserBreak();
          local.BreakDuringRead(c.last_read);
          try {
            fileio::Terminate(driver::RunTavik(std::vector<const char*>{c.path->c_str()}));
          } catch (const testing::ExitRequest& exit) {
            std::_Exit(local.Output().empty() && local.Count(Call::Read) == c.last_read ? exit.status : 99);
          }
        },
        ::testing::ExitedWithCode(255), "")
        << *c.path;
  }
}

}  // namespace
}  // namespace tavik
