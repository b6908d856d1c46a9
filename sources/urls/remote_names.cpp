#include "sources/urls/remote_names.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace tavik::sources {
namespace {

constexpr std::array<std::string_view, 3> kSchemes = {"s3://", "https://", "http://"};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseCount(std::string_view text, std::int64_t& value) {
  // from_chars would take a sign.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && value >= 0;
}

// The text of the first <tag>…</tag> at or after `from`, with `from` moved
// past it; nullopt when there is none.
std::optional<std::string_view> Element(std::string_view xml, std::string_view tag, std::size_t& from) {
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
    at = end + 1;
  }
  return plain;
}

// Where a URL's authority (user, password, host and port) begins and ends:
// at the first '/', '?' or '#' after "://", so that an '@' in a path, a query
// or a fragment is never taken for the end of a user's name.
struct Authority {
  std::size_t start = 0;
  std::size_t end = 0;
};
std::optional<Authority> AuthorityOf(std::string_view name) {
  const std::size_t scheme_end = name.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::size_t start = scheme_end + 3;
  return Authority{start, std::min(name.find_first_of("/?#", start), name.size())};
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendEncoded(std::string& text, unsigned char byte) {
  text += '%';
  text += kHexDigits[byte >> 4];
  text += kHexDigits[byte & 0xF];
}

}  // namespace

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
  const std::optional<Authority> authority = AuthorityOf(name);
  if (!IsRemoteName(name) || !authority) return std::string(name);
  const std::size_t at = name.substr(authority->start, authority->end - authority->start).rfind('@');
  if (at == std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, authority->start)) + std::string(name.substr(authority->start + at + 1));
}

std::optional<std::string> UrlToSend(std::string_view name) {
  const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
  if (std::any_of(name.begin(), name.end(), control)) return std::nullopt;
  const std::optional<Authority> authority = AuthorityOf(name);
  if (!authority) return std::string(name);
  // The host is left to the library, which knows its forms (brackets,
  // names outside ASCII): encoding it would make another host.
  std::string url(name.substr(0, authority->end));
  static constexpr std::string_view kNeverBare = " \"<>\\^`{|}";
  for (const char c : name.substr(authority->end)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || kNeverBare.find(c) != std::string_view::npos) {
      AppendEncoded(url, byte);
    } else {
      url += c;
    }
  }
  return url;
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
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' || byte == '~';
    if (unreserved || (keep_slash && byte == '/')) {
      encoded += c;
    } else {
      AppendEncoded(encoded, byte);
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

std::optional<std::int64_t> ObjectLength(const RangedAnswer& answer) {
  const std::optional<ContentRange> range =
      answer.content_range ? ParseContentRange(*answer.content_range) : std::nullopt;
  switch (answer.status) {
    case 206: {
      // Exactly the bytes asked for, from the first, or all there are: the
      // span is the body, and the body the fewer of the two (so the span
      // ends within the object, and holds a byte).
      if (!range || range->first != 0 || static_cast<std::uint64_t>(range->last) + 1 != answer.body.size() ||
          answer.body.size() != std::min<std::uint64_t>(answer.want, static_cast<std::uint64_t>(range->total))) {
        return std::nullopt;
      }
      return range->total;
    }
    case 200: {
      std::int64_t length = answer.content_length;
      if (length < 0) {
        // No length given: known only where the body ended within the
        // bytes read.
        if (!answer.whole) return std::nullopt;
        length = static_cast<std::int64_t>(answer.body.size());
      }
      if (answer.body.size() != std::min<std::uint64_t>(answer.want, static_cast<std::uint64_t>(length))) {
        return std::nullopt;
      }
      return length;
    }
    case 416: {
      // A range from byte 0 is past the end only of an empty object, and
      // only an answer that says the object is empty shows which it is: a
      // Content-Range of "*/0", or S3's error naming the object's size as
      // 0 (as S3 itself answers, with no Content-Range). Where both are
      // given, both must say so.
      if (answer.content_range && (!range || range->first != -1 || range->total != 0)) return std::nullopt;
      const std::optional<std::string> size = ErrorField(answer.body, "ActualObjectSize");
      if (size && (*size != "0" || ErrorCodeOf(answer.body) != "InvalidRange")) return std::nullopt;
      if (!answer.content_range && !size) return std::nullopt;
      return 0;
    }
    default:
      return std::nullopt;
  }
}

std::optional<ListPage> ParseListPage(std::string_view xml) {
  // The root element carries S3's namespace.
  // A page cut short would be taken for the last one, with some of its keys
  // unsaid: the whole root element, and whether more is to come, are asked.
  const std::size_t root = xml.find("<ListBucketResult");
  if (root == std::string_view::npos || xml.find("</ListBucketResult>", root) == std::string_view::npos) {
    return std::nullopt;
  }
  ListPage page;
  std::size_t at = 0;
  const std::optional<std::string_view> truncated = Element(xml, "IsTruncated", at);
  if (!truncated || (*truncated != "true" && *truncated != "false")) return std::nullopt;
  page.truncated = *truncated == "true";
  at = 0;
  while (const std::optional<std::string_view> contents = Element(xml, "Contents", at)) {
    std::size_t within = 0;
    const std::optional<std::string_view> key = Element(*contents, "Key", within);
    if (!key) return std::nullopt;
    // Asked for with encoding-type=url, so that no byte a key may hold is
    // lost to XML; what escaping remains is undone first.
    const std::optional<std::string> text = XmlText(*key);
    if (!text) return std::nullopt;
    std::optional<std::string> plain = PercentDecode(*text);
    if (!plain) return std::nullopt;
    ListedObject object{std::move(*plain), -1};
    within = 0;
    if (const std::optional<std::string_view> size = Element(*contents, "Size", within)) {
      const std::optional<std::int64_t> count = ParseByteCount(*size);
      if (!count) return std::nullopt;
      object.size = *count;
    }
    page.objects.push_back(std::move(object));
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

bool ListingPages::Take(const ListPage& page) {
  if (page.truncated && tokens_.contains(page.next_token)) return false;
  if (!page.objects.empty()) {
    const std::string& first = page.objects.front().key;
    if (first == last_key_ || first_keys_.contains(first)) return false;
    first_keys_.insert(first);
    last_key_ = page.objects.back().key;
  }
  if (page.truncated) tokens_.insert(page.next_token);
  return true;
}

std::string ErrorCodeOf(std::string_view xml) { return ErrorField(xml, "Code").value_or(std::string()); }

std::optional<std::string> ErrorField(std::string_view xml, std::string_view tag) {
  // Only an error answer's own elements.
  if (xml.find("<Error") == std::string_view::npos) return std::nullopt;
  std::size_t at = 0;
  const std::optional<std::string_view> text = Element(xml, tag, at);
  if (!text) return std::nullopt;
  return XmlText(*text);
}

bool IsRegionName(std::string_view text) {
  // As AWS names its regions (eu-west-3, us-gov-west-1) and S3-compatible
  // stores theirs (default, zone_a): nothing that could end a host name or
  // a field of what is signed.
  if (text.empty() || text.size() > 63 || text.front() == '-') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace tavik::sources
