#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::fileio {

// Names read over the network: s3://BUCKET/KEY, https://… and http://…. The
// scheme is matched without regard to case, as URLs allow; anything else,
// ./s3:/x included, is a local name.
bool IsRemoteName(std::string_view name);
bool IsS3Name(std::string_view name);

// Whether `text` begins with `start`, ASCII letters matched without regard
// to case, as URL schemes and HTTP header names are.
bool StartsWithNoCase(std::string_view text, std::string_view start);

// The name as it may be shown: a URL's user and password are never printed.
std::string WithoutUserInfo(std::string_view name);

// Where an s3:// name points. The bucket ends at the first '/'; the key is
// the rest, as given.
struct S3Location {
  std::string bucket;
  std::string key;
};
std::optional<S3Location> ParseS3Name(std::string_view name);

// Whether an s3:// name stands for the objects below it rather than for
// one: a bucket alone, a name ending in '/', or, in a walk, any prefix.
bool IsS3Listing(std::string_view name, bool recursive);

// Percent-encodes as request signing expects: every byte but A-Z a-z 0-9
// - _ . ~ (and '/' when `keep_slash`), as %XX in upper case.
std::string UriEncode(std::string_view text, bool keep_slash);
// Undoes percent-encoding; nullopt when a '%' is not followed by two hex
// digits.
std::optional<std::string> PercentDecode(std::string_view text);

// What a Content-Range header says of a ranged answer: "bytes FIRST-LAST/TOTAL",
// or for a range past the end "bytes */TOTAL" (first and last then -1).
struct ContentRange {
  std::int64_t first = -1;
  std::int64_t last = -1;
  std::int64_t total = -1;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);
// A count of bytes, as Content-Length gives it: decimal digits only.
std::optional<std::int64_t> ParseByteCount(std::string_view value);

// One page of an S3 object listing (ListObjectsV2, with encoding-type=url).
struct ListPage {
  std::vector<std::string> keys;
  bool truncated = false;
  std::string next_token;
};
// Nullopt when the text is not such a listing.
std::optional<ListPage> ParseListPage(std::string_view xml);
// The <Code> of an S3 error answer, or empty.
std::string ErrorCodeOf(std::string_view xml);

}  // namespace tavik::fileio
