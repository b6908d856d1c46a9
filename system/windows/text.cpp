#include "system/windows/text.h"

#include <algorithm>
#include <cstdint>

#include "system/unicode.h"

namespace tavik::sys::windows {
namespace {

std::u16string Units(std::wstring_view text) {
  std::u16string units(text.size(), u'\0');
  std::transform(text.begin(), text.end(), units.begin(), [](wchar_t unit) { return static_cast<char16_t>(unit); });
  return units;
}

void AppendWide(std::wstring& into, std::u16string_view units) { into.append(units.begin(), units.end()); }

// A pattern's characters once read as a directory search reads them.
enum : char32_t {
  kStar = 0x110000,  // any run of characters
  kDosStar,          // any run that stops short of the name's last dot
  kDosQuestion,      // one character, or none before a dot or at the end
  kDosDot,           // a dot, or nothing at the end of the name
};

std::u32string Translate(std::wstring_view pattern) {
  std::u32string out(pattern.begin(), pattern.end());
  if (out == U"*.*") {
    out.assign(1, kStar);
    return out;
  }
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

std::string Narrow(std::wstring_view text) { return unicode::Wtf8FromUtf16(Units(text)); }

std::wstring Widen(std::string_view text) {
  std::wstring out;
  AppendWide(out, unicode::Utf16FromWtf8(text));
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
        // Two quotes inside quotes are one quote, and the quotes go on, as
        // the C runtimes since 2008 read them.
        if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
          word += L'"';
          at += 2;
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
  std::u16string units;
  if (pending_count_ != 0) {
    // Finish the cut sequence with as few of the new bytes as it needs.
    const std::size_t take = std::min(bytes.size(), sizeof pending_ - pending_count_);
    std::string head(pending_, pending_count_);
    head.append(bytes.substr(0, take));
    const std::size_t used = unicode::AppendUtf16(units, head, false);
    if (used < pending_count_) {
      // Still cut: every new byte went into it.
      std::copy(head.begin(), head.end(), pending_);
      pending_count_ = head.size();
      return;
    }
    bytes.remove_prefix(used - pending_count_);
    pending_count_ = 0;
  }
  const std::size_t used = unicode::AppendUtf16(units, bytes, false);
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end(), pending_);
  pending_count_ = bytes.size() - used;
  AppendWide(into, units);
}

}  // namespace tavik::sys::windows
