/*
 * Checks the text the program writes about files, first by calling the core encoders for names
 * directly and then by running the whole driver in-process against a fake host. For the JSON and
 * CSV forms the expected bytes come from a small builder that turns one set of fields into either
 * form, so both are held to the same facts. The fixture writes sample pictures to a temporary
 * folder, and a run takes command-line words, returns the exit status and leaves its output in the
 * host it was given. Faults are set on a host before its run, and a test that runs more than once
 * gives each run a host of its own to keep outputs apart.
 */
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/encode.h"
#include "driver/tavik.h"
#include "sources/name_list.h"
#include "system/path_rules.h"
#include "tests/support/fake_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/platform.h"

namespace tavik {
namespace {

using Call = testing::FakeHost::Call;

std::string Escaped(std::string_view name, core::Backslash backslash) {
  std::string out;
  core::AppendEscapedName(out, name, backslash);
  return out;
}

std::string Base64(std::string_view bytes) {
  std::string out;
  core::AppendBase64(out, bytes);
  return out;
}

// Checks the encoder's return value here as well as handing back the text. True means the field's
// bytes came through unreplaced; quoting alone does not make it false, so a,b in quotes still
// counts as kept.
std::string Csv(std::string_view field, bool kept = true) {
  std::string out;
  EXPECT_EQ(core::AppendCsvField(out, field), kept) << field;
  return out;
}

TEST(Names, ControlBytesAndBackslashesAreEscapedAndNothingElse) {
  const struct {
    // A std::string with an explicit length, because a row with a NUL in it would end there if
    // built from a bare literal. The 12 counts nul, NUL, tab, TAB, del and the delete byte:
    // 3+1+3+1+3+1.
    std::string name;
    // Control bytes print as a backslash and three octal digits: CR is 13, so \015, and delete is
    // 127, so \177. Bytes from 0x80 up pass as they are, even the \xFF that is not valid UTF-8.
    const char* doubled;
    const char* kept;
  } cases[] = {
      {"plain.spr", "plain.spr", "plain.spr"},
      {"z\r\ngood.ppr: Colors    = 4\r\nz", R"(z\015\012good.ppr: Colors    = 4\015\012z)",
       R"(z\015\012good.ppr: Colors    = 4\015\012z)"},
      {std::string("nul\0tab\tdel\x7f", 12), R"(nul\000tab\011del\177)", R"(nul\000tab\011del\177)"},
      // Doubled, a backslash cannot pass for an escape: these two names
      // never print alike. Kept, Windows paths read as typed.
      {R"(a\012b)", R"(a\\012b)", R"(a\012b)"},
      {"a\nb", R"(a\012b)", R"(a\012b)"},
      {"C:\\pictures\\a.spr", R"(C:\\pictures\\a.spr)", "C:\\pictures\\a.spr"},
      {"\xD0\xBA\xFF.spr", "\xD0\xBA\xFF.spr", "\xD0\xBA\xFF.spr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doubled);
    EXPECT_EQ(Escaped(c.name, core::Backslash::Doubled), c.doubled);
    EXPECT_EQ(Escaped(c.name, core::Backslash::Kept), c.kept);
  }
}

TEST(Names, JsonStringsAreEscapedAndAlwaysUtf8) {
  const struct {
    const char* name;
    // Literals with a b after a hex escape are split in two, since b is itself a hex digit and
    // would be read as part of the escape.
    std::string text;
    const char* json;
    // False as soon as something had to be replaced by U+FFFD. A sequence cut short gives one
    // mark, and so does an encoded surrogate as a whole, but bytes that cannot belong to a
    // sequence give one each: C0 AF becomes two marks and F4 90 80 80 becomes four.
    bool utf8;
  } cases[] = {
      {"plain", "a.spr", "\"a.spr\"", true},
      {"quote and backslash", R"(q"\)", R"("q\"\\")", true},
      {"controls", std::string("\b\f\n\r\t\x01\x1f\0", 8), R"("\b\f\n\r\t\u0001\u001f\u0000")", true},
      {"delete passes", "\x7f", "\"\x7f\"", true},
      // Unicode's own line breaks, at which some readers split lines.
      {"next line, line and paragraph separators", "\xC2\x85\xE2\x80\xA8\xE2\x80\xA9", R"("\u0085\u2028\u2029")", true},
      {"their neighbours pass", "\xC2\x84\xE2\x80\xA7\xE2\x80\xAF", "\"\xC2\x84\xE2\x80\xA7\xE2\x80\xAF\"", true},
      {"two to four bytes", "\xD0\xBA\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xD0\xBA\xE2\x82\xAC\xF0\x9F\x98\x80\"", true},
      {"stray bytes",
       "a\xFF\xFE"
       "b",
       "\"a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\"",
       false},
      {"cut short",
       "\xE2\x82"
       "b",
       "\"\xEF\xBF\xBD"
       "b\"",
       false},
      {"cut at the end", "a\xF0\x9F\x98", "\"a\xEF\xBF\xBD\"", false},
      {"overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
      {"encoded surrogate is one", "\xED\xA0\x80x", "\"\xEF\xBF\xBDx\"", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string json;
    EXPECT_EQ(core::AppendJsonString(json, c.text), c.utf8);
    EXPECT_EQ(json, c.json);
  }
}

TEST(Names, Base64AndCsvFields) {
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  // Without a length the literal ends at its NUL, so only FF FE is encoded, with one padding sign.
  // The next line passes all four bytes and gets a full group, //4A, and then gA== for the lone
  // 80.
  EXPECT_EQ(Base64("\xFF\xFE\x00\x80"), "//4=");
  EXPECT_EQ(Base64(std::string("\xFF\xFE\x00\x80", 4)), "//4AgA==");
  const struct {
    std::string field;
    // Quotes go round a field that holds a comma, a quote, a CR or an LF, and a quote inside is
    // doubled. Replacement and quoting combine: FF, then ED A0 80, then the cut F0 9F 98 give
    // three marks, and the comma after them still brings the quotes. Unlike JSON, U+2028 passes
    // untouched.
    const char* out;
    bool kept;
  } cases[] = {
      {"a.spr", "a.spr", true},
      {"a,b", "\"a,b\"", true},
      {R"(say "hi")", R"("say ""hi""")", true},
      {"line\r\nend", "\"line\r\nend\"", true},
      {"lf\n", "\"lf\n\"", true},
      {"lone cr\r", "\"lone cr\r\"", true},
      {"a: b", "a: b", true},
      {"\xD0\xBA\xE2\x80\xA8", "\xD0\xBA\xE2\x80\xA8", true},
      // Always UTF-8 without a NUL: each bad sequence (as JSON finds them)
      // and each NUL is U+FFFD.
      {std::string("nul\0", 4), "nul\xEF\xBF\xBD", false},
      {"\xFF\xED\xA0\x80\xF0\x9F\x98,", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD,\"", false},
      {"q\"\xC0", "\"q\"\"\xEF\xBF\xBD\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Csv(c.field, c.kept), c.out) << c.field;
}

// One record as a reader sees it, built field by field; a field left unset
// is null. The name is its text as the reader gets it (UTF-8), with the
// bytes base64 gives where they differ.
struct Record {
  Record(std::string text, std::string outcome) : name(std::move(text)), status(std::move(outcome)) {}

  std::string name;
  std::string status;
  std::string format;
  std::vector<long long> values;  // runs, width, height and colors, or none
  // Zero stands for no error and comes out as null, so an expectation cannot ask for a literal 0
  // here.
  int error = 0;
  // Optional, where the error code uses zero for absence, because a length of 0 is a real answer:
  // the empty file in the walked tree has it.
  std::optional<long long> size;
  std::string reason;
  // Left empty when the reader's text already gives the name's exact bytes. JSON then drops the
  // key altogether, while CSV keeps the column and leaves it empty.
  std::string name_base64;

  // Like the other setters it returns the record itself, so an expectation is one chained
  // expression. The numbers must be given in the order runs, width, height, colors.
  Record& Format(std::string tag, std::vector<long long> shown) {
    format = std::move(tag);
    values = std::move(shown);
    return *this;
  }
  Record& Error(int code) {
    error = code;
    return *this;
  }
  // The length the run saw.
  Record& Size(long long bytes) {
    size = bytes;
    return *this;
  }
  Record& Reason(std::string word) {
    reason = std::move(word);
    return *this;
  }
  Record& Bytes(std::string base64) {
    name_base64 = std::move(base64);
    return *this;
  }

  // Each field after the name, in order, as text, or as nullopt for null.
  std::vector<std::pair<const char*, std::optional<std::string>>> Fields(bool quote_text) const {
    // Adds quotes but escapes nothing, which is enough for the plain words used as status, format
    // and reason. A word with a quote or backslash in it would make the expected JSON wrong.
    const auto text = [&](const std::string& value) -> std::optional<std::string> {
      if (value.empty()) return std::nullopt;
      return quote_text ? "\"" + value + "\"" : value;
    };
    // A list that is not empty must have all four numbers, since the index is not checked against
    // its length.
    const auto value = [&](std::size_t i) -> std::optional<std::string> {
      if (values.empty()) return std::nullopt;
      return std::to_string(values[i]);
    };
    // The order here is the order of the keys in JSON and of the columns in CSV, so it has to
    // match the header line from status onwards.
    return {{"status", text(status)},
            {"format", text(format)},
            {"runs", value(0)},
            {"width", value(1)},
            {"height", value(2)},
            {"colors", value(3)},
            {"error", error != 0 ? std::optional(std::to_string(error)) : std::nullopt},
            {"size", size ? std::optional(std::to_string(*size)) : std::nullopt},
            {"reason", text(reason)}};
  }

  std::string Json() const {
    std::string json = R"({"name":")";
    // The names tests give need no escape but these.
    for (const char c : name) {
      // A NUL in a name is legal in JSON once escaped, so such a name needs no base64 beside it.
      // Other control bytes are not handled, and a test that puts one in a name would have to
      // extend this loop.
      if (c == '\0') {
        json += R"(\u0000)";
        continue;
      }
      if (c == '\\' || c == '"') json += '\\';
      json += c;
    }
    json += '"';
    if (!name_base64.empty()) json += R"(,"name_base64":")" + name_base64 + '"';
    for (const auto& [key, field] : Fields(true)) {
      json += ",\"";
      json += key;
      json += "\":";
      json += field.value_or("null");
    }
    return json + "}\r\n";
  }

  // Writes the name without quotes, so it suits only names, temporary folder included, that have
  // no comma, quote or line end. An invalid text file of 21 bytes comes out as its name and then
  // ,,invalid,,,,,,,21,no-tag with the unset fields empty.
  std::string Csv() const {
    std::string csv = name;
    csv += ',';
    csv += name_base64;
    for (const auto& [key, field] : Fields(false)) {
      csv += ',';
      csv += field.value_or("");
    }
    return csv + "\r\n";
  }
};

// Eleven columns: the name, its base64 and the nine that Fields gives. A column added in one place
// must be added in the other at the same position.
constexpr char kCsvHeader[] = "name,name_base64,status,format,runs,width,height,colors,error,size,reason\r\n";

// The forms run in-process behind the host seam.
class Forms : public ::testing::Test {
 protected:
  // Static and given its host, so that a test can run the same words on several hosts. The words
  // start with the first option, without a program name, and are borrowed pointers: the strings
  // behind them must live until the run returns.
  static int Run(testing::FakeHost& on, std::vector<const char*> words) {
    return testing::RunToExit(on, [&] { return driver::TavikMain({on.system, on.console}, words); });
  }
  // On the fixture's own host.
  int Run(std::vector<const char*> words) { return Run(host, std::move(words)); }

  // Uses one fixed file name, so a second call in the same test replaces the list written before.
  // Finish the runs on one list before making the next.
  std::string List(const std::string& bytes) { return dir.Write("list", testing::Text(bytes)); }

  // Must stay the first member: the three files below are written through it while the fixture is
  // being built, and members are initialised in the order they are declared.
  testing::TempDir dir;
  // The arguments come back in the records: width 160, height 100, 4 bits for 16 colors and a
  // length of 400 bytes. The packed file likewise gives 320, 200, 256 colors from 8 bits, and 300
  // bytes. Changing a number here breaks the expectations in many tests.
  std::string single = dir.Write("single.spr", testing::SingleFile(160, 100, 4, 400));
  std::string packed = dir.Write("packed.ppr", testing::PackedFile(320, 200, 8, 300));
  std::string text = dir.Write("text", testing::Text("not a picture at all\n"));
  testing::FakeHost host;
};

TEST_F(Forms, RecordsShowWhatTheTextLinesShow) {
  // The failure comes at the close, after the picture has been examined. Its record therefore has
  // the status error and code 5, which is EIO, but still carries the format, the values and the
  // size.
  host.Fail(Call::Close, packed, EIO);
  const std::string missing = dir.Path("missing");
  const std::vector<const char*> names = {single.c_str(), missing.c_str(), text.c_str(), packed.c_str()};
  const Record records[] = {
      Record(single, "ok").Format("SPR", {200, 160, 100, 16}).Size(400),
      Record(missing, "missing").Reason("not-found"),
      Record(text, "invalid").Size(21).Reason("no-tag"),
      Record(packed, "error").Format("PPR", {200, 320, 200, 256}).Error(5).Size(300),
  };
  std::vector<const char*> words = {"--jsonl"};
  words.insert(words.end(), names.begin(), names.end());
  EXPECT_EQ(Run(words), 1);
  std::string json;
  std::string csv = kCsvHeader;
  for (const Record& record : records) {
    json += record.Json();
    csv += record.Csv();
  }
  EXPECT_EQ(host.Output(), json);

  testing::FakeHost csv_host;
  csv_host.Fail(Call::Close, packed, EIO);
  // Only the form word changes, so both runs see the same names in the same order. The close
  // failure was set on the other host and had to be set again on this one.
  words[0] = "--csv";
  EXPECT_EQ(Run(csv_host, words), 1);
  EXPECT_EQ(csv_host.Output(), csv);
}

#ifndef _WIN32
// Each reason a record gives has a word of its own. Here links need no
// privilege, and a pipe's open tells which pipe it is.
TEST_F(Forms, AFileNotReadSaysWhyInAWordOfItsOwn) {
  const std::string loop = dir.Path("loop");
  // The first link is made while its target does not exist yet, which is allowed. The second
  // closes the circle, so resolving either one never reaches a file.
  std::filesystem::create_symlink(testing::PathOf(dir.Path("back")), testing::PathOf(loop));
  std::filesystem::create_symlink(testing::PathOf(loop), testing::PathOf(dir.Path("back")));
  const testing::PipeInput pipe("");
  const struct {
    const char* name;
    std::string path;
    // Standard output is the pipe the run opens.
    bool pipe_is_output;
    // What the open fails with, if not the file's own fault.
    int error;
    const char* reason;
  } cases[] = {
      {"two links pointing at each other", loop, false, 0, "link-loop"},
      {"the run's own output", pipe.Name(), true, 0, "own-output"},
      {"a file another program holds", single, false, ETXTBSY, "busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost local;
    if (c.error != 0) local.Fail(Call::Open, c.path, c.error);
    if (c.pipe_is_output) {
      // Worked out when the run asks, not when it is set. The pipe's identity is known only once
      // it has been opened; from then on the first identity recorded is also given as that of
      // standard output, and the two match.
      local.output_identity = [&local] {
        return local.identities.empty() ? sys::FileIdentity{} : local.identities.front();
      };
    }
    EXPECT_EQ(Run(local, {"--jsonl", c.path.c_str()}), 1);
    EXPECT_EQ(local.Output(), Record(c.path, "missing").Reason(c.reason).Json());
  }
}
#endif

// A walked tree gives a record for every entry, in the walk's order, the
// same whether the run goes wide or not and whatever the options' order;
// a folder that cannot be read is a record of its own and makes the status 1.
TEST_F(Forms, EveryEntryOfAWalkedTreeIsARecord) {
  namespace fs = std::filesystem;
  const std::string tree = dir.Path("tree");
  const std::string sep(1, sys::FolderSeparator());
  const auto at = [&](const std::string& name) { return tree + sep + name; };
  fs::create_directories(testing::PathOf(at("sub")));
  fs::create_directories(testing::PathOf(at("unread")));
  dir.Write("tree/sub/packed.ppr", testing::PackedFile(320, 200, 8, 300));
  // This file must not show up in any output: reading its folder is made to fail below, so only
  // the folder itself gets a record.
  dir.Write("tree/unread/never.spr", testing::SingleFile(160, 100, 4, 400));
  dir.Write("tree/single.spr", testing::SingleFile(160, 100, 4, 400));
  dir.Write("tree/empty", testing::Text(""));
  dir.Write("tree/cut.spr", testing::Filled(10, '.', {'S', '.', 'P', '.', 'R'}));
  dir.Write("tree/text", testing::Text("not a picture at all\n"));
  const std::string sub = at("sub") + sep;
  // Entries are expected in the order of their names, with a folder's contents at the folder's own
  // place: cut.spr, empty, single.spr, sub and what is in it, text, unread. Files and folders are
  // not grouped apart.
  std::string json = Record(at("cut.spr"), "error").Error(100).Size(10).Json() +
                     Record(at("empty"), "invalid").Size(0).Reason("empty").Json() +
                     Record(at("single.spr"), "ok").Format("SPR", {200, 160, 100, 16}).Size(400).Json();
  json += Record(sub + "packed.ppr", "ok").Format("PPR", {200, 320, 200, 256}).Size(300).Json();
  json += Record(at("text"), "invalid").Size(21).Reason("no-tag").Json();
  json += Record(at("unread"), "missing").Reason("permission-denied").Json();
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  // The name pipe sorts between empty and single.spr, so its record goes in just before the one
  // for single.spr. The search uses the raw path, which works because nothing in it needs a JSON
  // escape on these systems.
  json = json.insert(json.find(R"({"name":")" + at("single.spr")),
                     Record(at("pipe"), "invalid").Reason("not-a-file").Json());
#endif
  const std::vector<std::vector<const char*>> runs = {
      {"--jsonl", "--recursive", tree.c_str()},
      {"--jsonl", "--jobs", "1", "--recursive", tree.c_str()},
      {"--jsonl", "--recursive", "--jobs", "8", "--", tree.c_str()},
  };
  for (const auto& words : runs) {
    // The three command lines have 3, 5 and 6 words, so the count alone tells which run failed.
    SCOPED_TRACE(words.size());
    testing::FakeHost local;
    local.Fail(Call::ReadFolder, "unread", testing::kAccessDenied);
    EXPECT_EQ(Run(local, words), 1);
    EXPECT_EQ(local.Output(), json);
    // The folder that fails and the files that are not valid must not leave anything open either,
    // with one job or with eight.
    EXPECT_EQ(local.open_folders, 0);
    EXPECT_EQ(local.open_handles, 0);
  }
}

// A name given, on the command line or in a list, is walked when it is a
// folder and examined as a file when it is not.
TEST_F(Forms, NamesGivenAreWalkedOrExamined) {
  const std::string tree = dir.Path("tree");
  std::filesystem::create_directory(testing::PathOf(tree));
  dir.Write("tree/a.spr", testing::SingleFile(160, 100, 4, 400));
  const std::string inside = tree + sys::FolderSeparator() + "a.spr";
  const std::string missing = dir.Path("missing");
  // Given names keep the order they were given in, and a folder's entries take the folder's place
  // between its neighbours. The same text is expected from the command line and from the list.
  const std::string expected = Record(single, "ok").Format("SPR", {200, 160, 100, 16}).Size(400).Json() +
                               Record(inside, "ok").Format("SPR", {200, 160, 100, 16}).Size(400).Json() +
                               Record(missing, "missing").Reason("not-found").Json();
  EXPECT_EQ(Run({"--jsonl", "--recursive", single.c_str(), tree.c_str(), missing.c_str()}), 1);
  EXPECT_EQ(host.Output(), expected);
  const std::string list = List(single + "\n" + tree + "\n" + missing + "\n");
  testing::FakeHost from_list;
  EXPECT_EQ(Run(from_list, {"--jsonl", "--recursive", "--from", list.c_str()}), 1);
  EXPECT_EQ(from_list.Output(), expected);
  // Without --recursive a folder is what it always was.
  testing::FakeHost plain;
  EXPECT_EQ(Run(plain, {"--jsonl", tree.c_str()}), 1);
  EXPECT_EQ(plain.Output(), Record(tree, "missing").Reason("is-a-directory").Json());
}

TEST_F(Forms, NameThatIsNotUtf8KeepsItsBytesInBase64) {
  const std::string name = "\xFF\xFE.spr";
  // Two stray bytes show as two U+FFFD marks, after which the name can no longer be told from
  // others like it. The base64 holds the six real bytes: FF FE 2E is //4u and spr is c3By.
  const Record record = Record("\xEF\xBF\xBD\xEF\xBF\xBD.spr", "missing").Reason("not-found").Bytes("//4uc3By");
  EXPECT_EQ(Run({"--jsonl", name.c_str()}), 1);
  EXPECT_EQ(host.Output(), record.Json());
  testing::FakeHost csv;
  EXPECT_EQ(Run(csv, {"--csv", name.c_str()}), 1);
  EXPECT_EQ(csv.Output(), kCsvHeader + record.Csv());
}

TEST_F(Forms, ListsGiveNamesOneALineOrEndedByNul) {
  const struct {
    const char* name;
    const char* word;
    std::string list;
  } cases[] = {
      {"lines", "--from", "S\nP\n"},
      {"CR LF, empty lines and no last LF", "--from", "\r\n\nS\r\n\r\n\nP"},
      {"NUL", "--from0", std::string("S\0P\0", 4)},
      {"NUL, empty names and no last NUL", "--from0", std::string("\0S\0\0P", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list;
    // The paths are known only at run time, so in the cases S and P stand for the two pictures and
    // all other characters are copied as they are.
    for (const char ch : c.list) list += ch == 'S' ? single : ch == 'P' ? packed : std::string(1, ch);
    const std::string path = List(list);
    testing::FakeHost local;
    EXPECT_EQ(Run(local, {"--jsonl", c.word, path.c_str()}), 0);
    // Exactly these two, in list order: an empty name must not become an attempt to open a file,
    // and a CR before the LF must not stay on the name. The list itself is not among the files
    // recorded here.
    EXPECT_EQ(local.opened, (std::vector<std::string>{single, packed}));
  }
}

TEST_F(Forms, NameHoldingANulNamesNoFile) {
  // Were the name cut at its NUL, this existing file would be reported.
  const std::string path = List(single + std::string("\0tail\n", 6));
  EXPECT_EQ(Run({"--csv", "--from", path.c_str()}), 1);
  std::string base64;
  core::AppendBase64(base64, single + std::string("\0tail", 5));
  // A NUL in CSV would end the field for many readers: the name shows
  // U+FFFD there, and its bytes in base64.
  EXPECT_EQ(host.Output(),
            kCsvHeader + Record(single + "\xEF\xBF\xBDtail", "missing").Reason("bad-name").Bytes(base64).Csv());
  // The name is refused before anything is opened, so no shortened form of it can reach the file
  // system.
  EXPECT_TRUE(host.opened.empty());
  // JSON escapes the NUL, so the string still holds the name's bytes.
  testing::FakeHost json;
  EXPECT_EQ(Run(json, {"--jsonl", "--from", path.c_str()}), 1);
  EXPECT_EQ(json.Output(), Record(single + std::string("\0tail", 5), "missing").Reason("bad-name").Json());
}

TEST_F(Forms, StatusSaysWhetherEveryFileWasReportedInFull) {
  const std::string missing = dir.Path("missing");
  const std::string folder = dir.Path("");
  // A line of 204,800 bytes. Status 2 is for a run that could not work through its names, as here
  // or when the list does not open; status 1 means the run finished but some file was not ok.
  const std::string long_name = List(std::string(std::size_t{200} * 1024, 'n') + "\n");
  const struct {
    const char* name;
    std::vector<const char*> words;
    int status;
  } cases[] = {
      {"every file ok", {"--each", single.c_str(), packed.c_str()}, 0},
      {"one missing", {"--jsonl", single.c_str(), missing.c_str()}, 1},
      {"one not valid", {"--csv", text.c_str(), single.c_str()}, 1},
      {"list that does not open", {"--each", "--from", missing.c_str()}, 2},
      {"list that is a directory", {"--each", "--from0", folder.c_str()}, 2},
      {"a name longer than any file's", {"--jsonl", "--from", long_name.c_str()}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost local;
    EXPECT_EQ(Run(local, c.words), c.status);
  }
}

TEST_F(Forms, ListThatCannotBeReadToItsEndKeepsTheRecordsBefore) {
  // The list's first read works; its second fails: their order is the
  // point.
  std::string list;
  // The list has to be longer than the first read takes in. Otherwise all 2000 records would be
  // written before the failure, and the last check would not hold.
  for (int i = 0; i < 2000; ++i) list += single + "\n";
  const std::string path = List(list);
  // The 2 picks the second read of this list as the one that fails.
  host.Fail(Call::ReadList, path, 2, EIO);
  EXPECT_EQ(Run({"--jsonl", "--from", path.c_str()}), 2);
  const std::string output = host.Output();
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output.substr(output.size() - 2), "\r\n");
  const std::string record = Record(single, "ok").Format("SPR", {200, 160, 100, 16}).Size(400).Json();
  // All records are alike and equally long, so an output that divides evenly by one record's
  // length was not cut in the middle of one.
  EXPECT_EQ(output.size() % record.size(), 0U);
  EXPECT_LT(output.size() / record.size(), 2000U);
}

TEST_F(Forms, ListsMayBeUtf16WhereNamesAre) {
  // Starts with the byte order mark FF FE and then writes each unit low byte first, so U+043A
  // becomes 3A 04. A character past U+FFFF arrives here as two surrogate units, which the program
  // must join into one four-byte UTF-8 sequence.
  const auto utf16 = [](const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
  };
  // Widens byte by byte, which is right only while the temporary path is plain ASCII.
  std::u16string wide_single(single.begin(), single.end());
  const struct {
    const char* name;
    std::string list;
    std::string first_name;
  } cases[] = {
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + single + "\n", single},
      {"UTF-16LE", utf16(u"\u043a\U0001F600\r\n" + wide_single + u"\n"), "\xD0\xBA\xF0\x9F\x98\x80"},
      // An unpaired surrogate is kept as the file system keeps it.
      {"UTF-16LE, unpaired surrogate", utf16(std::u16string(1, char16_t{0xD800}) + u"x\n"), "\xED\xA0\x80x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = List(c.list);
    testing::FakeHost local;
    local.lists_may_be_utf16 = true;
    // --each shows a name's bytes as they are.
    Run(local, {"--each", "--from", path.c_str()});
    // Compares only the name and the colon after it. What follows differs from case to case, since
    // some of these names belong to no file, and for the same reason the status is not checked.
    EXPECT_EQ(local.Output().substr(0, c.first_name.size() + 2), c.first_name + ": ");
  }
  // Elsewhere a list is bytes: the marks are part of the first name.
  const std::string path = List("\xEF\xBB\xBF" + single + "\n");
  testing::FakeHost bytes;
  EXPECT_EQ(Run(bytes, {"--each", "--from", path.c_str()}), 1);
  EXPECT_EQ(bytes.Output(), "\xEF\xBB\xBF" + single + ": File does not exist!\r\n");
}

// Joins the separate writes, so that the checks depend on the text and not on how many pieces it
// was written in.
std::string ErrorOutput(const testing::FakeHost& host) {
  std::string all;
  for (const std::string& piece : host.error_writes) all += piece;
  return all;
}

TEST_F(Forms, WordsThatChooseTheForm) {
  const std::string usage_first = "Tavik V" TAVIK_VERSION "\r\n";
  const struct {
    const char* name;
    std::vector<const char*> words;
    // Only the beginning of the output is compared. It also tells the forms apart: --each puts the
    // name before the message, while the one-file form, which --help falls into when another word
    // follows it, gives the message alone.
    const char* starts;
    int status;
  } cases[] = {
      {"--help alone", {"--help"}, "Tavik V", 0},
      {"--version alone", {"--version"}, "Tavik V", 0},
      {"--help before a name", {"--help", "x"}, "File does not exist!\r\n", 1},
      {"--version after --", {"--each", "--", "--version"}, "--version: File does not exist!\r\n", 1},
      {"--version as a later word", {"--each", "x", "--version"}, "x: File does not exist!\r\n", 1},
      {"--from as a name", {"--each", "./--from"}, "./--from: File does not exist!\r\n", 1},
      {"-- ends the options", {"--each", "--", "--from0", "-x"}, "--from0: File does not exist!\r\n", 1},
      {"-- ends them once", {"--each", "--", "--"}, "--: File does not exist!\r\n", 1},
      {"--jobs before the names", {"--each", "--jobs", "3", "--", "--jobs"}, "--jobs: File does not exist!\r\n", 1},
      {"--jobs as a later word is a name", {"--each", "x", "--jobs", "3"}, "x: File does not exist!\r\n", 1},
      {"--jobs of three digits", {"--each", "--jobs", "100", "x"}, "x: File does not exist!\r\n", 1},
      {"--jobs at the most", {"--each", "--jobs", "256", "x"}, "x: File does not exist!\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost local;
    EXPECT_EQ(Run(local, c.words), c.status);
    EXPECT_EQ(local.Output().rfind(c.starts, 0), 0U) << local.Output();
    EXPECT_EQ(ErrorOutput(local), "");
  }
  testing::FakeHost version;
  Run(version, {"--version"});
  EXPECT_EQ(version.Output(), usage_first);
  testing::FakeHost help;
  Run(help, {"--help"});
  testing::FakeHost usage;
  Run(usage, {});
  // Asking for help and giving no words at all must print the same screen, so one is checked
  // against the other and the wording is not repeated here.
  EXPECT_EQ(help.Output(), usage.Output());
  EXPECT_NE(usage.Output().find("--jsonl"), std::string::npos);
}

// A form for many files given the wrong words says so where records can
// never be mistaken for it: the usage screen on standard error, nothing on
// standard output, status 2.
TEST_F(Forms, MisuseShowsTheUsageScreenOnStandardError) {
  testing::FakeHost usage;
  // The expected screen is taken from a run of --help, so a change to its text needs no change
  // here.
  Run(usage, {"--help"});
  const struct {
    const char* name;
    std::vector<const char*> words;
  } cases[] = {
      {"no names", {"--jsonl"}},
      {"-- and no names", {"--csv", "--"}},
      {"--jobs and no names", {"--each", "--jobs", "4"}},
      {"--jobs without a number", {"--each", "--jobs"}},
      {"--jobs 0", {"--each", "--jobs", "0", "x"}},
      {"--jobs past the most", {"--each", "--jobs", "257", "x"}},
      {"--jobs of four digits", {"--each", "--jobs", "1000", "x"}},
      {"--jobs not a number", {"--each", "--jobs", "4x", "x"}},
      {"--from without a list", {"--csv", "--from"}},
      {"--from with two words", {"--each", "--from0", "a", "b"}},
      {"--from after --", {"--jsonl", "--jobs", "2", "--from", "a", "--"}},
      {"--jobs twice", {"--each", "--jobs", "2", "--recursive", "--jobs", "3", "x"}},
      {"--recursive twice", {"--jsonl", "--recursive", "--recursive", "x"}},
      {"--follow without --recursive", {"--jsonl", "--follow", "x"}},
      {"--one-file-system without --recursive", {"--csv", "--jobs", "2", "--one-file-system", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost local;
    EXPECT_EQ(Run(local, c.words), 2);
    EXPECT_EQ(local.Output(), "");
    EXPECT_EQ(ErrorOutput(local), usage.Output());
  }
}

// Before the names, a word that begins with `--` is an option or a slip:
// a name like that goes after `--`. A slip is one line on standard error,
// with the option it was most likely meant for, and nothing is read. After
// `--`, after the first name, as an option's value and in the one-file
// form, such a word is a name as before.
TEST_F(Forms, AWordLikeAnOptionBeforeTheNamesMustBeOne) {
  const std::string list = List(single + "\n");
  const std::string refused = "no such option; a name that begins with a dash goes after --\r\n";
  // Put between the word as typed and the option suggested, with a question mark and line end
  // added by each case. A word with nothing near enough gets the other text, after a colon.
  const std::string meant = ": no such option; did you mean ";
  const struct {
    const char* name;
    std::vector<const char*> words;
    // Empty when the word is accepted as a name or value. A refused word is shown with its control
    // bytes escaped, so ESC, which is 27, appears as \033 and cannot act on the terminal.
    std::string error;
    std::string out;
  } cases[] = {
      {"a letter left out", {"--jsonl", "--recursve", "x"}, "tavik: --recursve" + meant + "--recursive?\r\n", ""},
      {"after options",
       {"--csv", "--jobs", "2", "--recursive", "--folow", "x"},
       "tavik: --folow" + meant + "--follow?\r\n",
       ""},
      {"before a misuse",
       {"--jsonl", "--follow", "--recursve", "x"},
       "tavik: --recursve" + meant + "--recursive?\r\n",
       ""},
      {"case aside", {"--each", "--RECURSIVE", "x"}, "tavik: --RECURSIVE" + meant + "--recursive?\r\n", ""},
      {"two letters swapped", {"--each", "--jbos", "2", "x"}, "tavik: --jbos" + meant + "--jobs?\r\n", ""},
      {"a letter changed", {"--each", "--jabs", "2", "x"}, "tavik: --jabs" + meant + "--jobs?\r\n", ""},
      {"two slips in a long word",
       {"--each", "--recursion", "x"},
       "tavik: --recursion" + meant + "--recursive?\r\n",
       ""},
      {"a value after =", {"--each", "--jobs=4", "x"}, "tavik: --jobs=4" + meant + "--jobs?\r\n", ""},
      {"cut short", {"--jsonl", "--no-sign", "s3://b/"}, "tavik: --no-sign" + meant + "--no-sign-request?\r\n", ""},
      {"a dash too many",
       {"--jsonl", "---one-file-system", "x"},
       "tavik: ---one-file-system" + meant + "--one-file-system?\r\n",
       ""},
      {"before a list", {"--jsonl", "--form0", list.c_str()}, "tavik: --form0" + meant + "--from0?\r\n", ""},
      {"before the only name", {"--each", "--ca-bundel"}, "tavik: --ca-bundel" + meant + "--ca-bundle?\r\n", ""},
      {"nothing near", {"--each", "--frobnicate", "x"}, "tavik: --frobnicate: " + refused, ""},
      {"too short to tell", {"--each", "--f", "x"}, "tavik: --f: " + refused, ""},
      {"four slips from --recursive", {"--each", "--reverse", "x"}, "tavik: --reverse: " + refused, ""},
      {"a form word", {"--jsonl", "--csv", "x"}, "tavik: --csv: " + refused, ""},
      {"--help after a form word", {"--each", "--help"}, "tavik: --help: " + refused, ""},
      {"control bytes shown escaped", {"--each", "--\x1b[2J", "x"}, "tavik: --\\033[2J: " + refused, ""},
      {"after --", {"--each", "--", "--recursve"}, "", "--recursve: File does not exist!\r\n"},
      {"after a name",
       {"--each", "x", "--recursve"},
       "",
       "x: File does not exist!\r\n--recursve: File does not exist!\r\n"},
      {"one dash", {"--each", "-recursve"}, "", "-recursve: File does not exist!\r\n"},
      {"an option's value", {"--each", "--ca-bundle", "--x.pem", "x"}, "", "x: File does not exist!\r\n"},
      {"the one-file form", {"--recursve", "x"}, "", "File does not exist!\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost local;
    // None of the names in the accepted cases exists, so those runs end with 1 for a missing file.
    // A refused word ends the run with 2 and leaves standard output empty.
    EXPECT_EQ(Run(local, c.words), c.error.empty() ? 1 : 2);
    EXPECT_EQ(ErrorOutput(local), c.error);
    EXPECT_EQ(local.Output(), c.out);
  }
}

TEST_F(Forms, FailuresOfTheWholeRunAreSaidOnStandardError) {
  const std::string missing = dir.Path("no such list");
  const std::string long_name = List(std::string(std::size_t{200} * 1024, 'n') + "\n");
  const struct {
    const char* name;
    std::vector<const char*> words;
    // Only the start of the message, up to the colon after the list's path; the reason that
    // follows is left open. For the name that is too long, it is the list that is named, not the
    // 204,800 bytes.
    std::string error;
  } cases[] = {
      {"a list that does not open", {"--csv", "--from", missing.c_str()}, "tavik: " + missing + ": "},
      {"a name longer than any", {"--jsonl", "--from", long_name.c_str()}, "tavik: " + long_name + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeHost local;
    EXPECT_EQ(Run(local, c.words), 2);
    const std::string error = ErrorOutput(local);
    EXPECT_EQ(error.rfind(c.error, 0), 0U) << error;
    // One line.
    EXPECT_EQ(error.find("\r\n"), error.size() - 2) << error;
  }
}

}  // namespace
}  // namespace tavik
