/*
 * Turns the text of remote names and of a store's answers into values, and back again, with no I/O
 * and no state kept between calls. Names are told apart by scheme and split into bucket and key;
 * header values, listing pages and error bodies are parsed for the transfer code, which hands a
 * listing's next token back to ask for the following page. XML is scanned for exact tags rather
 * than parsed in full. The optional-returning parsers answer nullopt for input they cannot read
 * whole, so a caller never gets half a result.
 */
#include "fileio/remote_names.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace tavik::fileio {
namespace {

// The s3 scheme must stay first: IsS3Name and ParseS3Name take it by index.
constexpr std::array<std::string_view, 3> kSchemes = {"s3://", "https://", "http://"};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// On failure `value` may already be changed ("12x" leaves 12 in it), so callers use it only after
// true. A number too large for 64 bits fails through from_chars' error.
bool ParseCount(std::string_view text, std::int64_t& value) {
  // from_chars would take a sign.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && value >= 0;
}

// The text of the first <tag>…</tag> at or after `from`, with `from` moved
// past it; nullopt when there is none.
std::optional<std::string_view> Element(std::string_view xml, std::string_view tag, std::size_t& from) {
  // The closing '>' is part of what is sought, so "Key" does not match <KeyCount>, and neither
  // does a tag that carries attributes. The result is a view into `xml` and lives no longer than
  // it; `from` stays put when nothing is found.
  std::string open = "<";
  open.append(tag).append(">");
  std::string close = "</";
  close.append(tag).append(">");
  const std::size_t start = xml.find(open, from);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t text = start + open.size();
  const std::size_t end = xml.find(close, text);
  if (end == std::string_view::npos) return std::nullopt;
  from = end + close.size();
  return xml.substr(text, end - text);
}

// XML's five named entities and numeric references, as a listing may carry
// them; nullopt for anything else after '&'.
std::optional<std::string> XmlText(std::string_view text) {
  std::string plain;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '&') {
      plain += text[at++];
      continue;
    }
    const std::size_t end = text.find(';', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view entity = text.substr(at + 1, end - at - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    const auto* const named =
        std::find_if(std::begin(kNamed), std::end(kNamed), [&](const auto& pair) { return pair.first == entity; });
    if (named != std::end(kNamed)) {
      plain += named->second;
    } else if (entity.size() > 1 && entity[0] == '#') {
      // Only a lowercase x marks hexadecimal. With "&#x;" no digits are left, and from_chars
      // reports that as an error.
      const bool hex = entity[1] == 'x';
      std::uint32_t code = 0;
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      if (error != std::errc{} || stop != digits.data() + digits.size() || code == 0 || code > 0x10FFFF) {
        return std::nullopt;
      }
      // UTF-8, as the document is.
      if (code < 0x80) {
        plain += static_cast<char>(code);
      } else if (code < 0x800) {
        // For example &#xE9; gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        plain += static_cast<char>(0xC0 | (code >> 6));
        plain += static_cast<char>(0x80 | (code & 0x3F));
      } else if (code < 0x10000) {
        plain += static_cast<char>(0xE0 | (code >> 12));
        plain += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        plain += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        plain += static_cast<char>(0xF0 | (code >> 18));
        plain += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        plain += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        plain += static_cast<char>(0x80 | (code & 0x3F));
      }
    } else {
      return std::nullopt;
    }
    // Goes on after the ';', so replaced text is not read again: "&amp;lt;" becomes "&lt;", not
    // "<".
    at = end + 1;
  }
  return plain;
}

}  // namespace

// Folds ASCII letters only, whatever the locale. The length check has to come first, since
// std::equal reads as many characters of `text` as `start` has.
bool StartsWithNoCase(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  return std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

bool IsRemoteName(std::string_view name) {
  return std::any_of(kSchemes.begin(), kSchemes.end(),
                     [&](std::string_view scheme) { return StartsWithNoCase(name, scheme); });
}

bool IsS3Name(std::string_view name) { return StartsWithNoCase(name, kSchemes[0]); }

std::string WithoutUserInfo(std::string_view name) {
  const std::size_t authority = name.find("://");
  if (!IsRemoteName(name) || authority == std::string_view::npos) return std::string(name);
  const std::size_t start = authority + 3;
  // Bounds the search to the authority, so an '@' in a path or query is left alone; min turns
  // "none found" into the end of the name.
  const std::size_t end = std::min(name.find_first_of("/?#", start), name.size());
  const std::size_t at = name.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, start)) + std::string(name.substr(start + at + 1));
}

std::optional<S3Location> ParseS3Name(std::string_view name) {
  if (!IsS3Name(name)) return std::nullopt;
  const std::string_view rest = name.substr(kSchemes[0].size());
  const std::size_t slash = rest.find('/');
  S3Location location;
  location.bucket = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) location.key = std::string(rest.substr(slash + 1));
  if (location.bucket.empty()) return std::nullopt;
  return location;
}

bool IsS3Listing(std::string_view name, bool recursive) {
  const std::optional<S3Location> location = ParseS3Name(name);
  if (!location) return false;
  return recursive || location->key.empty() || location->key.back() == '/';
}

std::string UriEncode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    // Unsigned, because a negative char shifted right would index before kHex.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' || byte == '~';
    if (unreserved || (keep_slash && byte == '/')) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return encoded;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string plain;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      plain += text[at];
      continue;
    }
    // Needs the '%' and two more characters, which keeps the reads below in bounds; "%4" at the
    // end is refused.
    if (text.size() - at < 3) return std::nullopt;
    const int high = HexValue(text[at + 1]);
    const int low = HexValue(text[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    plain += static_cast<char>(high * 16 + low);
    at += 2;
  }
  return plain;
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (!StartsWithNoCase(value, kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange range;
  if (!ParseCount(value.substr(slash + 1), range.total)) return std::nullopt;
  const std::string_view span = value.substr(0, slash);
  if (span == "*") return range;
  const std::size_t dash = span.find('-');
  if (dash == std::string_view::npos || !ParseCount(span.substr(0, dash), range.first) ||
      !ParseCount(span.substr(dash + 1), range.last) || range.first > range.last) {
    return std::nullopt;
  }
  return range;
}

std::optional<std::int64_t> ParseByteCount(std::string_view value) {
  std::int64_t count = 0;
  if (!ParseCount(value, count)) return std::nullopt;
  return count;
}

std::optional<ListPage> ParseListPage(std::string_view xml) {
  // The root element carries S3's namespace.
  if (xml.find("<ListBucketResult") == std::string_view::npos) return std::nullopt;
  ListPage page;
  std::size_t at = 0;
  const std::optional<std::string_view> truncated = Element(xml, "IsTruncated", at);
  page.truncated = truncated && *truncated == "true";
  // Starts over from the top, as Element has moved `at` past IsTruncated and the objects may stand
  // before it.
  at = 0;
  while (const std::optional<std::string_view> contents = Element(xml, "Contents", at)) {
    std::size_t within = 0;
    const std::optional<std::string_view> key = Element(*contents, "Key", within);
    // One unreadable key fails the whole page, so that List reports a failure rather than silently
    // leaving an object out.
    if (!key) return std::nullopt;
    // Asked for with encoding-type=url, so that no byte a key may hold is
    // lost to XML; what escaping remains is undone first.
    const std::optional<std::string> text = XmlText(*key);
    if (!text) return std::nullopt;
    std::optional<std::string> plain = PercentDecode(*text);
    if (!plain) return std::nullopt;
    page.keys.push_back(std::move(*plain));
  }
  if (page.truncated) {
    at = 0;
    const std::optional<std::string_view> token = Element(xml, "NextContinuationToken", at);
    std::optional<std::string> text = token ? XmlText(*token) : std::nullopt;
    // A listing that says there is more but not where would start over.
    if (!text || text->empty()) return std::nullopt;
    page.next_token = std::move(*text);
  }
  return page;
}

// Empty when no code can be read, in which case Finish takes a 404 for a missing object, not a
// missing bucket. A body cut short by TakeBody still serves if its Code element is complete.
std::string ErrorCodeOf(std::string_view xml) {
  std::size_t at = 0;
  const std::optional<std::string_view> code = Element(xml, "Code", at);
  if (!code) return {};
  return XmlText(*code).value_or(std::string());
}

}  // namespace tavik::fileio
