// Fuzz target over the library's call on bytes alone: any bytes, of any
// number, with any length the caller may claim. The first byte picks how
// the length is given; the rest are the file's first bytes. Whatever they
// are, the call answers where the bytes are all a file's header holds (a
// header's worth, or the whole of a shorter file, or any with no length),
// refuses the rest with a result that is never "ok", never reads past what
// it is given, and its record is whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/tavik.h"

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

bool Same(const tavik_result& a, const tavik_result& b) {
  return a.status == b.status && a.format == b.format && a.values_known == b.values_known &&
         a.runs_known == b.runs_known && a.runs == b.runs && a.width == b.width && a.height == b.height &&
         a.colors == b.colors && a.error == b.error && a.size_known == b.size_known && a.size == b.size &&
         a.reason == b.reason;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t how = data[0];
  // A copy of exactly the bytes given, so that a read past them is caught.
  const std::vector<std::uint8_t> head(data + 1, data + size);
  std::int64_t length = TAVIK_LENGTH_UNKNOWN;
  switch (how % 4) {
    case 0:
      length = static_cast<std::int64_t>(head.size());
      break;
    case 1:
      length = static_cast<std::int64_t>(head.size()) + how;
      break;
    case 2:
      length = (std::int64_t{1} << 42) + how;
      break;
    default:
      break;
  }
  const bool whole = length == TAVIK_LENGTH_UNKNOWN ||
                     static_cast<std::int64_t>(head.size()) >= (length < TAVIK_HEAD_SIZE ? length : TAVIK_HEAD_SIZE);
  tavik_result result{};
  const int returned = tavik_examine_bytes(head.data(), head.size(), length, &result);
  if (!whole) {
    Require(returned == -1 && result.status == TAVIK_MISSING && result.reason != nullptr &&
            std::string(result.reason) == "other");
    return 0;
  }
  Require(returned == 0);
  Require(result.status >= TAVIK_OK && result.status <= TAVIK_ERROR);
  Require((result.status == TAVIK_INVALID || result.status == TAVIK_MISSING) == (result.reason != nullptr));
  Require(result.status != TAVIK_OK || (result.format != nullptr && result.values_known));
  Require(result.size_known == (length != TAVIK_LENGTH_UNKNOWN));
  Require(!result.size_known || result.size == length);
  // Only a header's bytes count.
  tavik_result first{};
  const std::size_t header = head.size() < TAVIK_HEAD_SIZE ? head.size() : TAVIK_HEAD_SIZE;
  Require(tavik_examine_bytes(head.data(), header, length, &first) == 0);
  Require(Same(first, result));
  // A length shorter than the bytes given is no file's.
  if (!head.empty()) Require(tavik_examine_bytes(head.data(), head.size(), 0, &first) == -1);
  // The record is one whole line.
  const std::size_t needed = tavik_json_record("n", 1, &result, nullptr, 0);
  std::string record(needed, '\0');
  Require(tavik_json_record("n", 1, &result, record.data(), needed + 1) == needed);
  Require(record.front() == '{' && record.back() == '}' && record.find('\n') == std::string::npos);
  return 0;
}
