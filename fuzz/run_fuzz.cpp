// Fuzz target over a whole run: the fuzzer's bytes become the file named on
// the command line, and the run goes through the driver in-process with its
// output captured. Whatever the bytes, the run ends in one of the shapes a
// user may see, with status 0 or 1.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "driver/tavik.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

bool IsReport(std::string_view out) {
  const bool named = out.starts_with("Single Pixel Run Format\r\n") || out.starts_with("Packed Pixel Run Format\r\n");
  std::size_t lines = 0;
  for (const char c : out) lines += c == '\n';
  return named && lines == 5 && out.find("\r\nColors    = ") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tavik::testing::TempDir dir;
  const std::string path = dir.Write("input", tavik::testing::Bytes(data, data + size));

  tavik::testing::FakeHost host;
  const char* const words[] = {path.c_str()};
  const int status = tavik::testing::RunToExit(host, [&] {
    return tavik::driver::TavikMain({host.system, host.console}, words);
  });
  const std::string out = host.Output();
  if (status == 0) {
    Require(IsReport(out));
  } else {
    Require(status == 1);
    Require(out == "Not a valid Pelorin SPR/PPR file.\r\n" || out == "Error: 100\r\n");
  }
  return 0;
}
