#pragma once
// Files' bytes and what each comes to: the kind the probe finds, and for a
// kind's whole header the values it holds and the runs its length gives.
// The unit tests give them to the probe and the decoders, the end-to-end
// tests to the program, which must report exactly that.
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "formats/run_header.h"
#include "tests/support/fixtures.h"

namespace tavik {

struct HeaderValuesCase {
  std::int64_t runs;
  std::uint16_t width;
  std::uint16_t height;
  std::uint16_t colors;
};

struct HeaderCase {
  const char* name;
  testing::Bytes bytes;
  formats::FileKind kind;
  // None where the file is of no kind, or where its header is cut short.
  std::optional<HeaderValuesCase> values;
};

// A failure names the case rather than dumping its bytes.
inline void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

// Filler 0x2E ('.') keeps the offsets that matter in view.
inline std::vector<HeaderCase> HeaderCases() {
  using formats::KindNone;
  using formats::KindPacked;
  using formats::KindSingle;
  using testing::Filled;
  return {
      {"SingleTagAt024", Filled(16, '.', {'S', '.', 'P', '.', 'R'}), KindSingle, {{8, 0x2E2E, 0x2E2E, 0}}},
      {"SingleAnyOddBytes", Filled(16, 0xFF, {'S', 'X', 'P', 'Y', 'R', 'Z'}), KindSingle, {{8, 0xFFFF, 0xFFFF, 0}}},
      {"SingleTenBytes", Filled(10, '.', {'S', '.', 'P', '.', 'R'}), KindSingle, std::nullopt},
      {"SingleFiveBytes", Filled(5, '.', {'S', '.', 'P', '.', 'R'}), KindSingle, std::nullopt},
      {"SingleEndsBeforeR", Filled(4, '.', {'S', '.', 'P', '.'}), KindNone, std::nullopt},
      {"ConsecutiveTag", testing::Text("SPRSPR.........."), KindNone, std::nullopt},
      {"LowerCaseSingle", Filled(16, '.', {'s', '.', 'p', '.', 'r'}), KindNone, std::nullopt},
      {"PackedTagAt036", Filled(24, '.', {'P', '.', '.', 'P', '.', '.', 'R'}), KindPacked, {{16, 0x2E2E, 0x2E2E, 0}}},
      {"PackedTwentyBytes", Filled(20, '.', {'P', '.', '.', 'P', '.', '.', 'R'}), KindPacked, std::nullopt},
      {"PackedTenBytes", Filled(10, '.', {'P', '.', '.', 'P', '.', '.', 'R'}), KindPacked, std::nullopt},
      {"PackedSevenBytes", Filled(7, '.', {'P', '.', '.', 'P', '.', '.', 'R'}), KindPacked, std::nullopt},
      {"PackedEndsBeforeR", Filled(6, '.', {'P', '.', '.', 'P', '.', '.'}), KindNone, std::nullopt},
      {"LowerCasePacked", Filled(24, '.', {'p', '.', '.', 'p', '.', '.', 'r'}), KindNone, std::nullopt},
      {"PackedTagAtSingleOffsets", Filled(24, '.', {'P', '.', 'P', '.', 'R'}), KindNone, std::nullopt},
      // Both tags at once: Single is tried first and wins.
      {"BothTags", Filled(24, '.', {'S', '.', 'P', 'P', 'R', '.', 'R'}), KindSingle, {{12, 0x522E, 0x2E2E, 0}}},
      {"Empty", testing::Bytes{}, KindNone, std::nullopt},
      {"OneByte", testing::Text("S"), KindNone, std::nullopt},
      {"Text", testing::Text("hello\n"), KindNone, std::nullopt},
      {"ZerosNeverMatch", testing::Bytes(24, 0), KindNone, std::nullopt},
      // Lengths: an incomplete last record holds no run.
      {"Single16", testing::SingleFile(320, 200, 4, 16), KindSingle, {{8, 320, 200, 16}}},
      {"Single17", testing::SingleFile(320, 200, 4, 17), KindSingle, {{8, 320, 200, 16}}},
      {"Packed24", testing::PackedFile(640, 480, 8, 24), KindPacked, {{16, 640, 480, 256}}},
      {"Packed25", testing::PackedFile(640, 480, 8, 25), KindPacked, {{16, 640, 480, 256}}},
      {"Packed26", testing::PackedFile(640, 480, 8, 26), KindPacked, {{16, 640, 480, 256}}},
      {"Packed27", testing::PackedFile(640, 480, 8, 27), KindPacked, {{18, 640, 480, 256}}},
      {"Widest", testing::SingleFile(65535, 65535, 0, 16), KindSingle, {{8, 65535, 65535, 1}}},
      {"Depth15", testing::SingleFile(1, 2, 15, 16), KindSingle, {{8, 1, 2, 32768}}},
      {"Depth16", testing::PackedFile(1, 2, 16, 24), KindPacked, {{16, 1, 2, 0}}},
      // The record's other bytes are read but never used.
      {"SingleOddBytesIgnored",
       Filled(16, 'S', {'S', 'R', 'P', 'P', 'R', 'S', 1, 0xFF, 64, 0xFF, 0, 0xFF, 200, 0xFF, 4, 0xFF}),
       KindSingle,
       {{8, 320, 200, 16}}},
      {"PackedFillerIgnored",
       Filled(24, 0xFF, {'P', 'S', 'S', 'P', 'R', 'R', 'R', 'P', 'P', 2, 9, 9, 128, 9, 9, 1, 9, 9, 224, 9, 9, 8, 9, 9}),
       KindPacked,
       {{16, 640, 480, 256}}},
  };
}

}  // namespace tavik
