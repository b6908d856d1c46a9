#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "driver/result.h"
#include "driver/tavik.h"
#include "output/console.h"
#include "sources/examination.h"
#include "system/path_rules.h"
#include "system/process.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/platform.h"

namespace tavik {
namespace {

using Call = testing::FakeHost::Call;

// The driver run in-process behind the host seam, for failures the operating
// system will not produce on demand.
class Driver : public ::testing::Test {
 protected:
  static int Run(testing::FakeHost& on, std::vector<const char*> words) {
    return testing::RunToExit(on, [&] { return driver::TavikMain({on.system, on.console}, words); });
  }
  // On the fixture's own host.
  int Run(std::vector<const char*> words) { return Run(host, std::move(words)); }

  testing::TempDir dir;
  std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
  std::string packed = dir.Write("packed.ppr", testing::PackedFile(320, 200, 8, 300));
  testing::FakeHost host;
};

const char kSingleReport[] =
    "Single Pixel Run Format\r\n"
    "Run Count = 200\r\n"
    "Width     = 160\r\n"
    "Height    = 100\r\n"
    "Colors    = 16\r\n";

// Per file: one open, one read of at most 24 bytes for both probe attempts
// and the report, one status after it, one close, and no seeks: the length
// is the status's.
TEST_F(Driver, OneOpenAndOneReadServeEveryStage) {
  for (const std::string* path : {&single, &packed}) {
    SCOPED_TRACE(*path);
    testing::FakeHost local;
    EXPECT_EQ(Run(local, {path->c_str()}), 0);
    EXPECT_EQ(local.opened, std::vector<std::string>{*path});
    EXPECT_EQ(local.Count(Call::Read), 1);
    EXPECT_EQ(local.bytes_read, 24);
    EXPECT_EQ(local.Count(Call::Status), 1);
    EXPECT_EQ(local.Count(Call::Seek), 0);
    EXPECT_EQ(local.Count(Call::Close), 1);
  }
  EXPECT_EQ(host.Output(), "");

  // The runs are never read, however many there are.
  const std::string sparse = dir.Write("sparse.spr", testing::SingleFile(160, 100, 4, 16));
  testing::GrowSparse(sparse, 5LL << 30);
  testing::FakeHost sparse_host;
  EXPECT_EQ(Run(sparse_host, {sparse.c_str()}), 0);
  EXPECT_EQ(sparse_host.bytes_read, 24);
}

TEST_F(Driver, LaterStagesNeverOpenAgain) {
  // Were any stage to open the name again, these opens would fail it: the
  // order of the opens of the one name is the point.
  for (int nth = 2; nth <= 4; ++nth) host.Fail(Call::Open, single, nth, EACCES);
  EXPECT_EQ(Run({single.c_str()}), 0);
  EXPECT_EQ(host.Output(), kSingleReport);
}

// The answer is about the file the run opened, in one state: a header and a
// length of two states of the file are never shown together.
TEST_F(Driver, AnswerIsAboutOneStateOfTheFileFirstOpened) {
  const std::string text = dir.Write("text", testing::Text("not a picture at all\n"));
  const auto once = [](const std::function<void()>& change) {
    return [change, done = false]() mutable {
      if (!done) change();
      done = true;
    };
  };
  const struct {
    const char* name;
    std::function<void()> after_open;
    std::function<void()> after_read;
    std::string out;
    int status;
  } cases[] = {
      {"renamed over", [&] { testing::ReplaceByRename(text, single); }, nullptr, kSingleReport, 0},
      {"deleted", [&] { std::filesystem::remove(testing::PathOf(single)); }, nullptr, kSingleReport, 0},
      // Rewritten in place once the header is read: the header is read again.
      {"rewritten as Packed", nullptr, once([&] { dir.Write("single.spr", testing::PackedFile(1, 2, 3, 401)); }),
       "Packed Pixel Run Format\r\nRun Count = 266\r\nWidth     = 1\r\nHeight    = 2\r\nColors    = 8\r\n", 0},
      {"cut to 4 bytes", nullptr, once([&] { std::filesystem::resize_file(testing::PathOf(single), 4); }),
       "Not a valid Pelorin SPR/PPR file.\r\n", 1},
      {"grown", nullptr, once([&] { testing::Append(single, std::string(100, '.')); }),
       "Single Pixel Run Format\r\nRun Count = 250\r\nWidth     = 160\r\nHeight    = 100\r\nColors    = 16\r\n", 0},
      {"never holding still", nullptr, [&] { testing::Append(single, "."); }, "Error: 102\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
    testing::FakeHost local;
    local.after_open = c.after_open;
    local.after_read = c.after_read;
    EXPECT_EQ(Run(local, {single.c_str()}), c.status);
    EXPECT_EQ(local.Output(), c.out);
  }
}

TEST_F(Driver, CloseThatFailsFollowsTheFiveLines) {
  host.Fail(Call::Close, single, EIO);
  EXPECT_EQ(Run({single.c_str()}), 1);
  EXPECT_EQ(host.Output(), std::string(kSingleReport) + "Error: 5\r\n");
}

TEST_F(Driver, ReadThatFailsWhileCountingAPipeSilencesTheLinesAfterIt) {
  const testing::Bytes bytes = testing::SingleFile(160, 100, 4, 400);
  const testing::PipeInput pipe(std::string(bytes.begin(), bytes.end()));
  // The order of the pipe's reads is the point: read 1 takes the header;
  // read 2 is the first of the count.
  host.Fail(Call::Read, pipe.Name(), 2, EIO);
  EXPECT_EQ(Run({pipe.Name().c_str()}), 1);
  EXPECT_EQ(host.Output(), "Single Pixel Run Format\r\nError: 5\r\n");
}

TEST_F(Driver, FailedWriteOnStandardOutputIsNeverSuccess) {
  // Held output that cannot be written at the end.
  host.Fail(Call::Write, 1, ENOSPC);
  EXPECT_EQ(Run({single.c_str()}), 1);
  EXPECT_EQ(host.Output(), "");

  // On a terminal the first line is lost and the rest silenced: the report
  // was made before any line was written, so no error line can follow.
  testing::FakeHost terminal;
  terminal.terminal = true;
  terminal.Fail(Call::Write, 1, EIO);
  EXPECT_EQ(Run(terminal, {single.c_str()}), 1);
  EXPECT_EQ(terminal.Output(), "");
}

// The probe's two attempts are two stages of one examination: they share
// one open file and one read of the longer header, each starting at its
// first byte, and the report reads the same bytes again.
TEST_F(Driver, ProbeAttemptsShareOneOpenAndOneRead) {
  for (const std::string* path : {&single, &packed}) {
    SCOPED_TRACE(*path);
    testing::FakeHost local;
    sources::Input input(local.system, path->c_str());
    ASSERT_TRUE(input.OpenOnce());
    const core::FileResult result = sources::ExamineOpen(input);
    EXPECT_EQ(result.outcome, core::Outcome::Ok);
    EXPECT_EQ(result.format, path == &single ? formats::KindSingle : formats::KindPacked);
    EXPECT_EQ(local.Count(Call::Open), 1);
    EXPECT_EQ(local.bytes_read, 24);
    EXPECT_EQ(local.Count(Call::Read), 1);
    // A picture's file is let go of by its examination.
    EXPECT_EQ(local.Count(Call::Close), 1);
  }
}

TEST_F(Driver, AProbeAttemptWhoseOpenOrReadFailsNeverMatches) {
  const std::string whole_single = dir.Write("whole_single", testing::Filled(16, '.', {'S', '.', 'P', '.', 'R'}));
  const std::string whole_packed =
      dir.Write("whole_packed", testing::Filled(24, '.', {'P', '.', '.', 'P', '.', '.', 'R'}));
  const struct {
    const char* name;
    const std::string& path;
    Call call;
    // Which such call of the file fails; 0 for every one.
    int nth;
    core::Outcome outcome;
  } cases[] = {
      {"open", whole_single, Call::Open, 0, core::Outcome::Missing},
      // Nothing arrived, so nothing can match: each attempt reads afresh
      // when the other's read failed.
      {"every read", whole_single, Call::Read, 0, core::Outcome::Invalid},
      {"every read of a Packed file", whole_packed, Call::Read, 0, core::Outcome::Invalid},
      // The read worked, but the state taken after it could not be.
      {"status after the read", whole_packed, Call::Status, 0, core::Outcome::Invalid},
      // The first attempt's read failed and the second's worked: the order
      // of the reads is the point.
      {"the first read of a Packed file", whole_packed, Call::Read, 1, core::Outcome::Ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost local;
    local.Fail(c.call, c.path, c.nth, EIO);
    const core::FileResult result = sources::ExamineFile(local.system, c.path);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.error, 0);
  }
}

// The host's own error for the one open, kept with the file: the result
// says why without asking the system again, while the text stays as it was.
TEST_F(Driver, AFileNotReadSaysWhyInWordsOfNoHost) {
  using core::FailureReason;
  const std::string folder = dir.Path("");
  const struct {
    const char* name;
    std::string path;
    // An error the host is made to give for the open; 0 for none.
    int error;
    FailureReason reason;
  } cases[] = {
      {"missing", dir.Path("missing"), 0, FailureReason::NotFound},
      {"missing folder on the way", dir.Path("none/single.spr"), 0, FailureReason::NotFound},
      // Windows refuses a folder as access denied, but says what it is.
      {"a folder", folder, 0, FailureReason::IsADirectory},
#ifdef _WIN32
      {"locked", single, ERROR_SHARING_VIOLATION, FailureReason::Busy},
      {"denied", single, ERROR_ACCESS_DENIED, FailureReason::PermissionDenied},
      {"too long", single, ERROR_FILENAME_EXCED_RANGE, FailureReason::NameTooLong},
      {"a name the system cannot hold", single, ERROR_INVALID_NAME, FailureReason::BadName},
      {"an error of no other kind", single, ERROR_GEN_FAILURE, FailureReason::Other},
#else
      {"a file on the way", single + "/more", 0, FailureReason::NotFound},
      {"held", single, ETXTBSY, FailureReason::Busy},
      {"denied", single, EACCES, FailureReason::PermissionDenied},
      {"too long", single, ENAMETOOLONG, FailureReason::NameTooLong},
      {"a loop of links", single, ELOOP, FailureReason::LinkLoop},
      {"an error of no other kind", single, EIO, FailureReason::Other},
#endif
      {"empty", "", 0, FailureReason::BadName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost local;
    if (c.error != 0) local.Fail(Call::Open, c.path, c.error);
    const core::FileResult result = sources::ExamineFile(local.system, c.path);
    EXPECT_EQ(result.outcome, core::Outcome::Missing);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_FALSE(result.size_known);
    // One open and no more: the reason is the open's own.
    EXPECT_EQ(local.Count(Call::Open), 1);
  }
}

TEST_F(Driver, ANameHoldingANulIsABadNameAndNeverOpened) {
  const std::string with_nul = single + std::string(1, '\0') + "x";
  const core::FileResult result = sources::ExamineFile(host.system, std::string_view(with_nul.data(), with_nul.size()));
  EXPECT_EQ(result.outcome, core::Outcome::Missing);
  EXPECT_EQ(result.reason, core::FailureReason::BadName);
  EXPECT_EQ(host.Count(Call::Open), 0);
}

// A name that opens the stream its list is read from is let go of without
// a byte read; the same file as a list on disk, or another stream, is read.
TEST_F(Driver, ANameThatOpensItsOwnListIsNeverRead) {
  sources::ExamineFile(host.system, single);
  ASSERT_EQ(host.identities.size(), 1U);
  const sys::FileIdentity file = host.identities[0];
  if (!file.known) GTEST_SKIP() << "this host learns no identity from a file's open";
  sys::FileIdentity stream = file;
  stream.regular = false;
  sys::FileIdentity other_stream = stream;
  other_stream.file += 1;
  sys::FileIdentity on_disk = file;
  on_disk.regular = true;
  const struct {
    const char* name;
    const sys::FileIdentity* list;
    bool is_list;
  } cases[] = {
      {"the list's own stream", &stream, true},
      {"another stream", &other_stream, false},
      {"the list as a file on disk", &on_disk, false},
      {"no list", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost local;
    const core::FileResult result = sources::ExamineFile(local.system, single, c.list);
    EXPECT_EQ(result.is_list, c.is_list);
    EXPECT_EQ(local.Count(Call::Read), c.is_list ? 0 : 1);
    EXPECT_EQ(result.outcome, c.is_list ? core::Outcome::Missing : core::Outcome::Ok);
    EXPECT_EQ(local.open_handles, 0);
  }
}

// The length the run learnt, whatever became of the file; why a file read
// is no picture; a reason for failing only where the file was not read.
TEST_F(Driver, TheResultKeepsTheLengthTheRunSaw) {
  using core::InvalidReason;
  const std::string text = dir.Write("text", testing::Text("not a picture at all\n"));
  const std::string empty = dir.Write("empty", testing::Text(""));
  const std::string short_file = dir.Write("short", testing::Text("SxP"));
  const testing::Bytes bytes = testing::SingleFile(160, 100, 4, 400);
  const testing::PipeInput pipe(std::string(bytes.begin(), bytes.end()));
  const testing::PipeInput broken_pipe(std::string(bytes.begin(), bytes.end()));
  const testing::PipeInput empty_pipe("");
  const testing::PipeInput short_pipe("SxPxQ");
  // More than a header: its end is never read, so its length stays unknown.
  const testing::PipeInput long_pipe(std::string(100, 'x'));
  const struct {
    const char* name;
    std::string path;
    // Which read of the file the host is made to fail; 0 for none.
    int failing_read;
    core::Outcome outcome;
    // The length the run learnt, if it did.
    std::optional<std::int64_t> size;
    InvalidReason invalid = InvalidReason::NoTag;
  } cases[] = {
      {"a file on disk", single, 0, core::Outcome::Ok, 400},
      {"a pipe, counted", pipe.Name(), 0, core::Outcome::Ok, 400},
      // The order of the reads is the point: read 1 takes the header; read
      // 2 is the first of the count.
      {"a pipe whose count failed", broken_pipe.Name(), 2, core::Outcome::Error, std::nullopt},
      {"not a picture", text, 0, core::Outcome::Invalid, 21},
      {"empty", empty, 0, core::Outcome::Invalid, 0, InvalidReason::Empty},
      {"too short for a tag", short_file, 0, core::Outcome::Invalid, 3},
      {"an empty pipe", empty_pipe.Name(), 0, core::Outcome::Invalid, 0, InvalidReason::Empty},
      {"a short pipe", short_pipe.Name(), 0, core::Outcome::Invalid, 5},
      {"a long pipe", long_pipe.Name(), 0, core::Outcome::Invalid, std::nullopt},
#ifndef _WIN32
      {"a device", "/dev/zero", 0, core::Outcome::Invalid, std::nullopt, InvalidReason::NotAFile},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost local;
    if (c.failing_read != 0) local.Fail(Call::Read, c.path, c.failing_read, EIO);
    const core::FileResult result = sources::ExamineFile(local.system, c.path);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.size_known, c.size.has_value());
    if (c.size) {
      EXPECT_EQ(result.size, *c.size);
    }
    EXPECT_EQ(result.reason, core::FailureReason::Other);
    if (c.outcome == core::Outcome::Invalid) {
      EXPECT_EQ(result.invalid, c.invalid);
    }
  }
}

TEST_F(Driver, EachFileIsARunOfItsOwn) {
  // A close that fails on the first file shows only in its own error line;
  // the next file opens afresh and reports in full. The same name twice:
  // the order of its closes is the point.
  host.Fail(Call::Close, single, 1, EIO);
  EXPECT_EQ(Run({"--each", single.c_str(), single.c_str()}), 1);
  std::string expected;
  for (const char* line :
       {"Single Pixel Run Format", "Run Count = 200", "Width     = 160", "Height    = 100", "Colors    = 16"}) {
    expected += single + ": " + line + "\r\n";
  }
  EXPECT_EQ(host.Output(), expected + single + ": Error: 5\r\n" + expected);
  EXPECT_EQ(host.Count(Call::Open), 2);
}

TEST_F(Driver, ManyFilesStopOnceOutputFailsOrComesUpShort) {
  for (const char* form : {"--each", "--jsonl", "--csv"}) {
    for (const bool short_write : {false, true}) {
      SCOPED_TRACE(std::string(form) + (short_write ? " short write" : " failed write"));
      testing::FakeHost local;
      local.terminal = true;
      if (short_write) {
        // Part goes out and the rest meets a full disk.
        local.ShortWrite(1, 5);
        local.Fail(Call::Write, 2, ENOSPC);
      } else {
        local.Fail(Call::Write, 1, EPIPE);
      }
      EXPECT_EQ(Run(local, {form, single.c_str(), packed.c_str(), single.c_str()}), 2);
      // The CSV header is written before any file is touched.
      const std::size_t touched = std::string(form) == "--csv" ? 0 : 1;
      EXPECT_EQ(local.opened.size(), touched);
    }
  }
}

// The tally counts files as reported: once output has failed they reached
// nobody, and only the failure is said.
TEST_F(Driver, NoTallyFollowsOutputThatFailed) {
  for (const int error : {0, EPIPE, ENOSPC}) {
    SCOPED_TRACE(error);
    testing::FakeHost local;
    local.error_terminal = true;
    local.terminal = false;
    if (error != 0) local.Fail(Call::Write, 1, error);
    EXPECT_EQ(Run(local, {"--jsonl", single.c_str(), packed.c_str()}), error != 0 ? 2 : 0);
    bool tally = false;
    bool complaint = false;
    // The progress line, rewritten in place, starts with a CR.
    for (const std::string& line : local.error_writes) {
      if (line.rfind("tavik: ", 0) != 0) continue;
      const std::size_t files = line.find(" files: ");
      tally = tally || (files != std::string::npos && files > 7 && line.find_first_not_of("0123456789,", 7) == files);
      complaint = complaint || line.rfind("tavik: standard output: ", 0) == 0;
    }
    EXPECT_EQ(tally, error == 0);
    EXPECT_EQ(complaint, error != 0);
  }
}

// Output held leaves before a list is read on; when that write fails, the
// names read with the list's next part are never opened.
TEST_F(Driver, OutputThatFailsBeforeTheListIsReadOnOpensNothingMore) {
  testing::FakeHost local;
  local.Fail(Call::Write, 1, EPIPE);
  // One name, then blank lines to the end of the list's first read.
  const std::string list = dir.Write("list", testing::Text(single + "\n" + std::string(20000, '\n') + packed + "\n"));
  EXPECT_EQ(Run(local, {"--jsonl", "--jobs", "1", "--from", list.c_str()}), 2);
  EXPECT_EQ(local.opened, std::vector<std::string>{single});
}

TEST_F(Driver, CloseThatFailsNeverChangesARefusal) {
  const std::string text = dir.Write("text", testing::Text("not a picture at all\n"));
  host.Fail(Call::Close, text, EIO);
  EXPECT_EQ(Run({text.c_str()}), 1);
  EXPECT_EQ(host.Output(), "Not a valid Pelorin SPR/PPR file.\r\n");
}

TEST_F(Driver, PlainRunAfterAManyFileRunHasNoPrefix) {
  EXPECT_EQ(Run({"--each", single.c_str()}), 0);
  testing::FakeHost later;
  EXPECT_EQ(Run(later, {single.c_str()}), 0);
  EXPECT_EQ(later.Output(), kSingleReport);
}

// A break while a file is examined ends the run with 255, and what the break
// cut short is never shown.
TEST_F(Driver, BreakDuringTheHeadersReadEndsWith255AndPrintsNothing) {
  const struct {
    std::string* path;
    // The read the break comes in is the last one made.
    int last_read;
  } cases[] = {{&single, 1}, {&packed, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.path);
    testing::FakeHost local;
    local.WatchForUserBreak();
    local.BreakDuringRead(*c.path);
    const int status = testing::RunToExit(local, [&] {
      return driver::TavikMain({local.system, local.console}, std::vector<const char*>{c.path->c_str()});
    });
    EXPECT_EQ(status, 255);
    EXPECT_EQ(local.Output(), "");
    EXPECT_EQ(local.Count(Call::Read), c.last_read);
  }
}

// A break in a walk ends it there: the files shown before it are whole, the
// one it cut short is never shown.
TEST_F(Driver, BreakDuringAWalkEndsItWith255) {
  namespace fs = std::filesystem;
  const std::string tree = dir.Path("tree");
  fs::create_directories(testing::PathOf(tree + "/b"));
  dir.Write("tree/a.spr", testing::SingleFile(160, 100, 4, 400));
  dir.Write("tree/b/c.spr", testing::SingleFile(160, 100, 4, 400));
  dir.Write("tree/d.spr", testing::SingleFile(160, 100, 4, 400));
  testing::FakeHost local;
  local.WatchForUserBreak();
  // a.spr's header is read whole, then b/c.spr's, which the break cuts
  // short.
  local.BreakDuringRead("c.spr");
  const int status = testing::RunToExit(local, [&] {
    return driver::TavikMain({local.system, local.console},
                             std::vector<const char*>{"--each", "--recursive", tree.c_str()});
  });
  EXPECT_EQ(status, 255);
  const std::string a = tree + sys::FolderSeparator() + "a.spr: ";
  std::string shown;
  for (const std::string line :
       {"Single Pixel Run Format", "Run Count = 200", "Width     = 160", "Height    = 100", "Colors    = 16"}) {
    shown.append(a).append(line).append("\r\n");
  }
  EXPECT_EQ(local.Output(), shown);
  EXPECT_EQ(local.Count(Call::Read), 2);
  EXPECT_EQ(local.open_folders, 0);
}

// Each record of a --jsonl run as "NAME STATUS FORMAT-OR-REASON".
std::vector<std::string> Records(const std::string& output) {
  const auto field = [](const std::string& line, const std::string& key) {
    const std::size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return std::string("?");
    std::size_t from = at + key.size() + 3;
    if (line[from] == '"') ++from;
    std::string value;
    // Only the escape a Windows path holds is undone.
    for (std::size_t next = from; next < line.size() && line[next] != '"' && line[next] != ','; ++next) {
      if (line[next] == '\\' && next + 1 < line.size() && line[next + 1] == '\\') ++next;
      value += line[next];
    }
    return value;
  };
  std::vector<std::string> records;
  for (std::size_t at = 0; at < output.size();) {
    const std::size_t end = output.find('\n', at);
    const std::string line = output.substr(at, end - at);
    const std::string status = field(line, "status");
    records.push_back(field(line, "name") + " " + status + " " +
                      (status == "ok" ? field(line, "format") : field(line, "reason")));
    at = end == std::string::npos ? output.size() : end + 1;
  }
  return records;
}

// A walk's entry is reported under its path only if the path still leads,
// once its header was read, to the file read: under a folder moved away
// meanwhile, the folder's record takes the place of what is left of it,
// with any number of threads; a file that took the entry's name is the one
// reported; a file gone is missing.
TEST_F(Driver, AWalkReportsNoFileUnderAPathThatNoLongerLeadsToIt) {
  namespace fs = std::filesystem;
  const std::string tree = dir.Path("r");
  const char separator = sys::FolderSeparator();
  const auto at = [&](const std::string& path) {
    std::string name = tree + separator + path;
    std::replace(name.begin(), name.end(), '/', separator);
    return name;
  };
  const struct {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> expected;
    int status;
  } cases[] = {
      {"its folder moved away",
       [&] {
         fs::rename(testing::PathOf(at("A")), testing::PathOf(dir.Path("moved")));
         fs::create_directory(testing::PathOf(at("A")));
         dir.Write("r/A/z.spr", testing::PackedFile(320, 200, 8, 300));
       },
       {at("0.spr") + " ok SPR", at("A") + " missing moved", at("B/f.spr") + " ok SPR"},
       1},
      {"another file took its name",
       [&] {
         dir.Write("new", testing::PackedFile(320, 200, 8, 300));
         testing::ReplaceByRename(dir.Path("new"), at("A/m.spr"));
       },
       {at("0.spr") + " ok SPR", at("A/m.spr") + " ok PPR", at("A/sub/x.spr") + " ok SPR", at("A/z.spr") + " ok SPR",
        at("B/f.spr") + " ok SPR"},
       0},
      {"it is gone",
       // Moved out, not removed: Windows keeps the name of a removed file
       // that is open until it is closed.
       [&] { fs::rename(testing::PathOf(at("A/m.spr")), testing::PathOf(dir.Path("gone"))); },
       {at("0.spr") + " ok SPR", at("A/m.spr") + " missing not-found", at("A/sub/x.spr") + " ok SPR",
        at("A/z.spr") + " ok SPR", at("B/f.spr") + " ok SPR"},
       1},
  };
  for (const auto& c : cases) {
    for (const unsigned processors : {1U, 4U}) {
      SCOPED_TRACE(std::string(c.name) + ", processors " + std::to_string(processors));
      fs::remove_all(testing::PathOf(tree));
      fs::remove_all(testing::PathOf(dir.Path("moved")));
      fs::remove_all(testing::PathOf(dir.Path("gone")));
      for (const char* file : {"r/0.spr", "r/A/m.spr", "r/A/sub/x.spr", "r/A/z.spr", "r/B/f.spr"}) {
        fs::create_directories(testing::PathOf(fs::path(dir.Path(file)).parent_path().string()));
        dir.Write(file, testing::SingleFile(160, 100, 4, 400));
      }
      testing::FakeHost local;
      local.processors = processors;
      std::atomic<bool> changed{false};
      local.after_open_of = [&](const std::string& name) {
        if (name == "m.spr" && !changed.exchange(true)) c.change();
      };
      const int status = testing::RunToExit(local, [&] {
        return driver::TavikMain({local.system, local.console},
                                 std::vector<const char*>{"--jsonl", "--recursive", tree.c_str()});
      });
      EXPECT_EQ(Records(local.Output()), c.expected);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(local.open_folders, 0);
      // One after another, nothing of a folder known to be moved is opened.
      if (processors == 1 && c.status == 1 && c.expected.size() == 3) {
        EXPECT_EQ(local.opened, (std::vector<std::string>{"0.spr", "m.spr", "f.spr"}));
      }
    }
  }
}

// A wide walk's threads, each with a table of handles of its own, reach a
// folder by borrowing it from the process's table: where that fails, each
// of its files is missing, with why, never read through another folder;
// the other folders' files are as ever.
TEST_F(Driver, AFolderAWalksThreadCannotBorrowLeavesItsFilesMissing) {
  const sys::HostHandle process = sys::SystemHost().OpenProcess();
  if (process < 0) GTEST_SKIP() << "no tables of a thread's own here";
  sys::SystemHost().CloseFolder(process);
  const std::string tree = dir.Path("r");
  std::vector<std::string> expected;
  for (const char* folder : {"A", "B"}) {
    std::filesystem::create_directories(testing::PathOf(dir.Path(std::string("r/") + folder)));
    for (int i = 0; i < 40; ++i) {
      std::string own = "f";
      own += std::to_string(100 + i);
      own += ".spr";
      dir.Write(std::string("r/") + folder + "/" + own, testing::SingleFile(160, 100, 4, 400));
      std::string shown = tree;
      shown += sys::FolderSeparator();
      shown += folder;
      shown += sys::FolderSeparator();
      shown += own;
      expected.push_back(shown + (folder[0] == 'A' ? " missing permission-denied" : " ok SPR"));
    }
  }
  testing::FakeHost local;
  local.processors = 4;
  local.own_handle_tables = true;
  local.Fail(testing::FakeHost::Call::BorrowFolder, "A", EACCES);
  const int status = testing::RunToExit(local, [&] {
    return driver::TavikMain({local.system, local.console},
                             std::vector<const char*>{"--jsonl", "--recursive", tree.c_str()});
  });
  EXPECT_EQ(Records(local.Output()), expected);
  EXPECT_EQ(status, 1);
}

// Where URLs cannot be read (no libcurl, a static program, Windows), a URL
// is said to be unreadable, with status 2: never reported as a missing file.
// Neither the user nor the password of a URL is shown.
TEST_F(Driver, AUrlThatCannotBeReadIsSaidNeverReportedMissing) {
  const std::string why =
      "URLs cannot be read: libcurl.so.4: cannot open shared object file: No such file or directory";
  {
    testing::FakeHost local;
    local.http_library_missing = true;
    EXPECT_EQ(Run(local, {"--jsonl", single.c_str(), "https://reader:secret@host/x.spr", packed.c_str()}), 2);
    testing::FakeHost alone;
    alone.http_library_missing = true;
    Run(alone, {"--jsonl", single.c_str()});
    EXPECT_EQ(local.Output(), alone.Output());
    std::string errors;
    for (const std::string& line : local.error_writes) errors += line;
    EXPECT_EQ(errors, "tavik: https://host/x.spr: " + why + "\r\n");
  }
  testing::FakeHost local;
  local.http_library_missing = true;
  EXPECT_EQ(Run(local, {"S3://bucket/x.spr"}), 2);
  EXPECT_EQ(local.Output(), "tavik: S3://bucket/x.spr: " + why + "\r\n");
  EXPECT_TRUE(local.error_writes.empty());
}

}  // namespace
}  // namespace tavik
