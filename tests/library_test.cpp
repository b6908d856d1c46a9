// libtavik through its C interface: the records it gives are the program's,
// byte for byte, and any number of threads may call it at once.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/tavik.h"
#include "tests/header_cases.h"
#include "tests/program.h"
#include "tests/support/process_watch.h"

namespace tavik {
namespace {

// Sizes the record first and then fills it, as with snprintf: the call with a null buffer and size
// 0 only returns the length, which leaves out the terminator. The second call is given one byte
// more than that, so the terminating null lands on the one the string already keeps past its end.
std::string Json(const std::string& name, const tavik_result& result) {
  std::string record(tavik_json_record(name.data(), name.size(), &result, nullptr, 0), '\0');
  tavik_json_record(name.data(), name.size(), &result, record.data(), record.size() + 1);
  return record;
}

std::string Csv(const std::string& name, const tavik_result& result) {
  std::string record(tavik_csv_record(name.data(), name.size(), &result, nullptr, 0), '\0');
  tavik_csv_record(name.data(), name.size(), &result, record.data(), record.size() + 1);
  return record;
}

// Splits the program's output into records without their line endings, because the library's
// records carry none: "a\r\nb\r\n" gives "a" and "b". Empty text gives no lines, while an empty
// line within the text stays as an empty entry, so positions still match the files named.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// Every header case, and every start of both headers, one byte longer each
// time: the files the library and the program are held to.
std::vector<std::pair<std::string, testing::Bytes>> Files() {
  // Each name becomes a file name in the fixture's directory, so two entries with the same name
  // would share one path.
  std::vector<std::pair<std::string, testing::Bytes>> files;
  for (const HeaderCase& c : HeaderCases()) files.emplace_back(c.name, c.bytes);
  const testing::Bytes single = testing::SingleFile(160, 100, 4, 400);
  const testing::Bytes packed = testing::PackedFile(320, 200, 8, 300);
  // Both ends count: length 0 gives an empty file and the last pass a full head. The 400 and 300
  // bytes above must stay at least TAVIK_HEAD_SIZE, or these ranges would run past their end.
  for (std::size_t length = 0; length <= TAVIK_HEAD_SIZE; ++length) {
    files.emplace_back("single-" + std::to_string(length),
                       testing::Bytes(single.begin(), single.begin() + static_cast<std::ptrdiff_t>(length)));
    files.emplace_back("packed-" + std::to_string(length),
                       testing::Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(length)));
  }
  files.emplace_back("single.spr", single);
  files.emplace_back("packed.ppr", packed);
  return files;
}

class Library : public Program {
 protected:
  Library() {
    for (const auto& [name, bytes] : Files()) {
      paths.push_back(dir.Write(name, bytes));
      contents.push_back(bytes);
    }
    // The missing file must stay last, since the tests recognize it by its index alone. Its empty
    // contents only keep the two vectors the same length; they don't stand for an empty file,
    // which gets a different record.
    paths.push_back(dir.Path("not-there"));
    contents.emplace_back();
  }

  std::vector<std::string> paths;
  std::vector<testing::Bytes> contents;
};

TEST_F(Library, RecordsAreTheProgramsByteForByte) {
  std::vector<std::string> words = {"--jsonl"};
  words.insert(words.end(), paths.begin(), paths.end());
  const std::vector<std::string> json = Lines(Run(words).out);
  words[0] = "--csv";
  const std::vector<std::string> csv = Lines(Run(words).out);
  // Stops the test here on a mismatch, since the loop indexes both vectors by path. The CSV output
  // has one line more, its header, so the record of path i is at i + 1.
  ASSERT_EQ(json.size(), paths.size());
  ASSERT_EQ(csv.size(), paths.size() + 1);
  EXPECT_EQ(csv[0], tavik_csv_header());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    tavik_result from_path{};
    // A missing file is still an answered call: it returns 0 and the result says what was found.
    ASSERT_EQ(tavik_examine_path(paths[i].c_str(), &from_path), 0);
    EXPECT_EQ(Json(paths[i], from_path), json[i]);
    EXPECT_EQ(Csv(paths[i], from_path), csv[i + 1]);
    if (i + 1 == paths.size()) continue;  // no bytes to give for a missing file
    // The first bytes and the length alone give the same record.
    const testing::Bytes& bytes = contents[i];
    tavik_result from_bytes{};
    // Only the head is passed, but with the file's full length, from which the runs are counted:
    // single.spr must still come to 200 runs and size 400.
    ASSERT_EQ(tavik_examine_bytes(bytes.data(), std::min<std::size_t>(bytes.size(), TAVIK_HEAD_SIZE),
                                  static_cast<std::int64_t>(bytes.size()), &from_bytes),
              0);
    EXPECT_EQ(Json(paths[i], from_bytes), json[i]);
  }
}

TEST_F(Library, AnUnknownLengthLeavesOnlyTheCountAndSizeUnknown) {
  const testing::Bytes single = testing::SingleFile(160, 100, 4, 400);
  tavik_result result{};
  ASSERT_EQ(tavik_examine_bytes(single.data(), single.size(), TAVIK_LENGTH_UNKNOWN, &result), 0);
  EXPECT_EQ(Json("x", result),
            R"({"name":"x","status":"ok","format":"SPR","runs":null,"width":160,"height":100,"colors":16,)"
            R"("error":null,"size":null,"reason":null})");
  // Fewer bytes than a header are all the file holds.
  ASSERT_EQ(tavik_examine_bytes(single.data(), 10, TAVIK_LENGTH_UNKNOWN, &result), 0);
  // Ten bytes reach past the tag at offsets 0, 2 and 4, so the kind is known and the cut header is
  // an error, not an invalid file.
  EXPECT_EQ(result.status, TAVIK_ERROR);
  EXPECT_EQ(result.error, 100U);
}

// What no file can be is refused, and a refused call leaves a result that
// says nothing was read, so that a caller who does not check the return
// cannot record the file as read. Beside each edge, what is just inside it.
TEST_F(Library, WhatCannotBeAFileIsRefused) {
  const testing::Bytes packed = testing::PackedFile(320, 200, 8, 300);
  const std::uint8_t* const bytes = packed.data();
  const std::string refused =
      R"({"name":"x","status":"missing","format":null,"runs":null,"width":null,"height":null,"colors":null,)"
      R"("error":null,"size":null,"reason":"other"})";
  const struct {
    const char* name;
    const void* head;
    std::size_t count;
    std::int64_t length;
    bool taken;
  } cases[] = {
      {"no head, with bytes", nullptr, 4, 4, false},
      {"no head, and no bytes", nullptr, 0, 0, true},
      {"a length shorter than the bytes", bytes, 4, 3, false},
      {"a negative length", bytes, 4, -2, false},
      {"a negative length, with a header's bytes", bytes, TAVIK_HEAD_SIZE, -2, false},
      {"the most negative length", bytes, 4, INT64_MIN, false},
      {"the largest length", bytes, TAVIK_HEAD_SIZE, INT64_MAX, true},
      {"five bytes of a longer file", bytes, 5, 1000, false},
      {"five bytes of no known length", bytes, 5, TAVIK_LENGTH_UNKNOWN, true},
      {"a header less one byte of a longer file", bytes, TAVIK_HEAD_SIZE - 1, 300, false},
      {"a header less one byte of a file of a header", bytes, TAVIK_HEAD_SIZE - 1, TAVIK_HEAD_SIZE, false},
      {"nine bytes of a file of ten", bytes, 9, 10, false},
      {"all of a file of nine", bytes, 9, 9, true},
      {"nothing of a file of one byte", nullptr, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What the result held before is not left in it.
    tavik_result result{};
    ASSERT_EQ(tavik_examine_bytes(bytes, TAVIK_HEAD_SIZE, 300, &result), 0);
    ASSERT_EQ(result.status, TAVIK_OK);
    EXPECT_EQ(tavik_examine_bytes(c.head, c.count, c.length, &result), c.taken ? 0 : -1);
    if (!c.taken) {
      EXPECT_EQ(Json("x", result), refused);
      continue;
    }
    EXPECT_NE(result.status, TAVIK_MISSING);
    EXPECT_EQ(result.size_known, c.length == TAVIK_LENGTH_UNKNOWN ? 0 : 1);
    if (result.size_known) {
      EXPECT_EQ(result.size, c.length);
    }
  }
  tavik_result result{};
  EXPECT_EQ(tavik_examine_bytes(bytes, 4, 0, nullptr), -1);
  EXPECT_EQ(tavik_examine_path(nullptr, &result), -1);
  EXPECT_EQ(Json("x", result), refused);
  EXPECT_EQ(tavik_examine_path("x", nullptr), -1);
  // A record cut to the buffer, as snprintf cuts, says how long it is.
  char small[8];
  const std::size_t length = tavik_json_record("name", 4, &result, small, sizeof small);
  EXPECT_EQ(length, Json("name", result).size());
  EXPECT_EQ(std::string(small), Json("name", result).substr(0, 7));
}

// The program reads a URL over the network; the library opens no
// connection, so it refuses one rather than look for a local file of that
// spelling, which the program would not read. Such a file is reached as
// ./NAME, as it is by the program.
TEST_F(Library, AURLIsRefusedNotTakenForALocalPath) {
  std::filesystem::create_directories(dir.Path("https:/host"));
  dir.Write("https:/host/x.spr", testing::SingleFile(160, 100, 4, 400));
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path(""));
  const struct {
    const char* name;
    int returned;
    int status;
  } cases[] = {
      {"https://host/x.spr", -2, TAVIK_MISSING}, {"HTTPS://host/x.spr", -2, TAVIK_MISSING},
      {"http://host/x.spr", -2, TAVIK_MISSING},  {"s3://host/x.spr", -2, TAVIK_MISSING},
      {"./https://host/x.spr", 0, TAVIK_OK},     {"https:/host/x.spr", 0, TAVIK_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tavik_result result{};
    EXPECT_EQ(tavik_examine_path(c.name, &result), c.returned);
    EXPECT_EQ(result.status, c.status);
    if (c.returned != 0) {
      EXPECT_STREQ(result.reason, "other");
    }
  }
  std::filesystem::current_path(before);
}

// Eight threads call both calls at once, each checking every answer against
// the one worked out alone beforehand; ThreadSanitizer watches in CI.
TEST_F(Library, EightThreadsAtOnceGetTheAnswersOneThreadGets) {
  std::vector<std::string> expected;
  for (const std::string& path : paths) {
    tavik_result result{};
    tavik_examine_path(path.c_str(), &result);
    expected.push_back(Json(path, result));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    // The loop counter is copied because it changes while the threads run; the rest is shared by
    // reference, and of that only the atomic counter is written.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Each thread starts one path further on, so that different files are examined at the same
        // moment; thread 7 skips the first seven.
        for (std::size_t i = static_cast<std::size_t>(t) % paths.size(); i < paths.size(); ++i) {
          tavik_result result{};
          tavik_examine_path(paths[i].c_str(), &result);
          if (Json(paths[i], result) != expected[i]) ++wrong;
          if (i + 1 == paths.size()) continue;
          const testing::Bytes& bytes = contents[i];
          tavik_examine_bytes(bytes.data(), std::min<std::size_t>(bytes.size(), TAVIK_HEAD_SIZE),
                              static_cast<std::int64_t>(bytes.size()), &result);
          // The record worked out from the path serves here too, since the head and length must
          // give the same one.
          if (Json(paths[i], result) != expected[i]) ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// The results of many paths in one call, as Json gives each.
std::vector<std::string> JsonOfMany(const std::vector<std::string>& paths, unsigned jobs, int* returned) {
  std::vector<const char*> names;
  names.reserve(paths.size());
  for (const std::string& path : paths) names.push_back(path.c_str());
  // What the results held before is never left in them.
  tavik_result ok{};
  tavik_examine_bytes(nullptr, 0, 0, &ok);
  ok.status = TAVIK_OK;
  std::vector<tavik_result> results(paths.size(), ok);
  *returned = tavik_examine_many(names.data(), names.size(), jobs, results.data());
  std::vector<std::string> records;
  for (std::size_t i = 0; i < paths.size(); ++i) records.push_back(Json(paths[i], results[i]));
  return records;
}

std::vector<std::string> JsonOfEach(const std::vector<std::string>& paths) {
  std::vector<std::string> records;
  for (const std::string& path : paths) {
    tavik_result result{};
    EXPECT_EQ(tavik_examine_path(path.c_str(), &result), 0);
    records.push_back(Json(path, result));
  }
  return records;
}

// Beside every header case: a folder, a FIFO with no writer (never waited
// for, as the program never waits for one), names with a line feed, a
// backslash and a byte that is not UTF-8, an empty name and a file named
// twice.
TEST_F(Library, ManyInOneCallAreEachWhatTheCallForOnePathGives) {
  std::vector<std::string> all = paths;
  std::filesystem::create_directory(dir.Path("folder"));
  all.push_back(dir.Path("folder"));
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  all.push_back(dir.Path("fifo"));
  all.push_back(dir.Write("line\nfeed\\and \xFF.spr", testing::SingleFile(1, 2, 3, 40)));
  all.emplace_back("");
  all.push_back(paths.front());
  const std::vector<std::string> expected = JsonOfEach(all);
  for (const unsigned jobs : {0U, 1U, 8U, 256U}) {
    SCOPED_TRACE(jobs);
    int returned = 99;
    EXPECT_EQ(JsonOfMany(all, jobs, &returned), expected);
    EXPECT_EQ(returned, 0);
  }
  // None at all.
  EXPECT_EQ(tavik_examine_many(nullptr, 0, 4, nullptr), 0);
}

// A leased file first sends the call wide: it waits on its holder, who lets
// go once the system asks for it back, and with more than one job the files
// after it go to the pool meanwhile, whose results come back in any order.
// Each still lands at its own name's place, with one job or eight.
TEST_F(Library, ManyKeepTheirOrderOnThePool) {
  std::vector<std::string> many = {dir.Write("leased.ppr", testing::PackedFile(320, 200, 8, 300))};
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    const auto extra = static_cast<std::size_t>(i);
    switch (i % 4) {
      case 0:
        many.push_back(dir.Write("s" + n + ".spr", testing::SingleFile(160, 100, 4, 40 + extra)));
        break;
      case 1:
        many.push_back(dir.Write("p" + n + ".ppr", testing::PackedFile(static_cast<std::uint16_t>(i), 2, 8, 60)));
        break;
      case 2:
        many.push_back(dir.Path("missing" + n));
        break;
      default: {
        // Every start of a header, in turn.
        const testing::Bytes whole = testing::SingleFile(160, 100, 4, 400);
        many.push_back(
            dir.Write("cut" + n + ".spr", testing::Bytes(whole.begin(), whole.begin() + i % (TAVIK_HEAD_SIZE + 1))));
        break;
      }
    }
  }
  const std::vector<std::string> expected = JsonOfEach(many);
  for (const unsigned jobs : {1U, 8U}) {
    SCOPED_TRACE(jobs);
    const pid_t holder = testing::StartLeaseHolder(many.front());
    if (holder < 0) GTEST_SKIP() << "this file system or user cannot take a lease";
    int returned = 99;
    EXPECT_EQ(JsonOfMany(many, jobs, &returned), expected);
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(testing::WaitWithin(holder, std::chrono::seconds(20)), 0) << "the lease was never asked for";
  }
}

// Calls for many paths from eight threads at once, each with an engine of
// its own: every answer is the one a call alone gets.
TEST_F(Library, ManyFromEightThreadsAtOnce) {
  int returned = 99;
  const std::vector<std::string> expected = JsonOfMany(paths, 1, &returned);
  ASSERT_EQ(returned, 0);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        int got = 99;
        if (JsonOfMany(paths, 1 + t, &got) != expected || got != 0) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// A call with a name it cannot examine is refused whole, before any file is
// opened, and leaves no result "ok". A FIFO whose writer waits shows what
// was opened: once read, its bytes are gone.
TEST_F(Library, ManyRefusedWholeOpenNothingAndLeaveNothingOk) {
  const std::string fifo = dir.Path("fifo");
  const testing::Bytes packed = testing::PackedFile(320, 200, 8, 300);
  const pid_t writer = testing::StartWaitingWriter(dir, fifo, packed);
  const char* const file = paths.front().c_str();
  const char* const fifo_name = fifo.c_str();
  const std::string refused =
      R"({"name":"x","status":"missing","format":null,"runs":null,"width":null,"height":null,"colors":null,)"
      R"("error":null,"size":null,"reason":"other"})";
  const struct {
    const char* what;
    std::vector<const char*> names;
    unsigned jobs;
    int returned;
  } cases[] = {
      {"a NULL name", {file, fifo_name, nullptr, file}, 0, -1},
      {"a URL", {fifo_name, file, "HTTPS://host/x.spr"}, 1, -2},
      {"a URL before a NULL name", {"s3://bucket/key", nullptr, fifo_name}, 8, -2},
      {"a NULL name before a URL", {fifo_name, nullptr, "s3://bucket/key"}, 8, -1},
      {"jobs past the most", {fifo_name, file}, TAVIK_MOST_JOBS + 1, -1},
      {"jobs of -1", {fifo_name, file}, UINT_MAX, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<tavik_result> results(c.names.size());
    for (tavik_result& result : results) ASSERT_EQ(tavik_examine_path(file, &result), 0);
    EXPECT_EQ(tavik_examine_many(c.names.data(), c.names.size(), c.jobs, results.data()), c.returned);
    for (const tavik_result& result : results) EXPECT_EQ(Json("x", result), refused);
  }
  tavik_result result{};
  ASSERT_EQ(tavik_examine_path(file, &result), 0);
  EXPECT_EQ(tavik_examine_many(nullptr, 1, 0, &result), -1);
  EXPECT_EQ(Json("x", result), refused);
  EXPECT_EQ(tavik_examine_many(&file, 1, 0, nullptr), -1);
  EXPECT_EQ(tavik_examine_many(nullptr, 0, TAVIK_MOST_JOBS + 1, nullptr), -1);
  // The FIFO was never opened: its writer's bytes are all there.
  ASSERT_EQ(tavik_examine_many(&fifo_name, 1, 1, &result), 0);
  EXPECT_EQ(result.status, TAVIK_OK);
  EXPECT_EQ(result.width, 320U);
  EXPECT_EQ(testing::WaitWithin(writer, std::chrono::seconds(5)), 0);
}

}  // namespace
}  // namespace tavik
