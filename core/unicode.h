#pragma once
// Unicode text apart from any system: UTF-8 read sequence by sequence, with
// the bad ones found as the records repair them, and UTF-16 to and from
// WTF-8, the UTF-8 in which an unpaired surrogate keeps a three-byte form of
// its own, so that a name from a UTF-16 system comes back exactly.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavik::core::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr char32_t JoinSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// UTF-8 refuses an encoded surrogate, WTF-8 takes it.
enum class Encoding { Utf8, Wtf8 };

// The sequence at the front of some bytes. A bad one stands for one U+FFFD:
// a byte that leads nothing, or a lead byte with the continuation bytes it
// took before one broke it. In UTF-8 an encoded surrogate (as names from
// UTF-16 systems carry them) is one bad sequence of three bytes. A sequence
// that is right so far but cut by the end of the bytes is Cut.
struct Sequence {
  enum class Kind { Whole, Bad, Cut };
  Kind kind;
  std::size_t length;
  // U+FFFD unless whole.
  char32_t point;
};
// `bytes` must not be empty.
Sequence ReadSequence(std::string_view bytes, Encoding encoding);

// A code point as UTF-8, a surrogate in its own three bytes; returns the end
// of what was written, at most 4 bytes.
char* EncodeUtf8(char32_t point, char* out);
void AppendUtf8(std::string& out, char32_t point);

// UTF-16 to WTF-8 as it comes, unit by unit or as little-endian bytes in
// pieces of any length: a high surrogate waits for the unit after it, and
// an odd byte for its pair. A surrogate without its other half keeps its
// own three bytes, as the file system keeps it.
class Utf16Decoder {
 public:
  // The most bytes one unit can give: a waiting high surrogate's and its own.
  static constexpr std::size_t kMostPerUnit = 6;

  // Each writes at `out` what the input completes and returns its end.
  char* PutUnit(char16_t unit, char* out);
  char* PutLittleEndian(std::span<const std::uint8_t> bytes, char* out);
  char* PutBigEndian(std::span<const std::uint8_t> bytes, char* out);
  // At the end of the input: a high surrogate still waiting goes out alone.
  // An odd byte left over is dropped.
  char* Finish(char* out);
  // True while a byte waits for its pair: at the end of the input, the
  // input ended in half a unit.
  bool HalfUnitWaiting() const { return odd_byte_ >= 0; }

 private:
  template <bool kBigEndian>
  char* PutBytes(std::span<const std::uint8_t> bytes, char* out);

  char16_t high_ = 0;
  int odd_byte_ = -1;
};

std::string Wtf8FromUtf16(std::u16string_view units);

// WTF-8 to UTF-16, appended to `into`: each bad sequence becomes U+FFFD. A
// sequence cut by the end of `bytes` is left unread unless `final`, when it
// too becomes U+FFFD. Returns how many bytes were read.
std::size_t AppendUtf16(std::u16string& into, std::string_view bytes, bool final);
std::u16string Utf16FromWtf8(std::string_view bytes);

}  // namespace tavik::core::unicode
