#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavik::formats {

enum FileKind : std::uint16_t { KindNone = 0, KindSingle = 1, KindPacked = 2 };

// A kind as one bit of a set of kinds.
constexpr unsigned KindBit(FileKind kind) { return 1U << kind; }

// Big enough for either kind's header.
using HeaderBuffer = std::array<std::uint8_t, 24>;

// Where a kind keeps its values, and how its records hold runs. Every header
// record carries one value in its first byte, so each offset is a multiple
// of the record size.
struct RunHeaderLayout {
  FileKind kind;
  // As the report names the kind, and as the records give it.
  std::string_view name;
  // As the records give the kind; a literal, so its data is NUL-terminated.
  std::string_view tag;
  std::array<std::uint8_t, 3> tag_offsets;
  std::uint8_t width_high;
  std::uint8_t width_low;
  std::uint8_t height_high;
  std::uint8_t height_low;
  std::uint8_t depth_exponent;
  std::uint8_t header_size;
  std::uint8_t record_size;
  std::uint8_t runs_per_record;
};

// Both kinds, in the order the probe tries them: Single first, so a header
// holding both tags is Single.
inline constexpr std::array<RunHeaderLayout, 2> kLayouts{{
    {KindSingle, "Single Pixel Run Format", "SPR", {0, 2, 4}, 6, 8, 10, 12, 14, 16, 2, 1},
    {KindPacked, "Packed Pixel Run Format", "PPR", {0, 3, 6}, 9, 12, 15, 18, 21, 24, 3, 2},
}};
inline constexpr const RunHeaderLayout& SingleLayout = kLayouts[0];
inline constexpr const RunHeaderLayout& PackedLayout = kLayouts[1];

constexpr bool OffsetsAreRecordStarts(const RunHeaderLayout& layout) {
  const std::uint8_t size = layout.record_size;
  for (const std::uint8_t offset : layout.tag_offsets) {
    if (offset % size != 0) return false;
  }
  for (const std::uint8_t offset :
       {layout.width_high, layout.width_low, layout.height_high, layout.height_low, layout.depth_exponent}) {
    if (offset % size != 0 || offset >= layout.header_size) return false;
  }
  return layout.tag.size() == layout.tag_offsets.size() && layout.header_size % size == 0 &&
         layout.header_size <= std::tuple_size_v<HeaderBuffer>;
}
static_assert(OffsetsAreRecordStarts(SingleLayout) && OffsetsAreRecordStarts(PackedLayout));

// The layout of a kind in kLayouts; never asked of KindNone.
const RunHeaderLayout& LayoutOf(FileKind kind);
// The kind whose tag the records give as `tag`; none for any other text.
FileKind KindOfTag(std::string_view tag);

// The three bytes at the layout's tag offsets, in order; zeros where `bytes`
// ends first.
std::array<char, 3> FormatTagAt(const RunHeaderLayout& layout, std::span<const std::uint8_t> bytes);
bool HasTag(const RunHeaderLayout& layout, std::span<const std::uint8_t> bytes);

// The probe: the first kind, in the order of kLayouts, whose tag the bytes
// of its own header hold. `header(layout)` gives those bytes as the file
// has them (as many as it holds, up to the layout's header size), or
// nothing where they could not be had; nothing is asked of a kind after
// the one found. Whoever reads the file reads through the same callback,
// so the order and the tag rule are only here.
template <typename HeaderOf>
FileKind Probe(HeaderOf header) {
  for (const RunHeaderLayout& layout : kLayouts) {
    const std::optional<std::span<const std::uint8_t>> bytes = header(layout);
    if (bytes && HasTag(layout, *bytes)) return layout.kind;
  }
  return KindNone;
}

// The probe on bytes all at hand: each kind sees as much of its header as
// `head` holds.
FileKind ProbeKind(std::span<const std::uint8_t> head);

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
