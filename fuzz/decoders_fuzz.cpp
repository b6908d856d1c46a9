// Fuzz target over the byte decoders and the probe's tag matching: any bytes,
// of any length, at both layouts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "formats/run_header.h"

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavik::formats;
  const std::span<const std::uint8_t> bytes(data, size);
  for (const RunHeaderLayout& layout : kLayouts) {
    const auto tag = FormatTagAt(layout, bytes);
    const bool matches = HasTag(layout, bytes);
    Require(matches == (std::string_view(tag.data(), tag.size()) == layout.tag));
    Require(!matches || size > layout.tag_offsets[2]);

    const HeaderValues values = DecodeHeader(layout, bytes);
    // The count is a power of two, or 0 once every bit is shifted out.
    Require((values.colors & (values.colors - 1)) == 0);
    Require(values.colors != 0 || size <= layout.depth_exponent || bytes[layout.depth_exponent] >= 16);
    if (size >= layout.header_size) {
      Require(values.width == (bytes[layout.width_high] << 8 | bytes[layout.width_low]));
      Require(values.height == (bytes[layout.height_high] << 8 | bytes[layout.height_low]));
    }
  }
  std::int64_t length = 0;
  // An empty input may come with a null pointer, which memcpy must not see.
  if (size > 0) std::memcpy(&length, data, size < sizeof length ? size : sizeof length);
  if (length >= 0) {
    Require(RunCount(KindSingle, length) * 2 <= length);
    Require(RunCount(KindPacked, length) / 2 * 3 <= length);
  }
  return 0;
}
