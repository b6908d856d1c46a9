#include "core/encode.h"

#include <cstdint>

#include "core/unicode.h"

namespace tavik::core {
namespace {

using unicode::Sequence;

constexpr char kHex[] = "0123456789abcdef";

bool IsControl(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

// Line breaks that JSON leaves as they are but that readers splitting text
// into lines by Unicode's rules split a record at.
bool IsUnicodeLineBreak(char32_t point) { return point == 0x85 || point == 0x2028 || point == 0x2029; }

void AppendUnicodeEscape(std::string& out, char32_t point) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(point >> shift) & 15];
}

}  // namespace

void AppendEscapedName(std::string& out, std::string_view name, Backslash backslash) {
  const bool double_backslash = backslash == Backslash::Doubled;
  while (!name.empty()) {
    // Names seldom hold a control byte: the bytes up to one go in one piece.
    std::size_t plain = 0;
    while (plain < name.size() && !IsControl(static_cast<std::uint8_t>(name[plain])) &&
           !(double_backslash && name[plain] == '\\')) {
      ++plain;
    }
    out.append(name.substr(0, plain));
    name.remove_prefix(plain);
    if (name.empty()) return;
    const auto byte = static_cast<std::uint8_t>(name.front());
    name.remove_prefix(1);
    if (byte == '\\') {
      out += "\\\\";
      continue;
    }
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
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
    const Sequence sequence = unicode::ReadSequence(text, unicode::Encoding::Utf8);
    const std::size_t length = sequence.length;
    if (sequence.kind != Sequence::Kind::Whole) {
      out += unicode::kReplacementUtf8;
      text.remove_prefix(length);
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
          AppendUnicodeEscape(out, byte);
      }
    } else if (IsUnicodeLineBreak(sequence.point)) {
      AppendUnicodeEscape(out, sequence.point);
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

bool AppendCsvField(std::string& out, std::string_view field) {
  // The bytes that call for quotes are ASCII, which no repair changes.
  const bool quoted = field.find_first_of(",\"\r\n") != std::string_view::npos;
  if (quoted) out += '"';
  bool kept = true;
  while (!field.empty()) {
    // Printable ASCII other than the quote goes as it is, in one piece.
    std::size_t plain = 0;
    while (plain < field.size()) {
      const auto byte = static_cast<std::uint8_t>(field[plain]);
      if (byte == '\0' || byte >= 0x80 || byte == '"') break;
      ++plain;
    }
    out.append(field.substr(0, plain));
    field.remove_prefix(plain);
    if (field.empty()) break;
    const Sequence sequence = unicode::ReadSequence(field, unicode::Encoding::Utf8);
    if (field.front() == '"') {
      out += "\"\"";
    } else if (field.front() == '\0' || sequence.kind != Sequence::Kind::Whole) {
      out += unicode::kReplacementUtf8;
      kept = false;
    } else {
      out.append(field.substr(0, sequence.length));
    }
    field.remove_prefix(sequence.length);
  }
  if (quoted) out += '"';
  return kept;
}

}  // namespace tavik::core
