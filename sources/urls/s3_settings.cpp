/*
 * Works out the region, endpoint and credentials for S3 requests, and builds the URLs those
 * requests go to. FindS3Settings reads the environment and the profile's sections of two INI
 * files, then fills an S3Settings value, taking for each setting the first source that has it.
 * ObjectUrl and ListUrl need that filled value: both start from BucketUrl, which chooses between
 * the bucket in the host name and the bucket in the path. No state is kept between calls, so the
 * files are read again each time settings are looked for.
 */
#include "sources/urls/s3_settings.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

namespace tavik::sources {
namespace {

// Settings files are small; anything larger is not one.
constexpr std::size_t kLargestSettingsFile = std::size_t{1} << 20;

std::optional<std::string> Variable(const sys::System& system, const char* name) {
  std::string value;
  // A variable set to nothing counts as unset, so an empty AWS_PROFILE still means the default
  // profile.
  if (!system.host.Environment(name, value) || value.empty()) return std::nullopt;
  return value;
}

// The whole of a settings file, or nullopt when there is none to read. Only
// a file on disk is read: a name set to a pipe or a device is not waited on.
std::optional<std::string> ReadSettingsFile(const sys::System& system, const std::string& path) {
  sys::InputKind kind{};
  sys::FileState state{};
  sys::FileIdentity identity{};
  const sys::HostHandle handle = system.host.OpenForReading(
      sys::kNoFolder, path.c_str(), {.may_wait = false, .what = sys::OpenRules::What::File}, kind, state, identity);
  if (handle < 0) return std::nullopt;
  std::string text;
  std::uint8_t block[4096];
  while (text.size() <= kLargestSettingsFile) {
    const std::int64_t count =
        sys::CallHonouringBreaks(system, [&] { return system.host.Read(handle, block, sizeof block); });
    if (count <= 0) break;
    text.append(reinterpret_cast<const char*>(block), static_cast<std::size_t>(count));
  }
  system.host.Close(handle);
  return text;
}

std::string_view Trim(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  // The length is last minus first plus one: for " a b\r" the first is 1 and the last 3, which
  // keeps the three characters "a b".
  return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

// One section of an INI file as the S3 tools write them: "key = value"
// lines, and a key with no value opening indented lines of its own, kept as
// "key.inner".
std::map<std::string, std::string> Section(std::string_view text, std::string_view wanted) {
  // A section that appears twice is merged, and a repeated key keeps its last value.
  std::map<std::string, std::string> values;
  bool inside = false;
  std::string nested;
  while (!text.empty()) {
    // A last line without '\n' makes find return npos, which min turns into the end of the text;
    // the min below likewise keeps remove_prefix within it.
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view raw = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const std::string_view line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      inside = Trim(line.substr(1, line.size() - 2)) == wanted;
      nested.clear();
      continue;
    }
    if (!inside) continue;
    // Only the first '=' splits the line, so a value may hold more of them, as a token ending in
    // "==" does.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string key(Trim(line.substr(0, equals)));
    const std::string value(Trim(line.substr(equals + 1)));
    // Asked of the raw line, since Trim has taken the indent off `line`. "s3 =" followed by "
    // endpoint_url = x" is kept as "s3.endpoint_url"; the next unindented key ends the nesting.
    const bool indented = raw[0] == ' ' || raw[0] == '\t';
    if (indented && !nested.empty()) {
      values[std::string(nested).append(".").append(key)] = value;
    } else if (value.empty()) {
      nested = key;
    } else {
      nested.clear();
      values[key] = value;
    }
  }
  return values;
}

std::optional<std::string> Home(const sys::System& system) {
  if (auto home = Variable(system, "HOME")) return home;
  return Variable(system, "USERPROFILE");
}

// A settings file named by `variable`, or found at ~/.aws/`name`.
std::optional<std::string> SettingsFile(const sys::System& system, const char* variable, const char* name) {
  // A path given by the variable is final: when it cannot be read, the file below the home folder
  // is not tried instead.
  if (const auto path = Variable(system, variable)) return ReadSettingsFile(system, *path);
  if (const auto home = Home(system)) return ReadSettingsFile(system, *home + "/.aws/" + name);
  return std::nullopt;
}

// What AWS's own names allow in a host name, with no dot (which a
// certificate for *.s3…amazonaws.com would not cover).
bool FitsInHostName(std::string_view bucket) {
  // 63 is the longest a single label of a host name may be. The lower bound also makes front() and
  // back() below valid.
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  const auto fits = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  return std::all_of(bucket.begin(), bucket.end(), fits) && bucket.front() != '-' && bucket.back() != '-';
}

// The bucket's own address, without a trailing '/'.
std::string BucketUrl(const S3Settings& settings, std::string_view bucket) {
  if (settings.custom_endpoint) return settings.endpoint + "/" + UriEncode(bucket, false);
  // A bucket such as "my.logs" or "Logs" fails the test and goes into the path instead.
  if (FitsInHostName(bucket)) return "https://" + std::string(bucket) + ".s3." + settings.region + ".amazonaws.com";
  return "https://s3." + settings.region + ".amazonaws.com/" + UriEncode(bucket, false);
}

}  // namespace

bool FindS3Settings(const sys::System& system, bool sign, S3Settings& settings, std::string& problem) {
  // Clears whatever an earlier call left. Region and endpoint are filled before credentials are
  // looked for, so a false return can leave them set.
  settings = S3Settings{};
  settings.sign = sign;
  const std::optional<std::string> named_profile = Variable(system, "AWS_PROFILE");
  const std::string profile = named_profile.value_or("default");
  const std::optional<std::string> credentials_file =
      SettingsFile(system, "AWS_SHARED_CREDENTIALS_FILE", "credentials");
  const std::optional<std::string> config_file = SettingsFile(system, "AWS_CONFIG_FILE", "config");
  const auto credentials =
      credentials_file ? Section(*credentials_file, profile) : std::map<std::string, std::string>{};
  // The config file heads a profile "work" with [profile work], where the credentials file has
  // plain [work]; only "default" is written alike in both.
  const auto config = config_file ? Section(*config_file, profile == "default" ? profile : "profile " + profile)
                                  : std::map<std::string, std::string>{};
  // Without AWS_PROFILE, having neither section is no error here: the environment may still supply
  // everything.
  if (named_profile && credentials.empty() && config.empty()) {
    problem = "the profile named in AWS_PROFILE is in neither ~/.aws/credentials nor ~/.aws/config";
    return false;
  }
  // The credentials file wins over the config file, and an empty value in the first does not hide
  // one in the second.
  const auto setting = [&](const char* key) -> std::optional<std::string> {
    for (const auto* values : {&credentials, &config}) {
      const auto found = values->find(key);
      if (found != values->end() && !found->second.empty()) return found->second;
    }
    return std::nullopt;
  };

  // With none of the three, the region S3Settings starts with stays.
  if (auto region = Variable(system, "AWS_REGION")) {
    settings.region = *region;
  } else if (auto fallback = Variable(system, "AWS_DEFAULT_REGION")) {
    settings.region = *fallback;
  } else if (auto configured = setting("region")) {
    settings.region = *configured;
  }

  // The name for S3 alone goes before the general one, first in the environment and then in the
  // profile.
  std::optional<std::string> endpoint = Variable(system, "AWS_ENDPOINT_URL_S3");
  if (!endpoint) endpoint = Variable(system, "AWS_ENDPOINT_URL");
  if (!endpoint) endpoint = setting("s3.endpoint_url");
  if (!endpoint) endpoint = setting("endpoint_url");
  // BucketUrl adds its own '/', so one left here would double it.
  if (endpoint) {
    while (!endpoint->empty() && endpoint->back() == '/') endpoint->pop_back();
    settings.endpoint = *endpoint;
    settings.custom_endpoint = true;
  }

  if (!sign) return true;
  const std::optional<std::string> key = Variable(system, "AWS_ACCESS_KEY_ID");
  const std::optional<std::string> secret = Variable(system, "AWS_SECRET_ACCESS_KEY");
  // Half a pair in the environment is passed over and the profile is tried. The session token is
  // read from the environment only along with this pair, since it belongs to the keys it was
  // issued with.
  if (key && secret) {
    settings.access_key = *key;
    settings.secret_key = *secret;
    settings.session_token = Variable(system, "AWS_SESSION_TOKEN").value_or("");
    return true;
  }
  const std::optional<std::string> profile_key = setting("aws_access_key_id");
  const std::optional<std::string> profile_secret = setting("aws_secret_access_key");
  if (profile_key && profile_secret) {
    settings.access_key = *profile_key;
    settings.secret_key = *profile_secret;
    settings.session_token = setting("aws_session_token").value_or("");
    return true;
  }
  problem =
      "no credentials were found: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or AWS_PROFILE, or give "
      "--no-sign-request for a public bucket";
  return false;
}

std::string ObjectUrl(const S3Settings& settings, const S3Location& location) {
  return BucketUrl(settings, location.bucket) + "/" + UriEncode(location.key, true);
}

std::string ListUrl(const S3Settings& settings, std::string_view bucket, std::string_view prefix,
                    std::string_view token) {
  // In the order of the parameters' names, encoded as signing wants them:
  // the query is signed as it is sent.
  std::string url = BucketUrl(settings, bucket) + "/?";
  // Left out for the first page, so the query then starts at encoding-type.
  if (!token.empty()) url += "continuation-token=" + UriEncode(token, false) + "&";
  // list-type=2 selects the listing that pages by continuation-token, and encoding-type=url has
  // keys come back percent-encoded, so that characters XML cannot carry survive.
  url += "encoding-type=url&list-type=2&prefix=" + UriEncode(prefix, false);
  return url;
}

}  // namespace tavik::sources
