/*
 * Checks how a picture's kind is recognised from its first bytes and how its header and length
 * turn into numbers. The table from HeaderCases drives two tests: one probes each case's bytes for
 * a kind, the other decodes the cases that carry values, using the layout of the expected kind, so
 * a wrong probe cannot disturb the decoding results. The other tests use small literal buffers and
 * tables for probing order, tags, short input and arithmetic limits.
 */
#include <cstring>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/run_header.h"
#include "tests/header_cases.h"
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

TEST_P(Probe, FindsTheKind) { EXPECT_EQ(formats::ProbeKind(GetParam().bytes), GetParam().kind); }

// GoogleTest builds test names from the case names, so these must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, Probe, ::testing::ValuesIn(HeaderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The probe asks for each kind's header in order and for nothing after the
// kind found; a kind whose header could not be had never matches.
TEST(ProbeOrder, AsksEachKindInTurnUntilOneMatches) {
  // The reader below takes the first header_size bytes, so both buffers must be at least as long
  // as the larger header.
  const Bytes single = Filled(24, '.', {'S', '.', 'P', '.', 'R'});
  const Bytes packed = Filled(24, '.', {'P', '.', '.', 'P', '.', '.', 'R'});
  const struct {
    const char* name;
    const Bytes& bytes;
    // The kinds whose header cannot be had.
    unsigned unread;
    FileKind kind;
    std::vector<FileKind> asked;
  } cases[] = {
      {"Single first", single, 0, KindSingle, {KindSingle}},
      {"Packed second", packed, 0, KindPacked, {KindSingle, KindPacked}},
      {"Single unread", single, formats::KindBit(KindSingle), KindNone, {KindSingle, KindPacked}},
      {"Single unread, a Packed file", packed, formats::KindBit(KindSingle), KindPacked, {KindSingle, KindPacked}},
      {"Packed unread", packed, formats::KindBit(KindPacked), KindNone, {KindSingle, KindPacked}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FileKind> asked;
    // The qualifier is needed, as plain Probe names the fixture above.
    const FileKind kind = formats::Probe([&](const formats::RunHeaderLayout& layout) {
      // Recorded before the unread check, so a kind whose header is refused still counts as asked.
      asked.push_back(layout.kind);
      using Head = std::optional<std::span<const std::uint8_t>>;
      if ((c.unread & formats::KindBit(layout.kind)) != 0) return Head();
      return Head(std::span(c.bytes).first(layout.header_size));
    });
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(Layouts, TagsReadBackAsTheirKinds) {
  EXPECT_EQ(formats::KindOfTag("SPR"), KindSingle);
  EXPECT_EQ(formats::KindOfTag("PPR"), KindPacked);
  EXPECT_EQ(formats::KindOfTag("spr"), KindNone);
  EXPECT_EQ(formats::KindOfTag(""), KindNone);
  // The records hand the tag to C callers as a string.
  EXPECT_EQ(std::strlen(formats::SingleLayout.tag.data()), 3U);
  EXPECT_EQ(std::strlen(formats::PackedLayout.tag.data()), 3U);
}

TEST(Decoding, WholeHeadersGiveTheirValuesAndLengthsTheirRuns) {
  for (const HeaderCase& c : HeaderCases()) {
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
  // Width comes from bytes 6 and 8, high byte first: 1 * 256 + 64 = 320. The input ends before the
  // height and depth, so these read as 0, and depth 0 gives one color.
  const Bytes cut = Filled(10, 0, {'S', 0, 'P', 0, 'R', 0, 1, 0, 64, 0});
  const formats::HeaderValues got = formats::DecodeHeader(formats::SingleLayout, cut);
  EXPECT_EQ(got.width, 320);
  EXPECT_EQ(got.height, 0);
  EXPECT_EQ(got.colors, 1);
}

// Depth 16 gives 65536, whose low 16 bits are 0. Depths from 32 up exceed a 32-bit shift; a count
// wrapped at 32 would turn 36 into 4 and give 16.
TEST(Decoding, ColorsAreTwoToTheDepthKeptTo16Bits) {
  const struct {
    std::uint8_t depth;
    std::uint16_t colors;
  } cases[] = {{0, 1}, {1, 2}, {4, 16}, {8, 256}, {15, 32768}, {16, 0}, {31, 0}, {32, 0}, {36, 0}, {255, 0}};
  for (const auto& c : cases) EXPECT_EQ(formats::ColorsForDepth(c.depth), c.colors) << int{c.depth};
}

// Single takes two bytes a run; Packed takes three bytes for two runs. Dividing must come first:
// 26 bytes hold 8 whole records, so 16 runs, while 26 * 2 / 3 would give 17. The 5 GiB rows need
// 64-bit lengths.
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

TEST(Decoding, TagIsReadAtTheLayoutsOffsets) {
  const Bytes packed = Filled(7, '.', {'P', '.', '.', 'P', '.', '.', 'R'});
  EXPECT_TRUE(formats::HasTag(formats::PackedLayout, packed));
  EXPECT_FALSE(formats::HasTag(formats::SingleLayout, packed));
  // Six bytes end just before the R at offset 6, so the tag must fail to match.
  EXPECT_FALSE(formats::HasTag(formats::PackedLayout, std::span(packed).first(6)));
}

}  // namespace
}  // namespace tavik
