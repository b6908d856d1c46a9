#include "core/unicode.h"

namespace tavik::core::unicode {
namespace {

// A lead byte's sequence length (0 for a byte that leads nothing) and the
// range its second byte must fall in, which rules out overlong forms, values
// past U+10FFFF and, in UTF-8 only, the surrogates.
struct Lead {
  std::size_t length;
  std::uint8_t low;
  std::uint8_t high;
};

Lead LeadOf(std::uint8_t byte, Encoding encoding) {
  if (byte < 0x80) return {1, 0, 0};
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, encoding == Encoding::Wtf8 ? std::uint8_t{0xBF} : std::uint8_t{0x9F}};
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool IsContinuation(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

void AppendUtf16(std::u16string& into, char32_t point) {
  if (point < 0x10000) {
    into += static_cast<char16_t>(point);
  } else {
    point -= 0x10000;
    into += static_cast<char16_t>(0xD800 + (point >> 10));
    into += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
  }
}

}  // namespace

Sequence ReadSequence(std::string_view bytes, Encoding encoding) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t first = byte(0);
  const Lead lead = LeadOf(first, encoding);
  if (lead.length == 0) return {Sequence::Kind::Bad, 1, kReplacement};
  if (lead.length == 1) return {Sequence::Kind::Whole, 1, first};
  if (encoding == Encoding::Utf8 && first == 0xED && bytes.size() >= 3 && byte(1) >= 0xA0 && IsContinuation(byte(1)) &&
      IsContinuation(byte(2))) {
    return {Sequence::Kind::Bad, 3, kReplacement};
  }
  char32_t point = first & (0xFFU >> (lead.length + 1));
  for (std::size_t used = 1; used < lead.length; ++used) {
    if (used == bytes.size()) return {Sequence::Kind::Cut, used, kReplacement};
    const std::uint8_t next = byte(used);
    const std::uint8_t low = used == 1 ? lead.low : std::uint8_t{0x80};
    const std::uint8_t high = used == 1 ? lead.high : std::uint8_t{0xBF};
    if (next < low || next > high) return {Sequence::Kind::Bad, used, kReplacement};
    point = point << 6 | (next & 0x3FU);
  }
  return {Sequence::Kind::Whole, lead.length, point};
}

char* EncodeUtf8(char32_t point, char* out) {
  if (point < 0x80) {
    *out++ = static_cast<char>(point);
  } else if (point < 0x800) {
    *out++ = static_cast<char>(0xC0 | point >> 6);
    *out++ = static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    *out++ = static_cast<char>(0xE0 | point >> 12);
    *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (point & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | point >> 18);
    *out++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (point & 0x3F));
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t point) {
  char bytes[4];
  out.append(bytes, EncodeUtf8(point, bytes));
}

char* Utf16Decoder::PutUnit(char16_t unit, char* out) {
  if (high_ != 0 && IsLowSurrogate(unit)) {
    out = EncodeUtf8(JoinSurrogates(high_, unit), out);
    high_ = 0;
    return out;
  }
  out = Finish(out);
  if (IsHighSurrogate(unit)) {
    high_ = unit;
    return out;
  }
  return EncodeUtf8(unit, out);
}

template <bool kBigEndian>
char* Utf16Decoder::PutBytes(std::span<const std::uint8_t> bytes, char* out) {
  for (const std::uint8_t byte : bytes) {
    if (odd_byte_ < 0) {
      odd_byte_ = byte;
      continue;
    }
    const auto unit = static_cast<char16_t>(kBigEndian ? odd_byte_ << 8 | byte : odd_byte_ | byte << 8);
    odd_byte_ = -1;
    out = PutUnit(unit, out);
  }
  return out;
}

char* Utf16Decoder::PutLittleEndian(std::span<const std::uint8_t> bytes, char* out) {
  return PutBytes<false>(bytes, out);
}

char* Utf16Decoder::PutBigEndian(std::span<const std::uint8_t> bytes, char* out) { return PutBytes<true>(bytes, out); }

char* Utf16Decoder::Finish(char* out) {
  if (high_ == 0) return out;
  out = EncodeUtf8(high_, out);
  high_ = 0;
  return out;
}

std::string Wtf8FromUtf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  Utf16Decoder decoder;
  char piece[Utf16Decoder::kMostPerUnit];
  for (const char16_t unit : units) out.append(piece, decoder.PutUnit(unit, piece));
  out.append(piece, decoder.Finish(piece));
  return out;
}

std::size_t AppendUtf16(std::u16string& into, std::string_view bytes, bool final) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Sequence sequence = ReadSequence(bytes.substr(at), Encoding::Wtf8);
    if (sequence.kind == Sequence::Kind::Cut && !final) break;
    AppendUtf16(into, sequence.point);
    at += sequence.length;
  }
  return at;
}

std::u16string Utf16FromWtf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  AppendUtf16(out, bytes, true);
  return out;
}

}  // namespace tavik::core::unicode
