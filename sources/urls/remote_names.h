#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::sources {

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

// An http:// or https:// name as it is sent: after the host, what a URL
// cannot carry as it is (a space, a byte outside ASCII, " < > \ ^ ` { | })
// is percent-encoded, and a '%' is kept, so that what the user encoded
// stays encoded once. Nullopt when the name holds a control byte, which no
// URL carries and no encoding could make the name the user meant.
std::optional<std::string> UrlToSend(std::string_view name);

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

// The answer to a GET of bytes 0 to want-1, as far as it was taken in.
struct RangedAnswer {
  long status = 0;
  std::optional<std::string_view> content_range;
  // -1 when none was sent.
  std::int64_t content_length = -1;
  // The bytes kept: the range's, or an error answer's first bytes.
  std::string_view body;
  std::size_t want = 0;
  // The body ended where the server ended it, not where the reader stopped.
  bool whole = false;
};
// The object's length, when the answer holds together with what was asked;
// nullopt when any part of it does not, so that nothing of it is believed.
std::optional<std::int64_t> ObjectLength(const RangedAnswer& answer);

// One object of a listing page; its size is -1 when the page gave none.
struct ListedObject {
  std::string key;
  std::int64_t size = -1;
};
// One page of an S3 object listing (ListObjectsV2, with encoding-type=url).
struct ListPage {
  std::vector<ListedObject> objects;
  bool truncated = false;
  std::string next_token;
};
// Nullopt when the text is not such a listing.
std::optional<ListPage> ParseListPage(std::string_view xml);

// Whether the pages of one listing lead somewhere. A store that hands back a
// place to go on from that was already asked for, or a page that begins
// where an earlier one began or the last one ended, would list the same
// keys again, for ever: such a page is not taken.
class ListingPages {
 public:
  // False when the page brings nothing new; taken otherwise.
  bool Take(const ListPage& page);

 private:
  std::set<std::string> tokens_;
  std::set<std::string> first_keys_;
  std::string last_key_;
};

// The <Code> of an S3 error answer, or empty.
std::string ErrorCodeOf(std::string_view xml);
// The text of one element of an S3 error answer, such as <Region>.
std::optional<std::string> ErrorField(std::string_view xml, std::string_view tag);

// Whether a store's word for a region can be one: a region goes into a
// host name and into what a request is signed for, so nothing else is
// taken from a server.
bool IsRegionName(std::string_view text);

}  // namespace tavik::sources
