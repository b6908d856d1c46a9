// The built program's behaviour on every platform: one table of cases each,
// with the inputs only one platform has added by that platform's file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/header_cases.h"
#include "tests/program.h"
#include "tests/support/fixtures.h"
#include "tests/support/platform.h"
#include "tests/support/run_program.h"

namespace tavik {
namespace {

using testing::Bytes;
using testing::Outcome;

constexpr char kUsage[] =
    "Tavik V1.0\r\n"
    "Copyright (C) 2026 the Tavik authors.\r\n"
    "\r\n"
    "Purpose: Displays information from Pelorin Spr/Ppr files.\r\n"
    "\r\n"
    "Tavik <Input_File>\r\n"
    "Tavik --each [<Options>] [--] <Input_File>...\r\n"
    "Tavik --jsonl [<Options>] [--] <Input_File>...\r\n"
    "Tavik --csv [<Options>] [--] <Input_File>...\r\n"
    "Tavik --each|--jsonl|--csv [<Options>] --from|--from0 <List_File>\r\n"
    "Tavik --help|--version\r\n"
    "\r\n"
    "Options: [--jobs <N>] [--recursive [--follow] [--one-file-system]]\r\n"
    "         [--no-sign-request] [--ca-bundle <File>]\r\n"
    "         [--timeout <Seconds>]\r\n"
    "\r\n";

TEST_F(Program, NoFileNamedShowsUsage) {
  const Outcome outcome = Run({});
  EXPECT_EQ(outcome.out, kUsage);
  EXPECT_EQ(outcome.status, 1);
}

// A form for many files keeps standard output for lines or records: its
// misuse is said on standard error.
TEST_F(Program, FormWithoutNamesShowsUsageOnStandardError) {
  const Outcome outcome = testing::RunProgram(ProgramUnderTest(), {"--jsonl"});
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, kUsage);
  EXPECT_EQ(outcome.status, 2);
}

// A mistyped option is said on standard error: taken for a name, it would be
// reported missing while the folder meant to be walked went unwalked.
TEST_F(Program, MistypedOptionIsSaidNotTakenForAName) {
  dir.Write("walked.spr", testing::SingleFile(160, 100, 4, 400));
  const Outcome outcome = testing::RunProgram(ProgramUnderTest(), {"--jsonl", "--recursve", dir.Path("")});
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "tavik: --recursve: no such option; did you mean --recursive?\r\n");
  EXPECT_EQ(outcome.status, 2);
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

TEST_F(Program, RefusesWithOneLineAndStatusOne) {
  std::vector<Refusal> cases = {
      {"missing", [](const auto& d) { return d.Path("missing.spr"); }, kMissing},
      {"missing folder", [](const auto& d) { return d.Path("no/such/dir/file.spr"); }, kMissing},
      {"directory", [](const auto& d) { return d.Path(""); }, kMissing},
      {"empty name", [](const auto&) { return std::string(); }, kMissing},
  };
  for (Refusal& refusal : PlatformRefusals()) cases.push_back(std::move(refusal));
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir local;
    const Outcome outcome = Run({c.make(local)});
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, 1);
  }
}

// The probe's and the decoders' cases, as the program reports them: a file
// of no kind is refused, a whole header gives its report, and a header cut
// short ends in the short read's error.
TEST_F(Program, ReportsWhatEachHeaderSays) {
  for (const HeaderCase& c : HeaderCases()) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run({dir.Write("file", c.bytes)});
    if (c.kind == formats::KindNone) {
      EXPECT_EQ(outcome.out, kInvalid);
      EXPECT_EQ(outcome.status, 1);
    } else if (c.values) {
      const char* const format = c.kind == formats::KindSingle ? "Single" : "Packed";
      EXPECT_EQ(outcome.out, Report(format, c.values->runs, c.values->width, c.values->height, c.values->colors));
      EXPECT_EQ(outcome.status, 0);
    } else {
      EXPECT_EQ(outcome.out, "Error: 100\r\n");
      EXPECT_EQ(outcome.status, 1);
    }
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
    testing::GrowSparse(path, 5LL << 30);  // the runs take no disk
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

}  // namespace
}  // namespace tavik
