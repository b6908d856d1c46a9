#include "fileio/windows_text.h"

#include <algorithm>
#include <cstdint>

namespace tavik::fileio::windows {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(std::string& into, char32_t point) {
  if (point < 0x80) {
    into += static_cast<char>(point);
  } else if (point < 0x800) {
    into += static_cast<char>(0xC0 | (point >> 6));
    into += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    into += static_cast<char>(0xE0 | (point >> 12));
    into += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    into += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    into += static_cast<char>(0xF0 | (point >> 18));
    into += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    into += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    into += static_cast<char>(0x80 | (point & 0x3F));
  }
}

void AppendUtf16(std::wstring& into, char32_t point) {
  if (point < 0x10000) {
    into += static_cast<wchar_t>(point);
  } else {
    point -= 0x10000;
    into += static_cast<wchar_t>(0xD800 + (point >> 10));
    into += static_cast<wchar_t>(0xDC00 + (point & 0x3FF));
  }
}

// The range the second byte of a sequence led by `lead` must fall in, and the
// sequence's length; 0 for a byte that leads nothing. WTF-8 takes ED A0..BF,
// the surrogates, that UTF-8 refuses.
struct Lead {
  std::size_t length;
  std::uint8_t low;
  std::uint8_t high;
};

Lead LeadOf(std::uint8_t byte) {
  if (byte < 0x80) return {1, 0, 0};
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Decodes whole sequences from `bytes` into `into` and returns how many bytes
// they took. A sequence that is right so far but cut off by the end is left
// for the caller unless `final`, when it becomes U+FFFD. A sequence that goes
// wrong becomes one U+FFFD for the bytes up to the one that broke it, which
// is then read afresh.
std::size_t DecodeInto(std::string_view bytes, std::wstring& into, bool final) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead_byte = static_cast<std::uint8_t>(bytes[at]);
    const Lead lead = LeadOf(lead_byte);
    if (lead.length == 0) {
      AppendUtf16(into, kReplacement);
      ++at;
      continue;
    }
    if (lead.length == 1) {
      into += static_cast<wchar_t>(lead_byte);
      ++at;
      continue;
    }
    char32_t point = lead_byte & (0xFF >> (lead.length + 1));
    std::size_t used = 1;
    bool broken = false;
    for (; used < lead.length; ++used) {
      if (at + used == bytes.size()) break;
      const auto next = static_cast<std::uint8_t>(bytes[at + used]);
      const std::uint8_t low = used == 1 ? lead.low : 0x80;
      const std::uint8_t high = used == 1 ? lead.high : 0xBF;
      if (next < low || next > high) {
        broken = true;
        break;
      }
      point = (point << 6) | (next & 0x3F);
    }
    if (!broken && used < lead.length) {
      if (!final) return at;
      broken = true;
    }
    AppendUtf16(into, broken ? kReplacement : point);
    at += used;
  }
  return at;
}

// A pattern's characters once read as a directory search reads them.
enum : char32_t {
  kStar = 0x110000,  // any run of characters
  kDosStar,          // any run that stops short of the name's last dot
  kDosQuestion,      // one character, or none before a dot or at the end
  kDosDot,           // a dot, or nothing at the end of the name
};

std::u32string Translate(std::wstring_view pattern) {
  std::u32string out(pattern.begin(), pattern.end());
  if (out == U"*.*") return std::u32string(1, kStar);
  // The last part of a path loses its trailing dots and spaces; a star left
  // at the end then stands for a name without a dot, as `*.` does.
  bool had_dot = false;
  while (!out.empty() && (out.back() == U'.' || out.back() == U' ')) {
    had_dot = had_dot || out.back() == U'.';
    out.pop_back();
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char32_t next = i + 1 < out.size() ? out[i + 1] : 0;
    if (out[i] == U'?') {
      out[i] = kDosQuestion;
    } else if (out[i] == U'*') {
      out[i] = next == U'.' ? kDosStar : kStar;
    } else if (out[i] == U'.' && (next == U'?' || next == U'*')) {
      out[i] = kDosDot;
    }
  }
  if (had_dot && !out.empty() && out.back() == kStar) out.back() = kDosStar;
  return out;
}

}  // namespace

std::string Narrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(text[i]));
    if (IsHighSurrogate(unit) && i + 1 < text.size()) {
      const auto low = static_cast<char32_t>(static_cast<std::uint16_t>(text[i + 1]));
      if (IsLowSurrogate(low)) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // Unpaired surrogates included: they are what keeps the name the file's.
    AppendUtf8(out, unit);
  }
  return out;
}

std::wstring Widen(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  DecodeInto(text, out, true);
  return out;
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  std::size_t at = 0;
  // The program's name: a path, in which quotes only group.
  bool quoted = false;
  for (; at < line.size(); ++at) {
    if (line[at] == L'"') {
      quoted = !quoted;
    } else if (!quoted && blank(line[at])) {
      break;
    }
  }
  std::vector<std::wstring> words;
  for (;;) {
    while (at < line.size() && blank(line[at])) ++at;
    if (at == line.size()) break;
    std::wstring word;
    quoted = false;
    while (at < line.size()) {
      const wchar_t c = line[at];
      if (c == L'\\') {
        std::size_t count = 0;
        while (at < line.size() && line[at] == L'\\') {
          ++count;
          ++at;
        }
        if (at < line.size() && line[at] == L'"') {
          word.append(count / 2, L'\\');
          if (count % 2 == 1) {
            word += L'"';
            ++at;
          }
        } else {
          word.append(count, L'\\');
        }
      } else if (c == L'"') {
        if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
          word += L'"';
          at += 2;
          quoted = false;
        } else {
          quoted = !quoted;
          ++at;
        }
      } else if (!quoted && blank(c)) {
        break;
      } else {
        word += c;
        ++at;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool MatchesWildcard(std::wstring_view name, std::wstring_view pattern) {
  const std::u32string tokens = Translate(pattern);
  const std::size_t length = name.size();
  const std::size_t last_dot = name.rfind(L'.');
  // ahead[n]: the pattern from the token after this one matches name[n..].
  // Filled from the pattern's end, one token at a time, so a pattern of any
  // length against a name of any length costs their product, never more.
  std::vector<char> ahead(length + 1, 0);
  ahead[length] = 1;
  std::vector<char> here(length + 1, 0);
  for (std::size_t t = tokens.size(); t-- > 0;) {
    const char32_t token = tokens[t];
    for (std::size_t n = length + 1; n-- > 0;) {
      const bool more = n < length;
      const auto unit = more ? static_cast<char32_t>(static_cast<std::uint16_t>(name[n])) : 0;
      bool match = false;
      switch (token) {
        case kStar:
          match = ahead[n] != 0 || (more && here[n + 1] != 0);
          break;
        case kDosStar:
          match = ahead[n] != 0 || (more && n != last_dot && here[n + 1] != 0);
          break;
        case kDosQuestion:
          match = more && unit != U'.' ? ahead[n + 1] != 0 : ahead[n] != 0;
          break;
        case kDosDot:
          match = more ? unit == U'.' && ahead[n + 1] != 0 : ahead[n] != 0;
          break;
        default:
          match = more && unit == token && ahead[n + 1] != 0;
          break;
      }
      here[n] = match ? 1 : 0;
    }
    std::swap(ahead, here);
  }
  return ahead[0] != 0;
}

void ConsoleDecoder::Decode(std::string_view bytes, std::wstring& into) {
  if (pending_count_ != 0) {
    // Finish the cut sequence with as few of the new bytes as it needs.
    const std::size_t take = std::min(bytes.size(), sizeof pending_ - pending_count_);
    std::string head(pending_, pending_count_);
    head.append(bytes.substr(0, take));
    const std::size_t used = DecodeInto(head, into, false);
    if (used < pending_count_) {
      // Still cut: every new byte went into it.
      std::copy(head.begin(), head.end(), pending_);
      pending_count_ = head.size();
      return;
    }
    bytes.remove_prefix(used - pending_count_);
    pending_count_ = 0;
  }
  const std::size_t used = DecodeInto(bytes, into, false);
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end(), pending_);
  pending_count_ = bytes.size() - used;
}

}  // namespace tavik::fileio::windows
