// The library's call on bytes beside the program's own step it wraps, per
// header, over five headers: a whole Single file's, a whole Packed file's,
// one cut short, a text file's and an empty file's.
//
//   library time EXAMPLES REPS CALLS
//     Checks that both give the same result for each header, then, REPS
//     times over, CALLS calls of each on each header, the two taking turns
//     to go first. Prints a line per repetition and header:
//       rep HEADER library_ns readhead_ns
//     (nanoseconds a call), and one per repetition for the five together:
//       rep all library_ns readhead_ns
//   library count FUNCTION EXAMPLES CALLS [HEADER]
//     CALLS calls of FUNCTION (library or readhead) on each header in turn,
//     or on HEADER alone, untimed, for callgrind: a run with 0 calls is the
//     rest of the run.
//
// Built against the archive of a build (it holds every layer) with the
// driver's headers; nothing of it goes into the project's build.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "lib/tavik.h"

namespace {

struct Header {
  const char* name;
  std::vector<std::uint8_t> bytes;  // the first bytes, up to a header's size
  std::int64_t length;              // the whole file's
};

std::vector<std::uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "library: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Header> Headers(const std::string& examples) {
  const auto single = Slurp(examples + "/single.spr");
  const auto packed = Slurp(examples + "/packed.ppr");
  const auto first = [](const std::vector<std::uint8_t>& file, std::size_t count) {
    return std::vector<std::uint8_t>(file.begin(), file.begin() + std::min(count, file.size()));
  };
  const std::string text = "not a picture\n";
  return {
      {"spr", first(single, TAVIK_HEAD_SIZE), static_cast<std::int64_t>(single.size())},
      {"ppr", first(packed, TAVIK_HEAD_SIZE), static_cast<std::int64_t>(packed.size())},
      {"cut", first(single, 10), 10},
      {"text", std::vector<std::uint8_t>(text.begin(), text.end()), static_cast<std::int64_t>(text.size())},
      {"empty", {}, 0},
  };
}

// Keeps the compiler from dropping or merging calls whose results are not
// otherwise used: the calls live in another object, but the loop around
// them must not be reasoned away either.
template <typename T>
inline void Keep(T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}

inline void CallLibrary(const Header& h) {
  tavik_result result;
  tavik_examine_bytes(h.bytes.data(), h.bytes.size(), h.length, &result);
  Keep(result);
}

inline void CallReportHead(const Header& h) {
  tavik::core::FileResult result =
      tavik::core::ExamineHead(std::span<const std::uint8_t>(h.bytes.data(), h.bytes.size()), h.length);
  Keep(result);
}

int StatusOf(tavik::core::Outcome outcome) {
  switch (outcome) {
    case tavik::core::Outcome::Ok:
      return TAVIK_OK;
    case tavik::core::Outcome::Missing:
      return TAVIK_MISSING;
    case tavik::core::Outcome::Invalid:
      return TAVIK_INVALID;
    case tavik::core::Outcome::Error:
      return TAVIK_ERROR;
  }
  return -1;
}

// Two calls that worked out different things would make the times below a
// comparison of different work; and each header must give what it is made
// to give, or the five are not the five cases.
void Check(const std::vector<Header>& headers) {
  const int expected[] = {TAVIK_OK, TAVIK_OK, TAVIK_ERROR, TAVIK_INVALID, TAVIK_INVALID};
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const Header& h = headers[i];
    tavik_result c{};
    if (tavik_examine_bytes(h.bytes.data(), h.bytes.size(), h.length, &c) != 0) {
      std::fprintf(stderr, "library: the call refused the %s header\n", h.name);
      std::exit(2);
    }
    const auto d = tavik::core::ExamineHead(std::span<const std::uint8_t>(h.bytes.data(), h.bytes.size()), h.length);
    const bool same =
        c.status == StatusOf(d.outcome) && c.error == d.error && (c.values_known != 0) == d.values_shown &&
        (!d.values_shown ||
         (c.runs == d.runs && c.width == d.values.width && c.height == d.values.height && c.colors == d.values.colors));
    if (!same || c.status != expected[i]) {
      std::fprintf(stderr, "library: the %s header: the call says status %d, ReportHead %d, expected %d\n", h.name,
                   c.status, StatusOf(d.outcome), expected[i]);
      std::exit(2);
    }
  }
}

template <typename Call>
double NanosecondsPerCall(const Header& h, long calls, Call call) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) call(h);
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(calls);
}

int Time(const std::vector<Header>& headers, int reps, long calls) {
  // A first pass of each, untimed, brings code and data into the caches.
  for (const Header& h : headers) {
    NanosecondsPerCall(h, calls / 10 + 1, CallLibrary);
    NanosecondsPerCall(h, calls / 10 + 1, CallReportHead);
  }
  for (int rep = 0; rep < reps; ++rep) {
    double library_all = 0;
    double head_all = 0;
    for (const Header& h : headers) {
      double library_ns;
      double head_ns;
      if (rep % 2 == 0) {
        library_ns = NanosecondsPerCall(h, calls, CallLibrary);
        head_ns = NanosecondsPerCall(h, calls, CallReportHead);
      } else {
        head_ns = NanosecondsPerCall(h, calls, CallReportHead);
        library_ns = NanosecondsPerCall(h, calls, CallLibrary);
      }
      std::printf("%d %s %.3f %.3f\n", rep, h.name, library_ns, head_ns);
      library_all += library_ns;
      head_all += head_ns;
    }
    std::printf("%d all %.3f %.3f\n", rep, library_all, head_all);
  }
  return 0;
}

int Count(const std::vector<Header>& headers, const std::string& function, long calls, const std::string& only) {
  // Chosen before the loop, so that each call costs the loop nothing more
  // than a call on all five does.
  std::vector<Header> chosen;
  for (const Header& h : headers) {
    if (only.empty() || only == h.name) chosen.push_back(h);
  }
  for (long i = 0; i < calls; ++i) {
    for (const Header& h : chosen) {
      if (function == "library") {
        CallLibrary(h);
      } else {
        CallReportHead(h);
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "time" && argc == 5) {
    const auto headers = Headers(argv[2]);
    Check(headers);
    return Time(headers, std::atoi(argv[3]), std::atol(argv[4]));
  }
  if (mode == "count" && (argc == 5 || argc == 6) &&
      (std::strcmp(argv[2], "library") == 0 || std::strcmp(argv[2], "readhead") == 0)) {
    const auto headers = Headers(argv[3]);
    Check(headers);
    const std::string only = argc == 6 ? argv[5] : "";
    if (!only.empty() &&
        std::none_of(headers.begin(), headers.end(), [&](const Header& h) { return only == h.name; })) {
      std::fprintf(stderr, "library: no header %s\n", only.c_str());
      return 2;
    }
    return Count(headers, argv[2], std::atol(argv[4]), only);
  }
  std::fprintf(stderr,
               "usage: library time EXAMPLES REPS CALLS\n"
               "       library count library|readhead EXAMPLES CALLS [HEADER]\n");
  return 2;
}
