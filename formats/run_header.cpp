/*
 * Turns raw header bytes into a kind, a picture size and a colour count, with the offsets taken
 * from the layout table. Tag matching and value decoding both fetch bytes through one
 * bounds-checked read, so a header cut short yields zeros instead of reading past its end.
 */
#include "formats/run_header.h"

#include <algorithm>

namespace tavik::formats {
namespace {

std::uint8_t ByteAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return offset < bytes.size() ? bytes[offset] : std::uint8_t{0};
}

// The two bytes sit in separate records, hence two offsets: 0x01 and 0x40 give 320.
std::uint16_t BigEndianPair(std::span<const std::uint8_t> bytes, std::size_t high, std::size_t low) {
  return static_cast<std::uint16_t>(ByteAt(bytes, high) << 8 | ByteAt(bytes, low));
}

}  // namespace

const RunHeaderLayout& LayoutOf(FileKind kind) {
  for (const RunHeaderLayout& layout : kLayouts) {
    if (layout.kind == kind) return layout;
  }
  // A kind outside the table, KindNone included, gets the Single layout.
  return kLayouts.front();
}

FileKind KindOfTag(std::string_view tag) {
  for (const RunHeaderLayout& layout : kLayouts) {
    if (tag == layout.tag) return layout.kind;
  }
  return KindNone;
}

std::array<char, 3> FormatTagAt(const RunHeaderLayout& layout, std::span<const std::uint8_t> bytes) {
  const auto at = [&](std::size_t i) { return static_cast<char>(ByteAt(bytes, layout.tag_offsets[i])); };
  return {at(0), at(1), at(2)};
}

bool HasTag(const RunHeaderLayout& layout, std::span<const std::uint8_t> bytes) {
  // No tag character is 0, so a missing byte never matches.
  const std::array<char, 3> at = FormatTagAt(layout, bytes);
  return std::string_view(at.data(), at.size()) == layout.tag;
}

FileKind ProbeKind(std::span<const std::uint8_t> head) {
  return Probe([&](const RunHeaderLayout& layout) {
    // `first` must not be asked for more than `head` holds, hence the clamp; a short head can
    // still match if its tag bytes are present.
    return std::optional(head.first(std::min<std::size_t>(head.size(), layout.header_size)));
  });
}

std::uint16_t ColorsForDepth(std::uint8_t depth_exponent) {
  // The count is kept to 16 bits, so from 16 up every bit is shifted out.
  // That holds for 32 and up as well: the exponent is not wrapped modulo 32.
  return depth_exponent < 16 ? static_cast<std::uint16_t>(1U << depth_exponent) : std::uint16_t{0};
}

HeaderValues DecodeHeader(const RunHeaderLayout& layout, std::span<const std::uint8_t> bytes) {
  return {BigEndianPair(bytes, layout.width_high, layout.width_low),
          BigEndianPair(bytes, layout.height_high, layout.height_low),
          ColorsForDepth(ByteAt(bytes, layout.depth_exponent))};
}

std::int64_t RunCount(FileKind kind, std::int64_t length) {
  const RunHeaderLayout& layout = LayoutOf(kind);
  // Dividing first drops the incomplete record: 11 Packed bytes are 3 records, so 6 runs, where
  // multiplying first would give 7.
  return length / layout.record_size * layout.runs_per_record;
}

}  // namespace tavik::formats
