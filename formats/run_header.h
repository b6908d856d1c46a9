#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavik::formats {

enum FileKind : std::uint16_t { KindNone = 0, KindSingle = 1, KindPacked = 2 };

// Big enough for either kind's header.
using HeaderBuffer = std::array<std::uint8_t, 24>;

// Where a kind keeps its values. Every header record carries one value in
// its first byte, so each offset is a multiple of the record size.
struct RunHeaderLayout {
  // As the report and the records name the kind.
  std::string_view name;
  std::array<std::uint8_t, 3> tag_offsets;
  std::array<char, 3> tag;
  std::uint8_t width_high;
  std::uint8_t width_low;
  std::uint8_t height_high;
  std::uint8_t height_low;
  std::uint8_t depth_exponent;
  std::uint8_t header_size;

  constexpr std::string_view TagText() const { return {tag.data(), tag.size()}; }
};

inline constexpr RunHeaderLayout SingleLayout{
    "Single Pixel Run Format", {0, 2, 4}, {'S', 'P', 'R'}, 6, 8, 10, 12, 14, 16};
inline constexpr RunHeaderLayout PackedLayout{
    "Packed Pixel Run Format", {0, 3, 6}, {'P', 'P', 'R'}, 9, 12, 15, 18, 21, 24};

// KindSingle or KindPacked only.
const RunHeaderLayout& LayoutOf(FileKind kind);

// The three bytes at the layout's tag offsets, in order; zeros where `bytes`
// ends first.
std::array<char, 3> FormatTagAt(const RunHeaderLayout& layout, std::span<const std::uint8_t> bytes);
bool HasTag(const RunHeaderLayout& layout, std::span<const std::uint8_t> bytes);

struct HeaderValues {
  std::uint16_t width;
  std::uint16_t height;
  std::uint16_t colors;
};

// Decodes width, height and colour count; a byte past the end of `bytes`
// reads as 0.
HeaderValues DecodeHeader(const RunHeaderLayout& layout, std::span<const std::uint8_t> bytes);
std::uint16_t ColorsForDepth(std::uint8_t depth_exponent);
// The runs a file of `length` bytes holds, header included; an incomplete
// last record holds none.
std::int64_t RunCount(FileKind kind, std::int64_t length);

}  // namespace tavik::formats
