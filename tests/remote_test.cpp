#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/result.h"
#include "sources/examination.h"
#include "sources/urls/remote_names.h"
#include "sources/urls/s3_settings.h"
#include "tests/header_cases.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"

namespace tavik {
namespace {

using sources::ContentRange;

TEST(RemoteNames, OnlyTheThreeSchemesAreRemote) {
  const struct {
    const char* name;
    bool remote;
    bool s3;
  } cases[] = {
      {"s3://bucket/key", true, true},
      {"S3://bucket/key", true, true},
      {"https://host/x", true, false},
      {"HTTP://host/x", true, false},
      {"./s3://bucket/key", false, false},
      {"s3:/bucket/key", false, false},
      {"ftp://host/x", false, false},
      {"s3", false, false},
      {"", false, false},
      {"file:///etc/passwd", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sources::IsRemoteName(c.name), c.remote);
    EXPECT_EQ(sources::IsS3Name(c.name), c.s3);
  }
}

TEST(RemoteNames, UserAndPasswordAreNeverShown) {
  const struct {
    const char* given;
    const char* shown;
  } cases[] = {
      {"https://user:secret@host/a@b", "https://host/a@b"},
      {"http://user@host:8080/x?y=@", "http://host:8080/x?y=@"},
      {"https://a:b@c:d@host", "https://host"},
      {"https://host/path@x", "https://host/path@x"},
      {"s3://bucket/key@x", "s3://bucket/key@x"},
      {"local@name", "local@name"},
      // The host ends where a query or a fragment begins, path or none.
      {"https://host?who=a@b", "https://host?who=a@b"},
      {"https://host#a@b", "https://host#a@b"},
      {"https://user:pw@host?who=a@b", "https://host?who=a@b"},
  };
  for (const auto& c : cases) EXPECT_EQ(sources::WithoutUserInfo(c.given), c.shown) << c.given;
}

TEST(RemoteNames, AUrlIsSentWithWhatItCannotCarryEncoded) {
  const struct {
    const char* given;
    std::optional<std::string> sent;
  } cases[] = {
      {"https://host/with space.spr", "https://host/with%20space.spr"},
      {"https://host/a b?x y=1 2#c d", "https://host/a%20b?x%20y=1%202#c%20d"},
      // What is encoded already stays as it is, a lone '%' too.
      {"https://host/a%20b c%2F%zz%", "https://host/a%20b%20c%2F%zz%"},
      {"https://host/\xC3\xA9t\xC3\xA9.spr", "https://host/%C3%A9t%C3%A9.spr"},
      // The first byte past ASCII and the last of it.
      {"https://host/\xC3\x80~", "https://host/%C3%80~"},
      {"http://host/\"<>\\^`{|}", "http://host/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"https://host/plain-._~!$&'()*+,;=:@/x.spr?a=b&c", "https://host/plain-._~!$&'()*+,;=:@/x.spr?a=b&c"},
      // The host is the library's to read.
      {"https://u:p w@h\xC3\xA9:8443/a", "https://u:p w@h\xC3\xA9:8443/a"},
      {"https://host", "https://host"},
      {"https://host?q=a b", "https://host?q=a%20b"},
      {"https://host/a\nb", std::nullopt},
      {"https://host/a\tb", std::nullopt},
      {"https://host/a\x7F", std::nullopt},
      {"https://ho\rst/a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sources::UrlToSend(c.given), c.sent) << c.given;
}

TEST(RemoteNames, S3NamesAndListings) {
  const struct {
    const char* name;
    std::optional<sources::S3Location> location;
    bool listed;
    bool listed_in_walk;
  } cases[] = {
      {"s3://b/key.spr", sources::S3Location{"b", "key.spr"}, false, true},
      {"s3://b/dir/", sources::S3Location{"b", "dir/"}, true, true},
      {"s3://b", sources::S3Location{"b", ""}, true, true},
      {"s3://b/", sources::S3Location{"b", ""}, true, true},
      {"s3://b/a//b", sources::S3Location{"b", "a//b"}, false, true},
      {"s3:///key", std::nullopt, false, false},
      {"https://host/dir/", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<sources::S3Location> location = sources::ParseS3Name(c.name);
    ASSERT_EQ(location.has_value(), c.location.has_value());
    if (location) {
      EXPECT_EQ(location->bucket, c.location->bucket);
      EXPECT_EQ(location->key, c.location->key);
    }
    EXPECT_EQ(sources::IsS3Listing(c.name, false), c.listed);
    EXPECT_EQ(sources::IsS3Listing(c.name, true), c.listed_in_walk);
  }
}

TEST(RemoteNames, EncodingRoundTripsEveryByte) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  const std::string encoded = sources::UriEncode(every, false);
  EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~%"),
            std::string::npos);
  EXPECT_EQ(sources::PercentDecode(encoded), every);
  EXPECT_EQ(sources::UriEncode("a b/c+d%é", true), "a%20b/c%2Bd%25%C3%A9");
  EXPECT_EQ(sources::UriEncode("a/b", false), "a%2Fb");
  for (const char* bad : {"%", "%4", "%G0", "x%0"}) EXPECT_EQ(sources::PercentDecode(bad), std::nullopt) << bad;
}

TEST(RemoteNames, ContentRangeIsReadExactly) {
  const struct {
    const char* value;
    std::optional<ContentRange> range;
  } cases[] = {
      {"bytes 0-23/400", ContentRange{0, 23, 400}},
      {"bytes 0-23/5497558138880", ContentRange{0, 23, 5497558138880}},
      {"Bytes 0-9/10", ContentRange{0, 9, 10}},
      {"bytes */0", ContentRange{-1, -1, 0}},
      {"bytes 0-23/*", std::nullopt},
      {"bytes 5-3/10", std::nullopt},
      {"bytes -1-3/10", std::nullopt},
      {"bytes 0-23/40x", std::nullopt},
      {"items 0-23/400", std::nullopt},
      {"bytes 0-23", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::optional<ContentRange> range = sources::ParseContentRange(c.value);
    ASSERT_EQ(range.has_value(), c.range.has_value());
    if (range) {
      EXPECT_EQ(range->first, c.range->first);
      EXPECT_EQ(range->last, c.range->last);
      EXPECT_EQ(range->total, c.range->total);
    }
  }
}

TEST(RemoteNames, ContentLengthIsDigitsOnly) {
  EXPECT_EQ(sources::ParseByteCount("400"), 400);
  EXPECT_EQ(sources::ParseByteCount("5497558138880"), std::int64_t{5} << 40);
  EXPECT_EQ(sources::ParseByteCount("0"), 0);
  for (const char* bad : {"", "-0", "-4", "+4", "4x", " 4", "99999999999999999999"}) {
    EXPECT_EQ(sources::ParseByteCount(bad), std::nullopt) << bad;
  }
}

TEST(RemoteNames, ListingPagesGiveEveryKeyWhole) {
  const std::string page =
      R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)"
      "<Name>b</Name><Prefix></Prefix><KeyCount>3</KeyCount><IsTruncated>true</IsTruncated>"
      "<NextContinuationToken>a+b/c=&amp;d</NextContinuationToken>"
      "<Contents><Key>a%20b.spr</Key><Size>1</Size></Contents>"
      "<Contents><Key>dir/%C3%A9%0A%26.ppr</Key><Size>0</Size></Contents>"
      "<Contents><Key>%25%2B</Key><Size>5497558138880</Size></Contents>"
      "<Contents><Key>no-size</Key></Contents></ListBucketResult>";
  const std::optional<sources::ListPage> parsed = sources::ParseListPage(page);
  ASSERT_TRUE(parsed);
  std::vector<std::string> keys;
  std::vector<std::int64_t> sizes;
  for (const sources::ListedObject& object : parsed->objects) {
    keys.push_back(object.key);
    sizes.push_back(object.size);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a b.spr", "dir/\xC3\xA9\n&.ppr", "%+", "no-size"}));
  EXPECT_EQ(sizes, (std::vector<std::int64_t>{1, 0, std::int64_t{5} << 40, -1}));
  EXPECT_TRUE(parsed->truncated);
  EXPECT_EQ(parsed->next_token, "a+b/c=&d");

  const std::string last = "<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>";
  ASSERT_TRUE(sources::ParseListPage(last));
  EXPECT_TRUE(sources::ParseListPage(last)->objects.empty());
  const std::string empty_token =
      "<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken></NextContinuationToken>"
      "<Contents><Key>a</Key></Contents></ListBucketResult>";
  // A page cut short anywhere, even after its last key, says less than it
  // holds: never the last page.
  const std::string cut = page.substr(0, page.size() - std::string("</ListBucketResult>").size());
  const std::string bad_size =
      "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>a</Key><Size>-1</Size></Contents>"
      "</ListBucketResult>";
  for (const char* bad : {
           // More promised, but not where from: taking it would list the
           // first page again, for ever.
           "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>",
           empty_token.c_str(),
           cut.c_str(),
           "<ListBucketResult><Contents><Key>a</Key></Contents></ListBucketResult>",
           "<ListBucketResult><IsTruncated>maybe</IsTruncated></ListBucketResult>",
           "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>%zz</Key></Contents></ListBucketResult>",
           bad_size.c_str(),
           "<Error><Code>NoSuchBucket</Code></Error>",
       }) {
    EXPECT_FALSE(sources::ParseListPage(bad)) << bad;
  }
  EXPECT_EQ(sources::ErrorCodeOf("<Error><Code>NoSuchBucket</Code></Error>"), "NoSuchBucket");
}

sources::ListPage Page(std::vector<std::string> keys, std::string next_token = "") {
  sources::ListPage page;
  for (std::string& key : keys) page.objects.push_back({std::move(key), 1});
  page.truncated = !next_token.empty();
  page.next_token = std::move(next_token);
  return page;
}

// A listing goes on only while each page leads somewhere new: a store that
// loops gives no key twice.
TEST(RemoteNames, AListingThatLeadsBackIsNotFollowed) {
  const struct {
    const char* what;
    std::vector<sources::ListPage> pages;
    // How many pages are taken before one is refused; all when none is.
    std::size_t taken;
  } cases[] = {
      {"pages that lead on", {Page({"a", "b"}, "t1"), Page({"c"}, "t2"), Page({"d"})}, 3},
      {"an empty page before the last, as some stores send", {Page({"a"}, "t1"), Page({}, "t2"), Page({})}, 3},
      {"one token every time", {Page({"a", "b"}, "t"), Page({"a", "b"}, "t")}, 1},
      {"a token given again later", {Page({"a"}, "t1"), Page({"b"}, "t2"), Page({"c"}, "t1")}, 2},
      {"empty pages handing back a token", {Page({}, "t1"), Page({}, "t2"), Page({}, "t1")}, 2},
      {"the token ignored: the first page again", {Page({"a", "b"}, "t1"), Page({"a", "b"}, "t2")}, 1},
      {"an earlier page again", {Page({"a"}, "t1"), Page({"b"}, "t2"), Page({"a"}, "t3")}, 2},
      {"a page that begins where the last one ended", {Page({"a", "b"}, "t1"), Page({"b", "c"}, "t2")}, 1},
      {"the last page again", {Page({"a"}, "t1"), Page({"b"}), Page({"b"})}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sources::ListingPages pages;
    std::size_t taken = 0;
    while (taken < c.pages.size() && pages.Take(c.pages[taken])) ++taken;
    EXPECT_EQ(taken, c.taken);
  }
}

// The answer to a GET of the first bytes: its length is believed only when
// everything in it agrees with what was asked.
TEST(RemoteNames, ARangedAnswerIsBelievedOnlyWhole) {
  const std::string head(24, 'x');
  const std::string five(5, 'x');
  const std::string empty_error =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>InvalidRange</Code><Message>The requested range is "
      "not satisfiable</Message><RangeRequested>bytes=0-23</RangeRequested><ActualObjectSize>0</ActualObjectSize>"
      "</Error>";
  const std::string sized_error = "<Error><Code>InvalidRange</Code><ActualObjectSize>5</ActualObjectSize></Error>";
  const std::string other_error = "<Error><Code>NoSuchKey</Code><ActualObjectSize>0</ActualObjectSize></Error>";
  const std::string no_error = "<Answer><Code>InvalidRange</Code><ActualObjectSize>0</ActualObjectSize></Answer>";
  const struct {
    const char* what;
    long status;
    std::optional<std::string_view> content_range;
    std::int64_t content_length;
    std::string_view body;
    bool whole;
    std::optional<std::int64_t> length;
  } cases[] = {
      {"the range asked", 206, "bytes 0-23/400", 24, head, true, 400},
      {"all of a short object", 206, "bytes 0-4/5", 5, five, true, 5},
      {"a range not from the start", 206, "bytes 1-24/400", 24, head, true, std::nullopt},
      {"a range not from the start, of the length sent", 206, "bytes 1-23/400", 24, head, true, std::nullopt},
      {"a range not from the start, of a short object", 206, "bytes 5-9/10", 5, five, true, std::nullopt},
      {"a range longer than the object", 206, "bytes 0-23/20", 24, head, true, std::nullopt},
      {"fewer bytes than the range", 206, "bytes 0-23/400", 5, five, true, std::nullopt},
      {"a range shorter than asked of a long object", 206, "bytes 0-4/400", 5, five, true, std::nullopt},
      {"no Content-Range", 206, std::nullopt, 24, head, true, std::nullopt},
      {"the whole object", 200, std::nullopt, 400, head, false, 400},
      {"the whole of a short object", 200, std::nullopt, 5, five, true, 5},
      {"the whole object, of no length given, ended", 200, std::nullopt, -1, five, true, 5},
      {"the whole object, of no length given, cut", 200, std::nullopt, -1, head, false, std::nullopt},
      {"an empty object, by Content-Range", 416, "bytes */0", -1, "", true, 0},
      {"an empty object, as S3 says it", 416, std::nullopt, 343, empty_error, true, 0},
      {"both saying empty", 416, "bytes */0", 343, empty_error, true, 0},
      {"a non-empty object, by Content-Range", 416, "bytes */5", -1, "", true, std::nullopt},
      {"a non-empty object, as S3 says it", 416, std::nullopt, 60, sized_error, true, std::nullopt},
      {"the two disagreeing", 416, "bytes */0", 60, sized_error, true, std::nullopt},
      {"no word of the size", 416, std::nullopt, 0, "", true, std::nullopt},
      {"an error that is not about the range", 416, std::nullopt, 60, other_error, true, std::nullopt},
      {"a body that is no error", 416, std::nullopt, 60, no_error, true, std::nullopt},
      {"a Content-Range that means nothing", 416, "bytes 0-23/0", -1, "", true, std::nullopt},
      {"an answer of another kind", 204, std::nullopt, 0, "", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sources::RangedAnswer answer;
    answer.status = c.status;
    answer.content_range = c.content_range;
    answer.content_length = c.content_length;
    answer.body = c.body;
    answer.want = 24;
    answer.whole = c.whole;
    EXPECT_EQ(sources::ObjectLength(answer), c.length);
  }
}

TEST(RemoteNames, ARegionNamedByAStoreIsTakenOnlyAsARegion) {
  for (const char* region : {"eu-west-3", "us-gov-west-1", "default", "zone_a", "US-EAST-1"}) {
    EXPECT_TRUE(sources::IsRegionName(region)) << region;
  }
  for (const char* bad : {"", "-x", "eu-west-3:s3", "eu.example.com", "a/b", "a b", "eu-west-3\r\n"}) {
    EXPECT_FALSE(sources::IsRegionName(bad)) << bad;
  }
}

// The environment and the shared files, as the S3 tools read them.
class S3Settings : public ::testing::Test {
 protected:
  S3Settings() {
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                             "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_S3"}) {
      host.environment[name] = std::nullopt;
    }
    host.environment["HOME"] = dir.Path("home");
    host.environment["AWS_SHARED_CREDENTIALS_FILE"] = dir.Path("credentials");
    host.environment["AWS_CONFIG_FILE"] = dir.Path("config");
  }

  bool Find(bool sign = true) { return sources::FindS3Settings(host.system, sign, settings, problem); }

  testing::TempDir dir;
  testing::FakeHost host;
  sources::S3Settings settings;
  std::string problem;
};

TEST_F(S3Settings, TheEnvironmentComesFirstThenTheProfile) {
  dir.Write("credentials", testing::Text("[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = FILESECRET\n"
                                         "[work]\naws_access_key_id=WORKKEY\naws_secret_access_key=WORKSECRET\n"
                                         "aws_session_token = WORKTOKEN\n"));
  dir.Write("config", testing::Text("[default]\nregion = eu-west-1\n[profile work]\nregion=ap-south-1\n"
                                    "s3 =\n  endpoint_url = http://127.0.0.1:9000/\n"));
  ASSERT_TRUE(Find());
  EXPECT_EQ(settings.access_key, "FILEKEY");
  EXPECT_EQ(settings.region, "eu-west-1");
  EXPECT_FALSE(settings.custom_endpoint);
  EXPECT_EQ(sources::ObjectUrl(settings, {"bucket", "a b/c.spr"}),
            "https://bucket.s3.eu-west-1.amazonaws.com/a%20b/c.spr");
  // A name no host name can hold is addressed by path.
  EXPECT_EQ(sources::ObjectUrl(settings, {"my.bucket", "k"}), "https://s3.eu-west-1.amazonaws.com/my.bucket/k");
  // A host name's label holds at most 63 characters.
  const std::string longest(63, 'b');
  EXPECT_EQ(sources::ObjectUrl(settings, {longest, "k"}), "https://" + longest + ".s3.eu-west-1.amazonaws.com/k");
  const std::string too_long(64, 'b');
  EXPECT_EQ(sources::ObjectUrl(settings, {too_long, "k"}), "https://s3.eu-west-1.amazonaws.com/" + too_long + "/k");

  host.environment["AWS_PROFILE"] = "work";
  ASSERT_TRUE(Find());
  EXPECT_EQ(settings.access_key, "WORKKEY");
  EXPECT_EQ(settings.session_token, "WORKTOKEN");
  EXPECT_EQ(settings.region, "ap-south-1");
  EXPECT_EQ(settings.endpoint, "http://127.0.0.1:9000");
  EXPECT_EQ(sources::ObjectUrl(settings, {"bucket", "k"}), "http://127.0.0.1:9000/bucket/k");
  EXPECT_EQ(
      sources::ListUrl(settings, "bucket", "a b/", "t+/="),
      "http://127.0.0.1:9000/bucket/?continuation-token=t%2B%2F%3D&encoding-type=url&list-type=2&prefix=a%20b%2F");

  host.environment["AWS_ACCESS_KEY_ID"] = "ENVKEY";
  host.environment["AWS_SECRET_ACCESS_KEY"] = "ENVSECRET";
  host.environment["AWS_REGION"] = "us-west-2";
  host.environment["AWS_ENDPOINT_URL"] = "https://store.example";
  ASSERT_TRUE(Find());
  EXPECT_EQ(settings.access_key, "ENVKEY");
  EXPECT_EQ(settings.secret_key, "ENVSECRET");
  EXPECT_EQ(settings.session_token, "");
  EXPECT_EQ(settings.region, "us-west-2");
  EXPECT_EQ(settings.endpoint, "https://store.example");
  host.environment["AWS_ENDPOINT_URL_S3"] = "https://s3.store.example";
  ASSERT_TRUE(Find());
  EXPECT_EQ(settings.endpoint, "https://s3.store.example");
}

TEST_F(S3Settings, TheRegionComesFromTheFirstPlaceThatGivesOne) {
  dir.Write("config", testing::Text("[default]\nregion = eu-west-1\n"));
  const struct {
    std::optional<std::string> region;
    std::optional<std::string> default_region;
    const char* found;
  } cases[] = {
      {"us-west-2", "ap-south-1", "us-west-2"},
      {std::nullopt, "ap-south-1", "ap-south-1"},
      {std::nullopt, std::nullopt, "eu-west-1"},
  };
  for (const auto& c : cases) {
    host.environment["AWS_REGION"] = c.region;
    host.environment["AWS_DEFAULT_REGION"] = c.default_region;
    ASSERT_TRUE(Find(false));
    EXPECT_EQ(settings.region, c.found);
  }
}

TEST_F(S3Settings, ANestedBlockEndsAtTheFirstKeyThatIsNotIndented) {
  dir.Write("config", testing::Text("[default]\ns3 =\n  endpoint_url = http://127.0.0.1:9000\n"
                                    "  addressing_style = path\nregion = eu-north-1\n"
                                    "endpoint_url = http://127.0.0.1:9999\n"));
  ASSERT_TRUE(Find(false));
  EXPECT_EQ(settings.region, "eu-north-1");
  // The nested address is the one for S3, before the profile's own.
  EXPECT_EQ(settings.endpoint, "http://127.0.0.1:9000");
}

TEST_F(S3Settings, WhatIsMissingIsSaidAndNothingFound) {
  EXPECT_FALSE(Find());
  EXPECT_NE(problem.find("--no-sign-request"), std::string::npos);
  // Unsigned requests need no credentials.
  EXPECT_TRUE(Find(false));
  EXPECT_FALSE(settings.sign);

  dir.Write("credentials", testing::Text("[default]\naws_access_key_id = KEY\naws_secret_access_key = SECRET\n"));
  host.environment["AWS_PROFILE"] = "nowhere";
  EXPECT_FALSE(Find());
  EXPECT_NE(problem.find("AWS_PROFILE"), std::string::npos);
  EXPECT_EQ(problem.find("SECRET"), std::string::npos);
  // A settings file that is not a file on disk is never waited on.
  host.environment["AWS_PROFILE"] = std::nullopt;
  host.environment["AWS_SHARED_CREDENTIALS_FILE"] = "/dev/zero";
  EXPECT_FALSE(Find());
}

// What one request gives, the first bytes and the length, is reported by the
// rules a file on disk is: every header case, cut to what a request asks.
TEST(RemoteHead, ReportsAsTheSameFileOnDisk) {
  testing::TempDir dir;
  const testing::RealSystem real;
  for (const HeaderCase& c : HeaderCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(c.name, c.bytes);
    const core::FileResult on_disk = sources::ExamineFile(real.system, path);
    const std::size_t head = std::min<std::size_t>(c.bytes.size(), sizeof(formats::HeaderBuffer));
    const core::FileResult read =
        core::ExamineHead(std::span(c.bytes.data(), head), static_cast<std::int64_t>(c.bytes.size()));
    EXPECT_EQ(read.outcome, on_disk.outcome);
    EXPECT_EQ(read.format, on_disk.format);
    EXPECT_EQ(read.values_shown, on_disk.values_shown);
    EXPECT_EQ(read.error, on_disk.error);
    EXPECT_EQ(read.size_known, on_disk.size_known);
    EXPECT_EQ(read.size, on_disk.size);
    EXPECT_EQ(read.invalid, on_disk.invalid);
    if (on_disk.values_shown) {
      EXPECT_EQ(read.runs, on_disk.runs);
      EXPECT_EQ(read.values.width, on_disk.values.width);
      EXPECT_EQ(read.values.height, on_disk.values.height);
      EXPECT_EQ(read.values.colors, on_disk.values.colors);
    }
  }
  // An object of the largest size S3 holds costs the same, and counts its
  // runs from the length the answer gave.
  const testing::Bytes big = testing::SingleFile(160, 100, 4, 400);
  const core::FileResult huge = core::ExamineHead(std::span(big.data(), 24), std::int64_t{5} << 40);
  EXPECT_EQ(huge.outcome, core::Outcome::Ok);
  EXPECT_EQ(huge.runs, formats::RunCount(formats::KindSingle, std::int64_t{5} << 40));
}

}  // namespace
}  // namespace tavik
