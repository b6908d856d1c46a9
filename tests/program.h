#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"

namespace tavik {

// The program the end-to-end tests run: the one built here, unless
// TAVIK_UNDER_TEST names another (to see a new test fail on an older build).
inline std::string ProgramUnderTest() {
  const char* const other = std::getenv("TAVIK_UNDER_TEST");
  return other != nullptr && *other != '\0' ? other : TAVIK_PROGRAM;
}

// The built program, run on files made here. Nothing may ever reach
// standard error.
class Program : public ::testing::Test {
 protected:
  static testing::Outcome Run(const std::vector<std::string>& args, const std::string& program = ProgramUnderTest()) {
    testing::Outcome outcome = testing::RunProgram(program, args);
    EXPECT_EQ(outcome.err, "");
    return outcome;
  }

  testing::TempDir dir;
};

inline std::string Report(const char* format, long long runs, unsigned width, unsigned height, unsigned colors) {
  return std::string(format) + " Pixel Run Format\r\n" + "Run Count = " + std::to_string(runs) + "\r\n" +
         "Width     = " + std::to_string(width) + "\r\n" + "Height    = " + std::to_string(height) + "\r\n" +
         "Colors    = " + std::to_string(colors) + "\r\n";
}

// Every line of `out` led by `name` and ": ", as --each shows each file's.
inline std::string Prefixed(const std::string& name, const std::string& out) {
  std::string all;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find("\r\n", at);
    const std::size_t next = end == std::string::npos ? out.size() : end + 2;
    all += name + ": " + out.substr(at, next - at);
    at = next;
  }
  return all;
}

inline constexpr char kMissing[] = "File does not exist!\r\n";
inline constexpr char kInvalid[] = "Not a valid Pelorin SPR/PPR file.\r\n";

// A name the program is given, made in a fresh directory, and the one line
// it must answer with.
struct Refusal {
  const char* name;
  std::function<std::string(const testing::TempDir&)> make;
  const char* out;
};

// Refusals of inputs only this platform has.
std::vector<Refusal> PlatformRefusals();

}  // namespace tavik
