#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/tavik.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"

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

TEST_F(Driver, EachStageOpensAfreshAndReadsOnlyTheHeader) {
  EXPECT_EQ(Run({single.c_str()}), 0);
  EXPECT_EQ(host.Output(), kSingleReport);
  EXPECT_EQ(host.opened, std::vector<std::string>(3, single));
  EXPECT_EQ(host.Count(Call::Close), 3);
  EXPECT_EQ(host.bytes_read, 16 + 16);

  testing::FakeHost packed_host;
  EXPECT_EQ(Run({packed.c_str()}), 0);
  EXPECT_EQ(packed_host.Count(Call::Open), 4);
  EXPECT_EQ(packed_host.Count(Call::Close), 4);
  EXPECT_EQ(packed_host.bytes_read, 16 + 24 + 24);

  // The runs are never read, however many there are.
  const std::string sparse = dir.Write("sparse.spr", testing::SingleFile(160, 100, 4, 16));
  ASSERT_EQ(::truncate(sparse.c_str(), 5LL << 30), 0);
  testing::FakeHost sparse_host;
  EXPECT_EQ(Run({sparse.c_str()}), 0);
  EXPECT_EQ(sparse_host.bytes_read, 16 + 16);
}

TEST_F(Driver, ReopenThatFailsShowsOnlyNotOpen) {
  // Opens: the existence check, the probe's attempts, then the report.
  const struct {
    const char* name;
    std::string* path;
    int report_open;
  } cases[] = {{"single", &single, 3}, {"packed", &packed, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost local;
    local.Fail(Call::Open, c.report_open, EACCES);
    EXPECT_EQ(Run({c.path->c_str()}), 1);
    EXPECT_EQ(local.Output(), "Error: 103\r\n");
  }
}

TEST_F(Driver, CloseThatFailsFollowsTheFiveLines) {
  host.Fail(Call::Close, 3, EIO);
  EXPECT_EQ(Run({single.c_str()}), 1);
  EXPECT_EQ(host.Output(), std::string(kSingleReport) + "Error: 5\r\n");
}

TEST_F(Driver, ReadThatFailsInTheReportSilencesEveryLine) {
  host.Fail(Call::Read, 2, EIO);
  EXPECT_EQ(Run({single.c_str()}), 1);
  EXPECT_EQ(host.Output(), "Error: 5\r\n");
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

TEST_F(Driver, FormatFollowsTheTagReadNotTheKindProbed) {
  // As if the file had been replaced by a Packed one after the probe.
  const int status = testing::RunToExit([&] { return driver::ReportFileInfo(packed.c_str(), formats::KindSingle); });
  EXPECT_EQ(status, 0);
  // Values decoded at the Single offsets of a Packed header; runs by the
  // Packed rule.
  EXPECT_EQ(host.Output(),
            "Packed Pixel Run Format\r\n"
            "Run Count = 200\r\n"
            "Width     = 21230\r\n"
            "Height    = 60992\r\n"
            "Colors    = 0\r\n");
}

}  // namespace
}  // namespace tavik
