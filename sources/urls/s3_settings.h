#pragma once

#include <string>
#include <string_view>

#include "sources/urls/remote_names.h"
#include "system/process.h"

namespace tavik::sources {

// Where s3:// requests go and how they are signed, found as the S3 tools
// find them: the environment first, then the shared credentials and config
// files of the profile.
struct S3Settings {
  // Without a trailing '/'. Set by the user for another store than AWS's,
  // which is then addressed path-style, as such stores expect.
  std::string endpoint;
  bool custom_endpoint = false;
  std::string region = "us-east-1";
  bool sign = true;
  std::string access_key;
  std::string secret_key;
  std::string session_token;
};

// False, with what the user has to set, when requests are to be signed and
// no credentials are found, or a profile named in the environment is in
// neither file. Nothing found ever appears in `problem`.
bool FindS3Settings(const sys::System& system, bool sign, S3Settings& settings, std::string& problem);

std::string ObjectUrl(const S3Settings& settings, const S3Location& location);
// The first page when `token` is empty.
std::string ListUrl(const S3Settings& settings, std::string_view bucket, std::string_view prefix,
                    std::string_view token);

}  // namespace tavik::sources
