// End-to-end tests of the forms for many files: the records (--jsonl,
// --csv) read by real consumers, lists of names, and --each's whole lines
// under parallel writers and forging names; and the per-file rules they
// share: one state of a file, a leased file, an idle terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program.h"
#include "tests/support/after_open.h"
#include "tests/support/fixtures.h"
#include "tests/support/process_watch.h"
#include "tests/support/run_program.h"

namespace tavik {
namespace {

using testing::Outcome;

bool Have(const char* tool) {
  return testing::RunProgram("/bin/sh", {"-c", std::string("command -v ") + tool + " >/dev/null"}).status == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

// What a record must say of a file: taken from the text run of that file,
// field by field, in the record's order after the name; "null" where the
// text run leaves the line out.
std::string RecordFromText(const std::string& text) {
  std::map<std::string, std::string> fields = {{"status", "ok"},  {"format", "null"}, {"runs", "null"},
                                               {"width", "null"}, {"height", "null"}, {"colors", "null"},
                                               {"error", "null"}};
  const std::vector<std::pair<std::string, std::string>> labels = {{"Run Count = ", "runs"},
                                                                   {"Width     = ", "width"},
                                                                   {"Height    = ", "height"},
                                                                   {"Colors    = ", "colors"},
                                                                   {"Error: ", "error"}};
  for (std::string line : Lines(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "File does not exist!") fields["status"] = "missing";
    if (line == "Not a valid Pelorin SPR/PPR file.") fields["status"] = "invalid";
    if (line == "Single Pixel Run Format") fields["format"] = "SPR";
    if (line == "Packed Pixel Run Format") fields["format"] = "PPR";
    for (const auto& [label, field] : labels) {
      if (line.rfind(label, 0) == 0) fields[field] = line.substr(label.size());
    }
  }
  if (fields["error"] != "null") fields["status"] = "error";
  std::string record;
  for (const char* field : {"status", "format", "runs", "width", "height", "colors", "error"}) {
    record += "\t" + fields[field];
  }
  return record;
}

// Each line parsed by a strict JSON parser (UTF-8 only, no stray bytes, the
// fields in order), printed as the name's bytes in hex and the fields.
constexpr char kStrictJson[] = R"(
import base64, json, sys
data = open(sys.argv[1], 'rb').read()
assert data.endswith(b'\r\n') or data == b'', 'last line not ended'
keys = ['name', 'status', 'format', 'runs', 'width', 'height', 'colors', 'error', 'size', 'reason']
# What the text lines show too; the length and the reason are the records' own.
shown = keys[1:8]
def refuse(value):
    raise ValueError(value)
for raw in data.split(b'\r\n')[:-1]:
    # Readers that split lines by Unicode's rules keep the record whole.
    assert len(raw.decode('utf-8').splitlines()) == 1, raw
    pairs = json.loads(raw.decode('utf-8'), object_pairs_hook=lambda p: p, parse_constant=refuse)
    record = dict(pairs)
    extra = ['name_base64'] if 'name_base64' in record else []
    assert [k for k, _ in pairs] == keys[:1] + extra + keys[1:], pairs
    if extra:
        name = base64.b64decode(record['name_base64'], validate=True)
        assert name.decode('utf-8', 'replace').replace('\ufffd', '') == record['name'].replace('\ufffd', '')
    else:
        name = record['name'].encode('utf-8')
    # Only a file that was not read, or read and found no picture, says why.
    assert (record['reason'] is None) == (record['status'] not in ('missing', 'invalid')), record
    values = ['null' if record[k] is None else str(record[k]) for k in shown]
    print('\t'.join([name.hex().upper()] + values))
)";

// The CSV read by Python's csv module as strict UTF-8 (the header row, then
// the fields in the JSON order, name_base64 after the name and only where the
// name needed it), printed as the JSON lines are.
constexpr char kStrictCsv[] = R"(
import base64, csv, sys
rows = list(csv.reader(open(sys.argv[1], encoding='utf-8', errors='strict', newline='')))
keys = ['name', 'name_base64', 'status', 'format', 'runs', 'width', 'height', 'colors', 'error', 'size', 'reason']
assert rows[0] == keys, rows[0]
for row in rows[1:]:
    assert len(row) == len(keys), row
    assert '\0' not in row[0], row
    if row[1]:
        name = base64.b64decode(row[1], validate=True)
        assert name.decode('utf-8', 'replace').replace('\0', '\ufffd') == row[0], row
    else:
        name = row[0].encode('utf-8')
    print('\t'.join([name.hex().upper()] + [value or 'null' for value in row[2:9]]))
)";

class Forms : public Program {
 protected:
  // The CSV as read strictly, one line per row after the header.
  std::string ParseCsv(const std::string& out) {
    const std::string file = dir.Write("out.csv", testing::Text(out));
    const Outcome parsed = testing::RunProgram("/usr/bin/env", {"python3", "-c", kStrictCsv, file});
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    return parsed.out;
  }

  // The JSON lines as parsed strictly, one line per record.
  std::string ParseJson(const std::string& out) {
    const std::string file = dir.Write("out.jsonl", testing::Text(out));
    const Outcome parsed = testing::RunProgram("/usr/bin/env", {"python3", "-c", kStrictJson, file});
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    return parsed.out;
  }

  // Runs `sql` on the CSV imported into SQLite as the table `files`.
  std::string QueryCsv(const std::string& out, const std::string& sql) {
    const std::string file = dir.Write("out.csv", testing::Text(out));
    const std::string db = dir.Path("files.db");
    std::filesystem::remove(db);
    const Outcome query =
        testing::RunProgram("/usr/bin/env", {"sqlite3", db, ".import --csv " + file + " files", ".mode tabs", sql});
    EXPECT_EQ(query.status, 0) << query.err;
    EXPECT_EQ(query.err, "");
    return query.out;
  }

  // A named pipe whose writer waits to write `bytes`; wait for it with
  // WaitForProgram once the run has read it.
  pid_t PipeWriter(const std::string& fifo, const testing::Bytes& bytes) {
    return testing::StartWaitingWriter(dir, fifo, bytes);
  }
};

TEST_F(Forms, EachRecordSaysWhatTheTextRunOfItsFileSays) {
  if (!Have("python3") || !Have("sqlite3")) GTEST_SKIP() << "needs python3 and sqlite3 (scripts/test installs them)";
  if (!testing::CanSeeProcessState()) GTEST_SKIP() << "needs /proc/PID/stat to see the named pipe's writer wait";
  const auto single = testing::SingleFile(160, 100, 4, 400);
  const auto packed = testing::PackedFile(320, 200, 8, 600);
  std::vector<std::string> names = {
      dir.Write("single.spr", single),
      dir.Write("packed.ppr", packed),
      dir.Path("missing.spr"),
      dir.Path("folder"),
      dir.Write("text.txt", testing::Text("not a picture at all\n")),
      dir.Write("cut.spr", testing::Filled(10, '.', {'S', '.', 'P', '.', 'R'})),
      dir.Write("quo\"te.spr", single),
      dir.Write("com,ma.ppr", packed),
      dir.Write("cr\r\nlf.spr", single),
      dir.Write("colon: space.ppr", packed),
      dir.Write("not \xFF\xFE utf-8.spr", single),
      dir.Write("tab\tand \x01.spr", single),
      dir.Write("next line \xC2\x85, line \xE2\x80\xA8 and paragraph \xE2\x80\xA9.ppr", packed),
  };
  std::filesystem::create_directory(names[3]);
  const std::string fifo = dir.Path("pipe.spr");

  std::string expected;
  for (const std::string& name : names) expected += Hex(name) + RecordFromText(Run({name}).out) + "\n";
  pid_t writer = PipeWriter(fifo, single);
  expected += Hex(fifo) + RecordFromText(Run({fifo}).out) + "\n";
  EXPECT_EQ(testing::WaitForProgram(writer), 0);
  names.push_back(fifo);

  std::vector<std::string> words = {"--jsonl"};
  words.insert(words.end(), names.begin(), names.end());
  writer = PipeWriter(fifo, single);
  const Outcome json = Run(words);
  EXPECT_EQ(testing::WaitForProgram(writer), 0);
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(ParseJson(json.out), expected);

  words[0] = "--csv";
  writer = PipeWriter(fifo, single);
  const Outcome csv = Run(words);
  EXPECT_EQ(testing::WaitForProgram(writer), 0);
  EXPECT_EQ(csv.status, 1);
  EXPECT_EQ(ParseCsv(csv.out), expected);
  // SQLite takes every row whole, names that are not UTF-8 included.
  EXPECT_EQ(QueryCsv(csv.out, "SELECT count(*), count(DISTINCT name || name_base64) FROM files"),
            std::to_string(names.size()) + "\t" + std::to_string(names.size()) + "\n");
}

TEST_F(Forms, ListsOfHundredsOfFilesCountRightInSqlite) {
  if (!Have("python3") || !Have("sqlite3")) GTEST_SKIP() << "needs python3 and sqlite3 (scripts/test installs them)";
  std::string lines;
  std::string nuls;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "file" + std::to_string(i);
    std::string path = dir.Path(name);
    switch (i % 5) {
      case 0:
        dir.Write(name, testing::SingleFile(160, 100, 4, 400));
        break;
      case 1:
        dir.Write(name, testing::PackedFile(320, 200, 8, 600));
        break;
      case 2:
        dir.Write(name, testing::Text("text"));
        break;
      case 3:
        dir.Write(name, testing::Filled(20, '.', {'P', '.', '.', 'P', '.', '.', 'R'}));
        break;
      default:
        break;
    }
    lines += path + (i % 2 == 0 ? "\r\n" : "\n") + (i % 7 == 0 ? "\n" : "");
    nuls += path + std::string(1, '\0');
  }
  const std::string line_list = dir.Write("list", testing::Text(lines));
  const std::string nul_list = dir.Write("list0", testing::Text(nuls));
  const Outcome csv = Run({"--csv", "--from0", nul_list});
  EXPECT_EQ(csv.status, 1);
  EXPECT_EQ(QueryCsv(csv.out, "SELECT format, status, count(*) FROM files GROUP BY format, status ORDER BY 1, 2"),
            // A Packed file cut short of its header ends in an error before
            // its format line.
            "\terror\t60\n\tinvalid\t60\n\tmissing\t60\nPPR\tok\t60\nSPR\tok\t60\n");

  // The same records from a list of lines, given as a file or on standard
  // input.
  const Outcome from_file = Run({"--jsonl", "--from", line_list});
  const Outcome from_stdin =
      Run({"-c", R"(exec "$0" --jsonl --from - <"$1")", ProgramUnderTest(), line_list}, "/bin/sh");
  EXPECT_EQ(from_file.status, 1);
  EXPECT_EQ(from_stdin.status, 1);
  EXPECT_EQ(from_stdin.out, from_file.out);
  EXPECT_EQ(Lines(ParseJson(from_file.out)).size(), 300U);
}

TEST_F(Forms, ListOnStandardInputIsReportedAsItArrives) {
  const std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
  int names[2];
  int out[2];
  int err[2];
  ASSERT_EQ(testing::CloseOnExecPipe(names), 0);
  ASSERT_EQ(testing::CloseOnExecPipe(out), 0);
  ASSERT_EQ(testing::CloseOnExecPipe(err), 0);
  // Standard input is the list's pipe.
  const int saved = dup(STDIN_FILENO);
  dup2(names[0], STDIN_FILENO);
  const pid_t run = testing::StartProgram(ProgramUnderTest(), {"--jsonl", "--from0", "-"}, out[1], err[1]);
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(names[0]);
  close(out[1]);
  close(err[1]);
  for (int i = 0; i < 3; ++i) {
    const std::string name = single + std::string(1, '\0');
    ASSERT_EQ(write(names[1], name.data(), name.size()), static_cast<ssize_t>(name.size()));
    // The record comes before the next name is given.
    std::string record;
    while (record.empty() || record.back() != '\n') {
      char c = 0;
      ASSERT_EQ(read(out[0], &c, 1), 1) << "no record for name " << i;
      record += c;
    }
    EXPECT_NE(record.find("\"status\":\"ok\""), std::string::npos) << record;
  }
  close(names[1]);
  EXPECT_EQ(testing::ReadAll(out[0]), "");
  EXPECT_EQ(testing::ReadAll(err[0]), "");
  close(out[0]);
  close(err[0]);
  EXPECT_EQ(testing::WaitForProgram(run), 0);
}

TEST_F(Forms, OutputOrListThatFailsMakesTheOutputIncomplete) {
  const std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
  for (const char* form : {"--each", "--jsonl", "--csv"}) {
    SCOPED_TRACE(form);
    // Each says why on standard error, in one line.
    for (const auto& failing : {std::vector<std::string>{ProgramUnderTest(), form, "--from", dir.Path("")},
                                std::vector<std::string>{ProgramUnderTest(), form, "--from0", dir.Path("no list")},
                                std::vector<std::string>{"/bin/sh", "-c", R"(exec "$0" "$1" "$2" >/dev/full)",
                                                         ProgramUnderTest(), form, single}}) {
      if (failing[0] == "/bin/sh" && access("/dev/full", W_OK) != 0) continue;
      const Outcome outcome =
          testing::RunProgram(failing[0], std::vector<std::string>(failing.begin() + 1, failing.end()));
      EXPECT_EQ(outcome.status, 2);
      EXPECT_EQ(outcome.err.rfind("tavik: ", 0), 0U) << outcome.err;
      EXPECT_EQ(outcome.err.find("\r\n"), outcome.err.size() - 2) << outcome.err;
    }
  }
}

// Any number of runs writing into one pipe never tear one file's lines: each
// line is a line of that file's own run, and a file's lines stay together.
TEST_F(Forms, ParallelEachRunsNeverTearAFilesLines) {
  constexpr int kRuns = 6;
  constexpr int kFilesPerRun = 120;
  std::map<std::string, std::string> own;  // each file's lines, prefixed
  std::vector<std::vector<std::string>> words(kRuns, std::vector<std::string>{"--each"});
  for (int i = 0; i < kRuns * kFilesPerRun; ++i) {
    const std::string name =
        "picture_" + std::to_string(i) + "_" + std::string(static_cast<std::size_t>(40 + i % 90), 'x') + ".spr";
    const auto depth = static_cast<std::uint8_t>(i % 9);
    const std::string path = i % 3 == 2
                                 ? dir.Path(name)
                                 : dir.Write(name, testing::SingleFile(static_cast<std::uint16_t>(i), 100, depth, 400));
    own[path] = Prefixed(path, Run({path}).out);
    words[static_cast<std::size_t>(i % kRuns)].push_back(path);
  }
  int out[2];
  ASSERT_EQ(testing::CloseOnExecPipe(out), 0);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<pid_t> runs;
  runs.reserve(words.size());
  for (const auto& run_words : words)
    runs.push_back(testing::StartProgram(ProgramUnderTest(), run_words, out[1], null));
  close(out[1]);
  close(null);
  const std::string all = testing::ReadAll(out[0]);
  close(out[0]);
  // Every third file is missing: the runs given those end with 1.
  for (std::size_t run = 0; run < runs.size(); ++run) {
    EXPECT_EQ(testing::WaitForProgram(runs[run]), run % 3 == 2 ? 1 : 0);
  }

  std::size_t files = 0;
  for (std::size_t at = 0; at < all.size(); ++files) {
    const std::size_t colon = all.find(": ", at);
    ASSERT_NE(colon, std::string::npos) << "a line without a name at byte " << at;
    const auto found = own.find(all.substr(at, colon - at));
    ASSERT_NE(found, own.end()) << "no such file: " << all.substr(at, 80);
    ASSERT_EQ(all.compare(at, found->second.size(), found->second), 0) << "torn at byte " << at;
    at += found->second.size();
  }
  EXPECT_EQ(files, own.size());
}

TEST_F(Forms, NameCannotForgeALine) {
  const std::string good = dir.Write("good.ppr", testing::PackedFile(320, 200, 4, 600));
  const std::string forger = dir.Write("z\r\ngood.ppr: Colors    = 4\r\nz", testing::Text("text"));
  std::filesystem::current_path(testing::PathOf(dir.Path("")));
  const Outcome outcome = Run({"--each", "good.ppr", "z\r\ngood.ppr: Colors    = 4\r\nz"});
  std::filesystem::current_path("/");
  EXPECT_EQ(outcome.out, Prefixed("good.ppr", Run({good}).out) +
                             "z\\015\\012good.ppr: Colors    = 4\\015\\012z: Not a valid Pelorin SPR/PPR file.\r\n");
  EXPECT_EQ(outcome.status, 1);
}

TEST_F(Forms, TwoNamesNeverPrintAlike) {
  const std::vector<std::string> names = {"a\\012b", "a\nb", "a\\\\b"};
  for (const std::string& name : names) dir.Write(name, testing::Text("text"));
  std::filesystem::current_path(testing::PathOf(dir.Path("")));
  const Outcome outcome = Run({"--each", names[0], names[1], names[2]});
  std::filesystem::current_path("/");
  EXPECT_EQ(outcome.out, std::string("a\\\\012b: ") + kInvalid + "a\\012b: " + kInvalid + "a\\\\\\\\b: " + kInvalid);
  EXPECT_EQ(outcome.status, 1);
}

// A file's header and its length always come from one state of the file,
// even when it is rewritten in place, with another size, after the header
// was read.
TEST_F(Forms, FileRewrittenAfterItsHeaderWasReadIsReportedInOneState) {
  if (!testing::CanActAfterFirstOpen()) GTEST_SKIP() << "stopping a run after its read needs ptrace on x86-64 Linux";
  const std::string path = dir.Path("picture.spr");
  const struct {
    const char* name;
    testing::Bytes after;
    std::string out;
  } cases[] = {
      {"rewritten as Packed", testing::PackedFile(320, 200, 8, 600), Report("Packed", 400, 320, 200, 256)},
      {"cut after its header", testing::SingleFile(160, 100, 4, 20), Report("Single", 10, 160, 100, 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("picture.spr", testing::SingleFile(160, 100, 4, 400));
    const Outcome outcome = testing::RunActingAfterFirstRead(ProgramUnderTest(), {path}, path, [&] {
      // In place: the same file, opened for writing and cut.
      dir.Write("picture.spr", c.after);
    });
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
  }
}

// A file held under a lease by another program is read, as any reader reads
// it, once the system has broken the lease. Each form meets a lease of its
// own, so each is shown to wait for one.
TEST_F(Forms, LeasedFileIsReportedNotCalledMissing) {
  const std::string path = dir.Write("leased.spr", testing::SingleFile(160, 100, 4, 400));
  for (const char* form : {"", "--each"}) {
    SCOPED_TRACE(form);
    const pid_t holder = testing::StartLeaseHolder(path);
    if (holder < 0) GTEST_SKIP() << "this file system or user cannot take a lease";
    const Outcome outcome = *form != '\0' ? Run({form, path}) : Run({path});
    const std::string report = Report("Single", 200, 160, 100, 16);
    EXPECT_EQ(outcome.out, *form != '\0' ? Prefixed(path, report) : report);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(testing::WaitForProgram(holder), 0) << "the lease was never asked for";
  }
}

TEST_F(Forms, IdleTerminalIsRefusedAtOnce) {
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) GTEST_SKIP() << "no pseudo-terminals here";
  const std::string name = ptsname(terminal);
  int out[2];
  ASSERT_EQ(testing::CloseOnExecPipe(out), 0);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t run = testing::StartProgram(ProgramUnderTest(), {name}, out[1], null);
  close(out[1]);
  close(null);
  // Nothing is ever typed: a run that waits for input never ends.
  EXPECT_EQ(testing::WaitWithin(run, std::chrono::seconds(10)), 1) << "the run waited on the terminal";
  EXPECT_EQ(testing::ReadAll(out[0]), "Not a valid Pelorin SPR/PPR file.\r\n");
  close(out[0]);
  close(terminal);
}

// A list can swallow neither itself nor the output: the run says so on
// standard error and ends with 2, the records before the list's own name
// whole, none after it.
TEST_F(Forms, ListThatWouldSwallowItselfOrItsOutputIsRefused) {
  const std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
  const std::string packed = dir.Write("packed.ppr", testing::PackedFile(320, 200, 8, 600));
  const std::string list = dir.Write("list", testing::Text(single + "\n"));
  // Appending to the list it reads, the run would feed on its own records.
  const Outcome appending =
      testing::RunProgram("/bin/sh", {"-c", R"("$0" --each --from "$1" >>"$1")", ProgramUnderTest(), list});
  EXPECT_EQ(appending.status, 2);
  EXPECT_EQ(appending.err, "tavik: " + list + ": input file is output file\r\n");
  EXPECT_EQ(std::filesystem::file_size(testing::PathOf(list)), single.size() + 1);
  // A name that opens the list's own stream is never read.
  const Outcome itself = testing::RunProgram(
      "/bin/sh",
      {"-c", R"(printf '%s\n/dev/stdin\n%s\n' "$1" "$2" | "$0" --jsonl --from -)", ProgramUnderTest(), single, packed});
  EXPECT_EQ(itself.status, 2);
  EXPECT_EQ(Lines(itself.out).size(), 1U) << itself.out;
  EXPECT_NE(itself.out.find("single.spr"), std::string::npos);
  EXPECT_EQ(itself.err.rfind("tavik: /dev/stdin: ", 0), 0U) << itself.err;
  EXPECT_EQ(itself.err.find("\r\n"), itself.err.size() - 2) << itself.err;
}

// A list holding one name longer than any the system takes: a message, not a
// crash, and status 2.
TEST_F(Forms, ListHoldingANameOverTheLimitEndsTheRunWithAMessage) {
  const std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
  const std::string list =
      dir.Write("list", testing::Text(single + "\n" + std::string(std::size_t{128} * 1024 + 1, 'n') + "\n"));
  const Outcome outcome = testing::RunProgram(ProgramUnderTest(), {"--jsonl", "--from", list});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(Lines(outcome.out).size(), 1U);
  EXPECT_EQ(outcome.err.rfind("tavik: " + list + ": a name is longer than 131,072 bytes", 0), 0U) << outcome.err;
}

// A tree deeper than any path the system takes whole: each folder is
// opened within the one above it, so depth has no limit but memory, and
// the run holds only a few folders open (its descriptor limit is small).
TEST_F(Forms, ATreeDeeperThanAnyPathIsWalkedToTheBottom) {
  const std::string root = dir.Path("deep");
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  const testing::Bytes single = testing::SingleFile(160, 100, 4, 400);
  int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  constexpr int kDepth = 1500;
  std::string bottom = root;
  for (int depth = 0; depth < kDepth; ++depth) {
    ASSERT_EQ(::mkdirat(at, "dddd", 0700), 0);
    const int below = ::openat(at, "dddd", O_RDONLY | O_DIRECTORY);
    ::close(at);
    ASSERT_GE(below, 0);
    at = below;
    bottom += "/dddd";
  }
  const int file = ::openat(at, "deep.spr", O_WRONLY | O_CREAT, 0600);
  ::close(at);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, single.data(), single.size()), static_cast<ssize_t>(single.size()));
  ::close(file);
  dir.Write("deep/top.spr", single);
  ASSERT_GT(bottom.size(), std::size_t{4096});

  const std::string record = R"(","status":"ok","format":"SPR","runs":200,"width":160,"height":100,)"
                             R"("colors":16,"error":null,"size":400,"reason":null})"
                             "\r\n";
  std::string expected = R"({"name":")" + bottom;
  expected.append("/deep.spr").append(record).append(R"({"name":")").append(root).append("/top.spr").append(record);
  for (const char* jobs : {"1", "32"}) {
    const Outcome outcome =
        testing::RunProgram("/bin/sh", {"-c", R"(ulimit -n 64 && exec "$0" "$@")", ProgramUnderTest(), "--jsonl",
                                        "--jobs", jobs, "--recursive", root});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, expected);
  }
  // Deeper than the fixture's own clean-up reaches.
  EXPECT_EQ(testing::RunProgram("/bin/rm", {"-rf", root}).status, 0);
}

}  // namespace
}  // namespace tavik
