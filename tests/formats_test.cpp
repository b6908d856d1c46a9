/*
 * Checks how a picture file is recognised and how its header turns into numbers. The probe tests
 * run ProbeFileKind over real temporary files, first with shared header cases, then with a fake
 * host that counts system calls or makes chosen ones fail. The decoding tests need no file: they
 * hand bytes, depths and lengths straight to the format functions. The status is shared between
 * calls, so probe tests read it back afterwards to show that a failed attempt leaves nothing
 * behind.
 */
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileio/data_file.h"
#include "fileio/status.h"
#include "formats/probe.h"
#include "formats/run_header.h"
#include "tests/header_cases.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"

namespace tavik {
namespace {

using formats::FileKind;
using formats::KindNone;
using formats::KindPacked;
using formats::KindSingle;
using testing::Bytes;
using testing::Filled;

class Probe : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Probe, FindsTheKindAndLeavesNoStatus) {
  const testing::TempDir dir;
  const std::string path = dir.Write("file", GetParam().bytes);
  // Clears whatever an earlier test recorded, so a nonzero status at the end must come from this
  // case.
  fileio::RecordStatus(0);
  fileio::Input input(testing::Sys(), path.c_str());
  EXPECT_EQ(formats::ProbeFileKind(input), GetParam().kind);
  EXPECT_EQ(fileio::TakeStatus(), 0);
}

// GoogleTest builds each test's name from the case's name, which must therefore be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, Probe, ::testing::ValuesIn(HeaderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The probe's two attempts are two stages of one run: they share one open
// file and one read of the longer header, each starting at its first byte,
// and leave the file open for the report.
TEST(ProbeAttempts, ShareOneOpenAndOneRead) {
  const testing::TempDir dir;
  // Both files are longer than 24 bytes, so a count of 24 shows that the read stops at the longer
  // header, whichever kind matches.
  const std::string single = dir.Write("single", Filled(400, '.', {'S', '.', 'P', '.', 'R'}));
  const std::string packed = dir.Write("packed", Filled(300, '.', {'P', '.', '.', 'P', '.', '.', 'R'}));
  const struct {
    const std::string& path;
    FileKind kind;
    std::int64_t bytes_read;
  } cases[] = {{single, KindSingle, 24}, {packed, KindPacked, 24}};
  for (const auto& c : cases) {
    testing::FakeHost host;
    fileio::Input input(testing::Sys(), c.path.c_str());
    EXPECT_EQ(formats::ProbeFileKind(input), c.kind);
    EXPECT_EQ(host.Count(testing::FakeHost::Call::Open), 1);
    EXPECT_EQ(host.bytes_read, c.bytes_read);
    EXPECT_EQ(host.Count(testing::FakeHost::Call::Read), 1);
    EXPECT_EQ(host.Count(testing::FakeHost::Call::Close), 0);
    input.Close();
    EXPECT_EQ(host.Count(testing::FakeHost::Call::Close), 1);
  }
}

TEST(ProbeAttempts, AnAttemptWhoseOpenOrReadFailsNeverMatches) {
  const testing::TempDir dir;
  const std::string single = dir.Write("single", Filled(16, '.', {'S', '.', 'P', '.', 'R'}));
  const std::string packed = dir.Write("packed", Filled(24, '.', {'P', '.', '.', 'P', '.', '.', 'R'}));
  // `failing` lists which calls of that type fail, counted from 1. Listing 1 and 2 makes a retry
  // fail too.
  const struct {
    const char* name;
    const std::string& path;
    testing::FakeHost::Call call;
    std::vector<int> failing;
  } cases[] = {
      {"open", single, testing::FakeHost::Call::Open, {1}},
      // Nothing arrived, so nothing can match: each attempt reads afresh
      // when the other's read failed.
      {"every read", single, testing::FakeHost::Call::Read, {1, 2}},
      {"every read of a Packed file", packed, testing::FakeHost::Call::Read, {1, 2}},
      // The read worked, but the state taken after it could not be.
      {"status after the read", packed, testing::FakeHost::Call::Status, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before `input`, so it is destroyed after it and each case starts with its own
    // counts.
    testing::FakeHost host;
    for (const int nth : c.failing) host.Fail(c.call, nth, EIO);
    fileio::Input input(testing::Sys(), c.path.c_str());
    EXPECT_EQ(formats::ProbeFileKind(input), KindNone);
    EXPECT_EQ(fileio::TakeStatus(), 0);
  }
}

TEST(Decoding, WholeHeadersGiveTheirValuesAndLengthsTheirRuns) {
  for (const HeaderCase& c : HeaderCases()) {
    // Cases without expected values serve only the probe test.
    if (!c.values) continue;
    SCOPED_TRACE(c.name);
    const formats::HeaderValues got = formats::DecodeHeader(formats::LayoutOf(c.kind), c.bytes);
    EXPECT_EQ(got.width, c.values->width);
    EXPECT_EQ(got.height, c.values->height);
    EXPECT_EQ(got.colors, c.values->colors);
    EXPECT_EQ(formats::RunCount(c.kind, static_cast<std::int64_t>(c.bytes.size())), c.values->runs);
  }
}

TEST(Decoding, HeaderCutShortReadsItsMissingBytesAsZero) {
  // Each field's bytes lie two apart, high byte first: 1 and 64 at offsets 6 and 8 give 1 * 256 +
  // 64 = 320. Height and depth lie past the cut, so height is 0 and colors is 2^0 = 1.
  const Bytes cut = Filled(10, 0, {'S', 0, 'P', 0, 'R', 0, 1, 0, 64, 0});
  const formats::HeaderValues got = formats::DecodeHeader(formats::SingleLayout, cut);
  EXPECT_EQ(got.width, 320);
  EXPECT_EQ(got.height, 0);
  EXPECT_EQ(got.colors, 1);
}

// 2^15 = 32768 still fits, while 2^16 = 65536 keeps only zero bits. Depths of 32 and more must
// also give 0, though shifting a 32-bit value that far is undefined in C++.
TEST(Decoding, ColorsAreTwoToTheDepthKeptTo16Bits) {
  const struct {
    std::uint8_t depth;
    std::uint16_t colors;
  } cases[] = {{0, 1}, {1, 2}, {4, 16}, {8, 256}, {15, 32768}, {16, 0}, {31, 0}, {32, 0}, {36, 0}, {255, 0}};
  for (const auto& c : cases) EXPECT_EQ(formats::ColorsForDepth(c.depth), c.colors) << int{c.depth};
}

// A Single run takes 2 bytes and a Packed record 3 bytes for two runs, counted over the whole
// length, header included: 26 / 3 = 8 records, so 16 runs. The 5 GiB lengths give counts beyond a
// signed 32-bit integer.
TEST(Decoding, RunCountDropsIncompleteRecords) {
  const struct {
    FileKind kind;
    std::int64_t length;
    std::int64_t runs;
  } cases[] = {
      {KindSingle, 16, 8},
      {KindSingle, 17, 8},
      {KindSingle, 400, 200},
      {KindSingle, 0, 0},
      {KindPacked, 2, 0},
      {KindPacked, 24, 16},
      {KindPacked, 25, 16},
      {KindPacked, 26, 16},
      {KindPacked, 27, 18},
      {KindSingle, 5LL << 30, 5LL << 29},
      {KindPacked, 5LL << 30, 3579139412},
  };
  for (const auto& c : cases) EXPECT_EQ(formats::RunCount(c.kind, c.length), c.runs) << c.length;
}

// Packed keeps its letters at offsets 0, 3 and 6, Single at 0, 2 and 4. Six bytes lack the final
// R, so the tag cannot match.
TEST(Decoding, TagIsReadAtTheLayoutsOffsets) {
  const Bytes packed = Filled(7, '.', {'P', '.', '.', 'P', '.', '.', 'R'});
  EXPECT_TRUE(formats::HasTag(formats::PackedLayout, packed));
  EXPECT_FALSE(formats::HasTag(formats::SingleLayout, packed));
  EXPECT_FALSE(formats::HasTag(formats::PackedLayout, std::span(packed).first(6)));
}

}  // namespace
}  // namespace tavik
