// The core's one function, from what was read of a file to its result, as
// a table: every source (a file on disk, a pipe, a walk's entry, a URL, the
// library's bytes) hands it the same kind of reading, so these cases hold
// for all of them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/records.h"
#include "core/result.h"
#include "tests/support/fixtures.h"

namespace tavik {
namespace {

using testing::Bytes;

struct ReadingCase {
  const char* name;
  Bytes head;
  std::optional<std::int64_t> length;
  // The record the result makes, from "status" on.
  const char* record;
  unsigned unread = 0;
  bool unsettled = false;
  bool device = false;
  std::uint16_t length_failure = 0;
  std::uint16_t close_failure = 0;
  bool length_withheld = false;
};

std::vector<ReadingCase> ReadingCases() {
  const Bytes single = testing::SingleFile(160, 100, 4, 400);
  const Bytes packed = testing::PackedFile(320, 200, 8, 300);
  const Bytes single_head(single.begin(), single.begin() + 24);
  const Bytes packed_head(packed.begin(), packed.begin() + 24);
  const Bytes single_cut(single.begin(), single.begin() + 10);
  const Bytes packed_cut(packed.begin(), packed.begin() + 20);
  const Bytes text = testing::Text("not a picture at all\n");
  constexpr auto kSingleOk = R"("status":"ok","format":"SPR","runs":200,"width":160,"height":100,"colors":16)";
  constexpr auto kSingleNamed =
      R"("status":"error","format":"SPR","runs":null,"width":null,"height":null,"colors":null)";
  constexpr auto kSingleSilent =
      R"("status":"error","format":null,"runs":null,"width":null,"height":null,"colors":null)";
  const auto ok = [](const char* values, const char* rest) { return std::string(values) + rest; };
  std::vector<ReadingCase> cases = {
      {"a Single header", single_head, 400, nullptr},
      {"a Packed header", packed_head, 300, nullptr},
      {"every byte of the file", single, 400, nullptr},
      {"a Single header cut short", single_cut, 10, nullptr},
      {"a Packed header cut short", packed_cut, 20, nullptr},
      {"a header of a file that never held still", single_head, 400, nullptr},
      {"no tag, of a file that never held still", text, 21, nullptr},
      {"a header cut short, of a file that never held still", single_cut, 10, nullptr},
      {"no tag", text, 21, nullptr},
      {"no byte", {}, 0, nullptr},
      {"no byte, and no length", {}, std::nullopt, nullptr},
      {"no tag, from a device", text, std::nullopt, nullptr},
      {"the count cut short", single_head, std::nullopt, nullptr},
      {"the close failed", single_head, 400, nullptr},
      {"the count cut short and the close failed", single_head, std::nullopt, nullptr},
      {"a header cut short and the close failed", single_cut, 10, nullptr},
      {"a Single header whose read failed", single_head, 400, nullptr},
      {"a Packed header, the Single read failed", packed_head, 300, nullptr},
      {"a Packed header whose read failed", packed_head, 300, nullptr},
      {"no length given", single_head, std::nullopt, nullptr},
      {"no byte and no length given", {}, std::nullopt, nullptr},
      {"a header cut short and no length given", single_cut, std::nullopt, nullptr},
  };
  const std::string records[] = {
      ok(kSingleOk, R"(,"error":null,"size":400,"reason":null)"),
      R"("status":"ok","format":"PPR","runs":200,"width":320,"height":200,"colors":256,"error":null,"size":300,"reason":null)",
      ok(kSingleOk, R"(,"error":null,"size":400,"reason":null)"),
      ok(kSingleSilent, R"(,"error":100,"size":10,"reason":null)"),
      R"("status":"error","format":null,"runs":null,"width":null,"height":null,"colors":null,"error":100,"size":20,"reason":null)",
      ok(kSingleSilent, R"(,"error":102,"size":400,"reason":null)"),
      R"("status":"invalid","format":null,"runs":null,"width":null,"height":null,"colors":null,"error":null,"size":null,"reason":"no-tag")",
      ok(kSingleSilent, R"(,"error":102,"size":10,"reason":null)"),
      R"("status":"invalid","format":null,"runs":null,"width":null,"height":null,"colors":null,"error":null,"size":21,"reason":"no-tag")",
      R"("status":"invalid","format":null,"runs":null,"width":null,"height":null,"colors":null,"error":null,"size":0,"reason":"empty")",
      R"("status":"invalid","format":null,"runs":null,"width":null,"height":null,"colors":null,"error":null,"size":null,"reason":"no-tag")",
      R"("status":"invalid","format":null,"runs":null,"width":null,"height":null,"colors":null,"error":null,"size":null,"reason":"not-a-file")",
      ok(kSingleNamed, R"(,"error":5,"size":null,"reason":null)"),
      R"("status":"error","format":"SPR","runs":200,"width":160,"height":100,"colors":16,"error":9,"size":400,"reason":null)",
      ok(kSingleNamed, R"(,"error":9,"size":null,"reason":null)"),
      ok(kSingleSilent, R"(,"error":9,"size":10,"reason":null)"),
      R"("status":"invalid","format":null,"runs":null,"width":null,"height":null,"colors":null,"error":null,"size":400,"reason":"no-tag")",
      R"("status":"ok","format":"PPR","runs":200,"width":320,"height":200,"colors":256,"error":null,"size":300,"reason":null)",
      R"("status":"invalid","format":null,"runs":null,"width":null,"height":null,"colors":null,"error":null,"size":300,"reason":"no-tag")",
      R"("status":"ok","format":"SPR","runs":null,"width":160,"height":100,"colors":16,"error":null,"size":null,"reason":null)",
      R"("status":"invalid","format":null,"runs":null,"width":null,"height":null,"colors":null,"error":null,"size":null,"reason":"empty")",
      ok(kSingleSilent, R"(,"error":100,"size":null,"reason":null)"),
  };
  static std::vector<std::string> kept;
  kept.assign(std::begin(records), std::end(records));
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i].record = kept.at(i).c_str();
  const auto with = [&](const char* name) -> ReadingCase& {
    for (ReadingCase& c : cases) {
      if (std::string(c.name) == name) return c;
    }
    throw std::logic_error(name);
  };
  with("a header of a file that never held still").unsettled = true;
  with("no tag, of a file that never held still").unsettled = true;
  with("a header cut short, of a file that never held still").unsettled = true;
  with("no tag, from a device").device = true;
  with("the count cut short").length_failure = 5;
  with("the close failed").close_failure = 9;
  with("the count cut short and the close failed").length_failure = 5;
  with("the count cut short and the close failed").close_failure = 9;
  with("a header cut short and the close failed").close_failure = 9;
  with("a Single header whose read failed").unread = formats::KindBit(formats::KindSingle);
  with("a Packed header, the Single read failed").unread = formats::KindBit(formats::KindSingle);
  with("a Packed header whose read failed").unread = formats::KindBit(formats::KindPacked);
  with("no length given").length_withheld = true;
  with("no byte and no length given").length_withheld = true;
  with("a header cut short and no length given").length_withheld = true;
  return cases;
}

TEST(Core, WhatWasReadGivesTheResult) {
  for (const ReadingCase& c : ReadingCases()) {
    SCOPED_TRACE(c.name);
    core::Reading reading;
    reading.head = c.head;
    reading.length = c.length;
    reading.unread = c.unread;
    reading.unsettled = c.unsettled;
    reading.device = c.device;
    reading.length_failure = c.length_failure;
    reading.close_failure = c.close_failure;
    reading.length_withheld = c.length_withheld;
    EXPECT_EQ(core::JsonRecord("f", core::Examine(reading)), std::string(R"({"name":"f",)") + c.record + "}");
  }
}

// Read in one piece (a URL's answer), a file gives what the same bytes on
// disk give.
TEST(Core, BytesReadInOnePieceAreReadAsAFileIs) {
  for (const ReadingCase& c : ReadingCases()) {
    if (c.unread != 0 || c.unsettled || c.device || c.length_failure != 0 || c.close_failure != 0 ||
        c.length_withheld || !c.length) {
      continue;
    }
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::JsonRecord("f", core::ExamineHead(c.head, *c.length)),
              std::string(R"({"name":"f",)") + c.record + "}");
  }
}

TEST(Core, EachFieldIsShownExactlyWhereItsLineIs) {
  const Bytes single = testing::SingleFile(160, 100, 4, 400);
  core::FileResult result = core::ExamineHead(single, 400);
  core::ShownFields shown = core::Shown(result);
  EXPECT_EQ(shown.format, "SPR");
  EXPECT_EQ(shown.runs, 200);
  EXPECT_EQ(shown.colors, 16);
  EXPECT_FALSE(shown.error);
  EXPECT_FALSE(shown.reason);
  // The values are shown together or not at all, whatever the result holds.
  result.values_shown = false;
  shown = core::Shown(result);
  EXPECT_FALSE(shown.runs || shown.width || shown.height || shown.colors);
  EXPECT_EQ(shown.format, "SPR");
  result = core::Refused(core::Outcome::Missing, core::FailureReason::NotFound);
  shown = core::Shown(result);
  EXPECT_EQ(shown.status, "missing");
  EXPECT_EQ(shown.reason, "not-found");
  EXPECT_FALSE(shown.format || shown.size);
}

}  // namespace
}  // namespace tavik
