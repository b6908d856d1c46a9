#include "driver/encode.h"

#include <cstdint>

namespace tavik::driver {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence at the front of `text`, or 0.
// Overlong forms, surrogates and values past U+10FFFF are not well formed.
std::size_t WellFormedLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool IsContinuation(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

// How many bytes one bad sequence at the front of `text` spans: a surrogate
// encoded as UTF-8 (as names from UTF-16 systems carry them) is one, as is a
// lead byte with the continuation bytes it began before it was cut short;
// any other byte stands alone.
std::size_t BadSequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  if (lead == 0xED && text.size() >= 3 && byte(1) >= 0xA0 && byte(1) <= 0xBF && IsContinuation(byte(2))) return 3;
  std::size_t wanted = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    wanted = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    wanted = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    wanted = 4;
  }
  std::size_t length = 1;
  // A lead byte's valid continuations that stop short of a whole character.
  while (length < wanted && length < text.size() && WellFormedLength(text.substr(0, length + 1)) == 0 &&
         IsContinuation(byte(length))) {
    // The second byte of these leads has a narrower range; outside it the
    // lead stands alone.
    if (length == 1 && ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F) ||
                        (lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F))) {
      break;
    }
    ++length;
  }
  return length;
}

bool IsControl(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

void AppendEscapedControls(std::string& out, std::string_view name) {
  while (!name.empty()) {
    // Names seldom hold a control byte: the bytes up to one go in one piece.
    std::size_t plain = 0;
    while (plain < name.size() && !IsControl(static_cast<std::uint8_t>(name[plain]))) ++plain;
    out.append(name.substr(0, plain));
    name.remove_prefix(plain);
    if (name.empty()) return;
    const auto byte = static_cast<std::uint8_t>(name.front());
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
    name.remove_prefix(1);
  }
}

bool AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  bool utf8 = true;
  while (!text.empty()) {
    // Printable ASCII other than the quote and the backslash goes as it is,
    // in one piece.
    std::size_t plain = 0;
    while (plain < text.size()) {
      const auto byte = static_cast<std::uint8_t>(text[plain]);
      if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') break;
      ++plain;
    }
    out.append(text.substr(0, plain));
    text.remove_prefix(plain);
    if (text.empty()) break;
    const std::size_t length = WellFormedLength(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(BadSequenceLength(text));
      utf8 = false;
      continue;
    }
    const char c = text.front();
    const auto byte = static_cast<std::uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      switch (c) {
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 15];
      }
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out += '"';
  return utf8;
}

void AppendBase64(std::string& out, std::string_view bytes) {
  constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8 |
                                static_cast<std::uint8_t>(bytes[i + 2]);
    out += kDigits[group >> 18];
    out += kDigits[(group >> 12) & 63];
    out += kDigits[(group >> 6) & 63];
    out += kDigits[group & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left == 0) return;
  std::uint32_t group = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
  if (left == 2) group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
  out += kDigits[group >> 18];
  out += kDigits[(group >> 12) & 63];
  out += left == 2 ? kDigits[(group >> 6) & 63] : '=';
  out += '=';
}

void AppendCsvField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace tavik::driver
