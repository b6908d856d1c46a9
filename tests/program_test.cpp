// The built program's behaviour on every platform: one table of cases each,
// with the inputs only one platform has added by that platform's file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program.h"
#include "tests/support/fixtures.h"
#include "tests/support/platform.h"
#include "tests/support/run_program.h"

namespace tavik {
namespace {

using testing::Bytes;
using testing::Filled;
using testing::Outcome;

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
              "Tavik --jsonl <Input_File>...\r\n"
              "Tavik --csv <Input_File>...\r\n"
              "Tavik --each|--jsonl|--csv --from|--from0 <List_File>\r\n"
              "Tavik --help|--version\r\n"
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

std::function<std::string(const testing::TempDir&)> FileOf(const Bytes& bytes) {
  return [bytes](const testing::TempDir& dir) { return dir.Write("file", bytes); };
}

TEST_F(Program, RefusesWithOneLineAndStatusOne) {
  std::vector<Refusal> cases = {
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
