// The built program on what only Windows has, or has in its own way: UTF-16
// names, long paths, share modes, device names, consoles and their control
// events, named pipes, and wildcards the program expands itself.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program.h"
#include "tests/support/fixtures.h"
#include "tests/support/platform.h"
#include "tests/support/platform_windows.h"
#include "tests/support/run_program.h"

namespace tavik {

std::vector<Refusal> PlatformRefusals() {
  return {
      // The null device opens, and reads as empty.
      {"NUL", [](const auto&) { return std::string("NUL"); }, kInvalid},
      {"named pipe nobody serves",
       [](const auto&) { return "\\\\.\\pipe\\tavik-test-nobody-" + std::to_string(::GetCurrentProcessId()); },
       kMissing},
      {"directory named with a backslash", [](const auto& d) { return d.Path("") + "\\"; }, kMissing},
  };
}

namespace {

using testing::Outcome;

// A started program, ended by the test if it is still running at the end.
struct Started {
  PROCESS_INFORMATION process{};

  Started(const std::vector<std::string>& args, DWORD flags, HANDLE out) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    ::CreatePipe(&err_read, &err_write, &inherit, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    startup.hStdError = err_write;
    const std::wstring path = testing::ProgramPath(TAVIK_PROGRAM);
    std::wstring line = testing::CommandLine(path, args);
    if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                          &process)) {
      ADD_FAILURE() << "cannot start the program: error " << ::GetLastError();
    }
    ::CloseHandle(err_write);
  }
  ~Started() {
    if (process.hProcess != nullptr) {
      ::TerminateProcess(process.hProcess, 99);
      ::WaitForSingleObject(process.hProcess, INFINITE);
      ::CloseHandle(process.hProcess);
      ::CloseHandle(process.hThread);
    }
    ::CloseHandle(err_read);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  // The exit status, or -1 if the program has not ended within `limit`.
  int WaitWithin(std::chrono::milliseconds limit) const {
    if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
  }
  // Standard error, once the program has ended: it is ended first if it
  // still runs, so a test that failed never hangs here.
  std::string Errors() const {
    if (::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process.hProcess, 99);
      ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    std::string all;
    char chunk[512];
    DWORD got = 0;
    while (::ReadFile(err_read, chunk, sizeof chunk, &got, nullptr) && got > 0) all.append(chunk, got);
    return all;
  }

  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
};

HANDLE InheritableFile(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(testing::Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string Contents(const std::string& path) {
  std::ifstream in(testing::PathOf(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the program with standard output in a file, the way `> out.txt`
// gives it, and with `flags` for CreateProcessW. Ends it if it runs for
// more than ten seconds: nothing here may wait.
Outcome RunToFile(const testing::TempDir& dir, const std::vector<std::string>& args, DWORD flags = 0) {
  const std::string out_path = dir.Path("stdout.txt");
  const HANDLE out = InheritableFile(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  Outcome outcome{};
  {
    const Started run(args, flags, out);
    ::CloseHandle(out);
    outcome.status = run.WaitWithin(std::chrono::seconds(10));
    outcome.err = run.Errors();
  }
  outcome.out = Contents(out_path);
  return outcome;
}

TEST_F(Program, LinesEndInOneCarriageReturnAndLineFeedWhereverOutputGoes) {
  const std::string path = dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400));
  // A C runtime writing in text mode would turn each "\r\n" into "\r\r\n"
  // in a file and in a pipe alike.
  const Outcome to_file = RunToFile(dir, {path});
  EXPECT_EQ(to_file.out, Report("Single", 200, 160, 100, 16));
  EXPECT_EQ(to_file.out.find("\r\r"), std::string::npos);
  EXPECT_EQ(to_file.status, 0);
  const Outcome to_pipe = Run({path});
  EXPECT_EQ(to_pipe.out, to_file.out);
}

// The same file named with forward slashes and a detour through "..".
std::string SlashesAndDotDot(std::string path) {
  const std::size_t last = path.find_last_of('\\');
  path.insert(last + 1, "detour\\..\\");
  for (char& c : path) c = c == '\\' ? '/' : c;
  return path;
}

TEST_F(Program, NamesInAnyScriptAndOfAnyLength) {
  // Nested directories take a full path past MAX_PATH (260). Made through
  // \\?\ so that the test does not depend on what it is testing. Wine
  // does not hold paths to MAX_PATH, so there only Windows can fail the
  // plain long path; the variant with / and .. must still be made a full
  // path before the \\?\ form, which takes every character literally.
  std::string long_path = dir.Path("");
  std::vector<std::wstring> made;
  while (long_path.size() < 400) {
    long_path += "a-directory-of-some-length-" + std::to_string(made.size()) + "\\";
    made.push_back(testing::Widen("\\\\?\\" + long_path));
    ASSERT_TRUE(::CreateDirectoryW(made.back().c_str(), nullptr)) << long_path;
  }
  long_path += "deep.ppr";
  const testing::Bytes packed = testing::PackedFile(320, 200, 8, 600);
  {
    const HANDLE file = ::CreateFileW(testing::Widen("\\\\?\\" + long_path).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    ::WriteFile(file, packed.data(), static_cast<DWORD>(packed.size()), &put, nullptr);
    ::CloseHandle(file);
    ASSERT_EQ(put, packed.size());
  }
  const struct {
    const char* name;
    std::string path;
    std::string out;
  } cases[] = {
      // Outside every ANSI code page at once.
      {"unicode", dir.Write("caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.spr", testing::SingleFile(160, 100, 4, 400)),
       Report("Single", 200, 160, 100, 16)},
      {"long path", long_path, Report("Packed", 400, 320, 200, 256)},
      {"long path with / and ..", SlashesAndDotDot(long_path), Report("Packed", 400, 320, 200, 256)},
      // A pattern is searched for whatever its length.
      {"long pattern", long_path.substr(0, long_path.size() - 8) + "d*.ppr", Report("Packed", 400, 320, 200, 256)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run({c.path});
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.status, 0);
  }
  // The temporary directory's removal cannot reach this deep.
  ::DeleteFileW(testing::Widen("\\\\?\\" + long_path).c_str());
  for (auto directory = made.rbegin(); directory != made.rend(); ++directory) ::RemoveDirectoryW(directory->c_str());
}

TEST_F(Program, WordsWithWildcardsAreExpandedAsCmdLeavesThemToTheProgram) {
  dir.Write("a.spr", testing::SingleFile(160, 100, 4, 400));
  dir.Write("b.ppr", testing::PackedFile(320, 200, 8, 600));
  dir.Write("caf\xC3\xA9.ppr", testing::PackedFile(1, 2, 1, 24));
  const struct {
    const char* pattern;
    std::string out;
  } cases[] = {
      // Matches come in name order and keep the directory part; only the
      // first word counts.
      {"*", Report("Single", 200, 160, 100, 16)},
      {"?.ppr", Report("Packed", 400, 320, 200, 256)},
      {"caf?.*", Report("Packed", 16, 1, 2, 2)},
      // A pattern that matches nothing stays as typed, a name like any other.
      {"*.none", kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Outcome outcome = Run({dir.Path(c.pattern)});
    EXPECT_EQ(outcome.out, c.out);
  }
}

TEST_F(Program, EachOverAWildcardReportsEveryMatchInNameOrder) {
  // What `tavik --each *` in cmd gives the program: the pattern itself.
  const std::string single = dir.Write("a.spr", testing::SingleFile(160, 100, 4, 400));
  const std::string packed = dir.Write("b.ppr", testing::PackedFile(320, 200, 8, 600));
  const std::string text = dir.Write("c.txt", testing::Text("not a picture\n"));
  const Outcome outcome = Run({"--each", dir.Path("*")});
  EXPECT_EQ(outcome.out, Prefixed(single, Report("Single", 200, 160, 100, 16)) +
                             Prefixed(packed, Report("Packed", 400, 320, 200, 256)) + Prefixed(text, kInvalid));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(Run({"--each", dir.Path("*.?pr")}).status, 0);
}

// Files made by their literal names, which a trailing dot or space or a
// device's name would not survive as plain paths, and removed the same way:
// the temporary directory's removal cannot reach them, and would never end.
class LiteralFiles {
 public:
  LiteralFiles() = default;
  LiteralFiles(const LiteralFiles&) = delete;
  LiteralFiles& operator=(const LiteralFiles&) = delete;
  ~LiteralFiles() {
    for (const std::wstring& path : paths_) ::DeleteFileW(path.c_str());
  }

  void Write(const std::wstring& path, const testing::Bytes& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    paths_.push_back(L"\\\\?\\" + path);
    const HANDLE file =
        ::CreateFileW(paths_.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
    DWORD put = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    ::CloseHandle(file);
    ASSERT_EQ(put, bytes.size());
  }

 private:
  std::vector<std::wstring> paths_;
};

TEST_F(Program, WildcardsFindWhatDirShowsAndReachEachFileFound) {
  const std::string folder = dir.Path("");
  const std::wstring wide_folder = testing::Widen(folder);
  const std::string single = Report("Single", 200, 160, 100, 16);
  const std::string packed = Report("Packed", 400, 320, 200, 256);
  LiteralFiles literal;
  // Names a typed path cannot reach: the system drops a trailing dot or
  // space, and takes con and nul for devices.
  literal.Write(wide_folder + L"con.spr", testing::SingleFile(160, 100, 4, 400));
  literal.Write(wide_folder + L"nul.spr", testing::SingleFile(160, 100, 4, 400));
  literal.Write(wide_folder + L"dotted.ppr.", testing::PackedFile(320, 200, 8, 600));
  literal.Write(wide_folder + L"spaced.ppr ", testing::PackedFile(320, 200, 8, 600));
  dir.Write("trail.spr", testing::SingleFile(160, 100, 4, 400));
  // Its 8.3 short name (LONG-N~1.SPR) matches *.spr; its name does not.
  dir.Write("long-name-picture.sprite", testing::SingleFile(160, 100, 4, 400));
  // Left out as dir leaves them out.
  literal.Write(wide_folder + L"hidden.spr", testing::SingleFile(160, 100, 4, 400), FILE_ATTRIBUTE_HIDDEN);
  literal.Write(wide_folder + L"system.spr", testing::SingleFile(160, 100, 4, 400), FILE_ATTRIBUTE_SYSTEM);
  ASSERT_TRUE(::CreateDirectoryW((wide_folder + L"ex1").c_str(), nullptr));
  dir.Write("ex1\\x.ppr", testing::PackedFile(320, 200, 8, 600));
  const auto each = [&](std::initializer_list<std::pair<const char*, std::string>> files) {
    std::string all;
    for (const auto& [name, out] : files) all += Prefixed(folder + name, out);
    return all;
  };
  const struct {
    const char* name;
    std::string word;
    std::string out;
  } cases[] = {
      // In name order, each shown as the typed folder and the name found.
      {"star", folder + "*",
       each({{"con.spr", single},
             {"dotted.ppr.", packed},
             {"ex1", kMissing},
             {"long-name-picture.sprite", single},
             {"nul.spr", single},
             {"spaced.ppr ", packed},
             {"trail.spr", single}})},
      {"by extension", folder + "*.spr", each({{"con.spr", single}, {"nul.spr", single}, {"trail.spr", single}})},
      {"case folded", folder + "*.SPR", each({{"con.spr", single}, {"nul.spr", single}, {"trail.spr", single}})},
      {"dot and space kept", folder + "*.ppr*", each({{"dotted.ppr.", packed}, {"spaced.ppr ", packed}})},
      {"folder typed with / and ..", SlashesAndDotDot(folder + "t*"),
       Prefixed(SlashesAndDotDot(folder + "t") + "rail.spr", single)},
      // Only the last part expands; the rest stays as typed, a name that
      // does not exist.
      {"wildcard in the folder", folder + "ex*\\*.ppr", Prefixed(folder + "ex*\\*.ppr", kMissing)},
      // The system's own namespaces take every character as it is.
      {"literal path", "\\\\?\\" + folder + "*.spr", Prefixed("\\\\?\\" + folder + "*.spr", kMissing)},
      // A typed name keeps the meaning Windows gives it: the trailing dot
      // goes, and dotted.ppr does not exist.
      {"typed", folder + "dotted.ppr.", Prefixed(folder + "dotted.ppr.", kMissing)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Run({"--each", c.word});
    EXPECT_EQ(outcome.out, c.out);
  }
}

TEST_F(Program, CommandLineIsSplitAsMicrosoftsCRuntimeSplitsIt) {
  // Each word is a name that does not exist, shown back as it arrived.
  const struct {
    const wchar_t* line;
    std::vector<std::string> words;
  } cases[] = {
      {L"--each \"a b\" c\td", {"a b", "c", "d"}},
      {L"--each a\\\\\\\"b \"\\\\\" e\"\"f", {"a\\\"b", "\\", "ef"}},
      {L"--each a\"b\"\" c", {"ab\" c"}},
      {L"--each C:\\no\\such\\ \"C:\\no such\\\\\"", {"C:\\no\\such\\", "C:\\no such\\"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Utf8Of(std::filesystem::path(c.line)));
    std::string expected;
    for (const std::string& word : c.words) expected += Prefixed(word, kMissing);
    const Outcome outcome = testing::RunCommandLine(TAVIK_PROGRAM, c.line);
    EXPECT_EQ(outcome.out, expected);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_F(Program, NameWithAnUnpairedSurrogateIsShownAndOpenedExactly) {
  // Windows names are UTF-16 that need not be valid: an unpaired surrogate
  // arrives as its own three bytes (WTF-8), not as U+FFFD, which would name
  // another file.
  const std::wstring name = testing::Widen(dir.Path("lone")) + L"\xD800.spr";
  const std::string shown = dir.Path("lone") + "\xED\xA0\x80.spr";
  const HANDLE file =
      ::CreateFileW((L"\\\\?\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Wine keeps names in UTF-8 and cannot make this one.
  const bool made = file != INVALID_HANDLE_VALUE;
  if (made) {
    const testing::Bytes bytes = testing::SingleFile(160, 100, 4, 400);
    DWORD put = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    ::CloseHandle(file);
  }
  const std::string out = made ? Report("Single", 200, 160, 100, 16) : std::string(kMissing);
  for (const std::wstring& word : {name, testing::Widen(dir.Path("lon")) + L"?\xD800.spr"}) {
    const Outcome outcome = testing::RunCommandLine(TAVIK_PROGRAM, L"--each \"" + word + L"\"");
    EXPECT_EQ(outcome.out, Prefixed(shown, out));
    if (!made) break;  // the pattern would match nothing, and stay a pattern
  }
}

// A string of tavik.exe's version resource, as Explorer shows it.
std::string VersionString(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!::VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return "(none)";
  return testing::Utf8Of(std::filesystem::path(std::wstring(static_cast<const wchar_t*>(value), length - 1)));
}

TEST_F(Program, CarriesItsVersionAsWindowsShowsIt) {
  const std::wstring path = testing::ProgramPath(TAVIK_PROGRAM);
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_NE(size, 0U) << "no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  EXPECT_EQ(VersionString(info, L"FileVersion"), TAVIK_VERSION);
  EXPECT_EQ(VersionString(info, L"ProductVersion"), TAVIK_VERSION);
  EXPECT_EQ(VersionString(info, L"ProductName"), "Tavik");
  EXPECT_EQ(VersionString(info, L"OriginalFilename"), "tavik.exe");
  // The usage screen's own copyright line, less its full stop.
  const std::string usage = Run({}).out;
  const std::size_t line = usage.find("\r\n") + 2;
  EXPECT_EQ(VersionString(info, L"LegalCopyright") + ".\r\n", usage.substr(line, usage.find("\r\n", line) + 2 - line));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::string version = TAVIK_VERSION;
  const std::size_t dot = version.find('.');
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), std::stoul(version.substr(0, dot)));
  EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), std::stoul(version.substr(dot + 1)));
}

TEST_F(Program, FileHeldOpenByAnotherProgramIsStillReported) {
  const std::string path = dir.Write("held.spr", testing::SingleFile(160, 100, 4, 400));
  const struct {
    const char* name;
    DWORD access;
    DWORD share;
    const char* out;
  } holders[] = {
      {"editor writing it", GENERIC_WRITE, FILE_SHARE_READ, nullptr},
      {"viewer reading it", GENERIC_READ, FILE_SHARE_READ, nullptr},
      {"program about to delete it", DELETE, FILE_SHARE_READ, nullptr},
      // A holder that shares nothing keeps everyone out.
      {"exclusive", GENERIC_READ, 0, kMissing},
  };
  for (const auto& h : holders) {
    SCOPED_TRACE(h.name);
    const HANDLE held = ::CreateFileW(testing::Widen(path).c_str(), h.access, h.share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const Outcome outcome = Run({path});
    ::CloseHandle(held);
    EXPECT_EQ(outcome.out, h.out == nullptr ? Report("Single", 200, 160, 100, 16) : std::string(h.out));
    EXPECT_EQ(outcome.status, h.out == nullptr ? 0 : 1);
  }
}

TEST_F(Program, HeaderLockedByAnotherProgramIsReadAsThatProgramAllows) {
  // A byte-range lock (LockFileEx) keeps other readers out of its bytes: on
  // Windows a read of the header then fails, every check fails with it, and
  // the file is not a valid one to report. A lock past the header changes
  // nothing, since only the header is read. Wine does not hold other
  // readers to a lock, so there the header reads as usual.
  const std::string path = dir.Write("locked.ppr", testing::PackedFile(320, 200, 8, 600));
  const HANDLE holder = ::CreateFileW(testing::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  for (const DWORD from : {0U, 100U}) {
    SCOPED_TRACE(from);
    OVERLAPPED at{};
    at.Offset = from;
    ASSERT_TRUE(::LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 24, 0, &at));
    // What any other reader of the header gets now.
    const HANDLE reader = ::CreateFileW(testing::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    char header[24];
    DWORD got = 0;
    const bool readable = ::ReadFile(reader, header, sizeof header, &got, nullptr) && got == sizeof header;
    ::CloseHandle(reader);
    EXPECT_TRUE(readable || from == 0);
    const Outcome outcome = Run({path});
    EXPECT_EQ(outcome.out, readable ? Report("Packed", 400, 320, 200, 256) : std::string(kInvalid));
    EXPECT_EQ(outcome.status, readable ? 0 : 1);
    ::UnlockFileEx(holder, 0, 24, 0, &at);
  }
  ::CloseHandle(holder);
}

TEST_F(Program, ListsAreReadAsWindowsProgramsSaveThem) {
  const std::string single = dir.Write("caf\xC3\xA9.spr", testing::SingleFile(160, 100, 4, 400));
  const std::string packed = dir.Write("\xE6\x97\xA5\xE6\x9C\xAC.ppr", testing::PackedFile(320, 200, 8, 600));
  const std::string expected =
      Prefixed(single, Report("Single", 200, 160, 100, 16)) + Prefixed(packed, Report("Packed", 400, 320, 200, 256));
  const std::string lines = single + "\r\n" + packed + "\r\n";
  std::string utf16 = "\xFF\xFE";
  for (const wchar_t unit : testing::Widen(lines)) {
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
  }
  const struct {
    const char* name;
    std::string bytes;
  } lists[] = {
      {"UTF-8", single + "\n" + packed + "\n"},
      // Notepad's UTF-8 starts with a byte order mark and ends lines in CR LF.
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + lines},
      // PowerShell 5's Out-File and Notepad's "Unicode".
      {"UTF-16LE", utf16},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.name);
    const std::string path = dir.Write("list.txt", testing::Bytes(list.bytes.begin(), list.bytes.end()));
    const Outcome outcome = Run({"--each", "--from", path});
    EXPECT_EQ(outcome.out, expected);
    EXPECT_EQ(outcome.status, 0);
  }
}

TEST_F(Program, DevicesAndAConsoleWithNothingTypedAreRefusedAtOnce) {
  // In a console of its own, so CON and CONIN$ are a real console that
  // nobody types into; a read that waited would never end. Wine's console
  // without a display is not one to GetConsoleMode, and its reads end at
  // once, so under Wine this shows the refusal and that nothing hangs, and
  // only Windows shows that a console is never read.
  for (const char* device : {"CON", "CONIN$", "NUL"}) {
    SCOPED_TRACE(device);
    const Outcome outcome = RunToFile(dir, {device}, CREATE_NEW_CONSOLE);
    EXPECT_EQ(outcome.out, kInvalid);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "");
  }
  // Whether a serial port exists, and opens, depends on the machine; either
  // way the answer is one of the fixed refusals, at once.
  const Outcome port = RunToFile(dir, {"COM1"}, CREATE_NEW_CONSOLE);
  EXPECT_TRUE(port.out == kInvalid || port.out == kMissing) << port.out;
  EXPECT_EQ(port.status, 1);
}

TEST_F(Program, PipesGetTheReportTheSameFileGetsOnDisk) {
  const struct {
    const char* name;
    testing::Bytes bytes;
    std::string out;
    int status;
  } cases[] = {
      {"single", testing::SingleFile(160, 100, 4, 400), Report("Single", 200, 160, 100, 16), 0},
      {"packed", testing::PackedFile(320, 200, 8, 600), Report("Packed", 400, 320, 200, 256), 0},
      {"one mebibyte", testing::SingleFile(640, 480, 8, 1 << 20), Report("Single", 1 << 19, 640, 480, 256), 0},
      {"cut short", testing::Filled(10, '.', {'S', '.', 'P', '.', 'R'}), "Error: 100\r\n", 1},
      {"text", testing::Text("not a picture\n"), kInvalid, 1},
      {"empty", testing::Bytes{}, kInvalid, 1},
  };
  // A server that closes its end and one that flushes and disconnects, as
  // Microsoft's servers end a session, both end the stream.
  for (const auto ending : {testing::PipeEnding::Close, testing::PipeEnding::FlushAndDisconnect}) {
    SCOPED_TRACE(ending == testing::PipeEnding::Close ? "closed" : "flushed and disconnected");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const testing::NamedPipe pipe(std::string(c.bytes.begin(), c.bytes.end()), ending);
      const Outcome outcome = Run({pipe.Name()});
      EXPECT_EQ(outcome.out, c.out);
      EXPECT_EQ(outcome.status, c.status);
    }
  }
}

// Windows has no device like /dev/full, whose writes always fail.
TEST_F(Program, FailedWriteToStandardOutputEndsWithStatusOne) {
  const std::string path = dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ::CloseHandle(read_end);  // a reader that went away
  const Started run({path}, 0, write_end);
  ::CloseHandle(write_end);
  EXPECT_EQ(run.WaitWithin(std::chrono::seconds(10)), 1);
  EXPECT_EQ(run.Errors(), "");
}

// Ctrl-C and Ctrl-Break reach a program as console control events, sent to
// every process on its console (or in one group of it). The program gets a console of its own, and
// the test joins it just long enough to send one, ignoring it itself.
BOOL WINAPI IgnoreInTheTest(DWORD /*event*/) { return TRUE; }

bool SendConsoleEvent(DWORD pid, DWORD event, DWORD group = 0) {
  ::SetConsoleCtrlHandler(IgnoreInTheTest, TRUE);
  ::FreeConsole();
  if (!::AttachConsole(pid)) {
    ADD_FAILURE() << "AttachConsole: error " << ::GetLastError();
    return false;
  }
  const bool sent = ::GenerateConsoleCtrlEvent(event, group) != 0;
  if (!sent) ADD_FAILURE() << "GenerateConsoleCtrlEvent: error " << ::GetLastError();
  // Long enough for the event to reach this process too before it leaves.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::FreeConsole();
  return sent;
}

// A run whose standard output is a pipe of one byte that the test does not
// read, so it waits in its final write, with the report in that write.
struct BlockedRun {
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  std::unique_ptr<Started> run;

  BlockedRun(const std::string& path, DWORD flags) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    ::CreatePipe(&out_read, &out_write, &inherit, 1);
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    run = std::make_unique<Started>(std::vector<std::string>{path}, flags | CREATE_NEW_CONSOLE, out_write);
    ::CloseHandle(out_write);
  }
  ~BlockedRun() {
    run.reset();
    ::CloseHandle(out_read);
  }
  BlockedRun(const BlockedRun&) = delete;
  BlockedRun& operator=(const BlockedRun&) = delete;

  // Waits until the program's write is waiting on the pipe (10 seconds at most).
  bool WaitUntilWriting() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    DWORD waiting = 0;
    while (::PeekNamedPipe(out_read, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return waiting > 0;
  }
  // Everything the program writes until it ends; a program still running
  // after 10 seconds is ended, so a test that failed never hangs here.
  std::string ReadAll() const {
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const bool ended = ::WaitForSingleObject(run->process.hProcess, 0) == WAIT_OBJECT_0;
      DWORD waiting = 0;
      if (!::PeekNamedPipe(out_read, nullptr, 0, nullptr, &waiting, nullptr)) return all;
      if (waiting > 0) {
        std::string chunk(waiting, '\0');
        DWORD got = 0;
        if (!::ReadFile(out_read, chunk.data(), waiting, &got, nullptr)) return all;
        all.append(chunk, 0, got);
      } else if (ended) {
        return all;
      } else if (std::chrono::steady_clock::now() > deadline) {
        ::TerminateProcess(run->process.hProcess, 99);
        return all;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  DWORD Pid() const { return run->process.dwProcessId; }
};

// One break while the final write waits: the held report still goes out,
// and the status is 255.
void ExpectBreakEndsWith255(const std::string& path, DWORD event) {
  // Ctrl-Break is sent to a process group: the program's own.
  BlockedRun blocked(path, event == CTRL_BREAK_EVENT ? CREATE_NEW_PROCESS_GROUP : 0);
  ASSERT_TRUE(blocked.WaitUntilWriting()) << "the program never blocked on its output";
  ASSERT_TRUE(SendConsoleEvent(blocked.Pid(), event, event == CTRL_BREAK_EVENT ? blocked.Pid() : 0));
  EXPECT_EQ(blocked.ReadAll(), Report("Single", 200, 160, 100, 16));
  EXPECT_EQ(blocked.run->WaitWithin(std::chrono::seconds(10)), 255);
  EXPECT_EQ(blocked.run->Errors(), "");
}

bool RunningUnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST_F(Program, UserBreakEndsWith255AndStillWritesWhatWasHeld) {
  ExpectBreakEndsWith255(dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400)), CTRL_C_EVENT);
}

TEST_F(Program, CtrlBreakEndsTheRunAsCtrlCDoes) {
  if (RunningUnderWine()) {
    GTEST_SKIP() << "Wine's console cannot send Ctrl-Break (GenerateConsoleCtrlEvent fails with error 6); the "
                    "program's handler takes it on the same path as Ctrl-C";
  }
  ExpectBreakEndsWith255(dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400)), CTRL_BREAK_EVENT);
}

TEST_F(Program, SecondUserBreakEndsAStuckFinalWrite) {
  const std::string path = dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400));
  BlockedRun blocked(path, 0);
  ASSERT_TRUE(blocked.WaitUntilWriting());
  ASSERT_TRUE(SendConsoleEvent(blocked.Pid(), CTRL_C_EVENT));
  // The first break still owes the held output, so the run waits on.
  EXPECT_EQ(blocked.run->WaitWithin(std::chrono::milliseconds(200)), -1);
  ASSERT_TRUE(blocked.WaitUntilWriting());
  ASSERT_TRUE(SendConsoleEvent(blocked.Pid(), CTRL_C_EVENT));
  // Nobody ever reads standard output.
  EXPECT_EQ(blocked.run->WaitWithin(std::chrono::seconds(10)), 255);
}

TEST_F(Program, UserBreakWhileAPipeIsReadEndsTheWaitWith255) {
  // A writer that sends a header and then holds the pipe open, silent: the
  // run waits in the read that counts the pipe's length.
  const std::string name = "\\\\.\\pipe\\tavik-test-held-" + std::to_string(::GetCurrentProcessId());
  const HANDLE server = ::CreateNamedPipeW(testing::Widen(name).c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 0, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const std::string out_path = dir.Path("stdout.txt");
  const HANDLE out = InheritableFile(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  int status = 0;
  {
    const Started run({name}, CREATE_NEW_CONSOLE, out);
    ::CloseHandle(out);
    ASSERT_TRUE(::ConnectNamedPipe(server, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED);
    const testing::Bytes header = testing::SingleFile(160, 100, 4, 16);
    DWORD put = 0;
    ASSERT_TRUE(::WriteFile(server, header.data(), static_cast<DWORD>(header.size()), &put, nullptr));
    // Returns once the run has read the header; its next read waits.
    ::FlushFileBuffers(server);
    EXPECT_EQ(run.WaitWithin(std::chrono::milliseconds(200)), -1);
    ASSERT_TRUE(SendConsoleEvent(run.process.dwProcessId, CTRL_C_EVENT));
    status = run.WaitWithin(std::chrono::seconds(5));
    EXPECT_EQ(run.Errors(), "");
  }
  ::CloseHandle(server);
  EXPECT_EQ(status, 255);
  // A report is written only whole, and this one never was.
  EXPECT_EQ(Contents(out_path), "");
}

// A named pipe of one instance, made busy by a reader of the test's own
// before the run starts, as when another program is being served.
class BusyPipe {
 public:
  BusyPipe() : name_("\\\\.\\pipe\\tavik-test-busy-" + std::to_string(::GetCurrentProcessId())) {
    server_ = ::CreateNamedPipeW(testing::Widen(name_).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 4096, 0, 0, nullptr);
    holder_ = ::CreateFileW(testing::Widen(name_).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ::ConnectNamedPipe(server_, nullptr);
  }
  ~BusyPipe() {
    if (holder_ != INVALID_HANDLE_VALUE) ::CloseHandle(holder_);
    ::CloseHandle(server_);
  }
  BusyPipe(const BusyPipe&) = delete;
  BusyPipe& operator=(const BusyPipe&) = delete;

  bool Made() const { return server_ != INVALID_HANDLE_VALUE && holder_ != INVALID_HANDLE_VALUE; }
  const std::string& Name() const { return name_; }

  // Lets the instance go and serves `bytes` to the next reader.
  bool Serve(const testing::Bytes& bytes) {
    ::CloseHandle(holder_);
    holder_ = INVALID_HANDLE_VALUE;
    ::DisconnectNamedPipe(server_);
    if (!::ConnectNamedPipe(server_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return false;
    DWORD put = 0;
    const bool written = ::WriteFile(server_, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    ::FlushFileBuffers(server_);
    ::CloseHandle(server_);
    server_ = INVALID_HANDLE_VALUE;
    return written && put == bytes.size();
  }

 private:
  std::string name_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
  HANDLE holder_ = INVALID_HANDLE_VALUE;
};

TEST_F(Program, BusyPipeIsWaitedForUntilItIsFree) {
  BusyPipe pipe;
  ASSERT_TRUE(pipe.Made()) << "error " << ::GetLastError();
  const std::string out_path = dir.Path("stdout.txt");
  const HANDLE out = InheritableFile(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  {
    const Started run({"--jsonl", pipe.Name()}, 0, out);
    ::CloseHandle(out);
    // Still waiting: the pipe was never free.
    ASSERT_EQ(run.WaitWithin(std::chrono::milliseconds(500)), -1) << run.Errors();
    ASSERT_TRUE(pipe.Serve(testing::SingleFile(160, 100, 4, 400)));
    EXPECT_EQ(run.WaitWithin(std::chrono::seconds(10)), 0);
    EXPECT_EQ(run.Errors(), "");
  }
  std::string name;
  for (const char c : pipe.Name()) name += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_EQ(Contents(out_path), "{\"name\":\"" + name +
                                    "\",\"status\":\"ok\",\"format\":\"SPR\",\"runs\":200,\"width\":160,\"height\":100,"
                                    "\"colors\":16,\"error\":null,\"size\":400,\"reason\":null}\r\n");
}

TEST_F(Program, UserBreakWhileABusyPipeIsWaitedForEndsTheWaitWith255) {
  BusyPipe pipe;
  ASSERT_TRUE(pipe.Made()) << "error " << ::GetLastError();
  const std::string out_path = dir.Path("stdout.txt");
  const HANDLE out = InheritableFile(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  {
    const Started run({"--jsonl", pipe.Name()}, CREATE_NEW_CONSOLE, out);
    ::CloseHandle(out);
    ASSERT_EQ(run.WaitWithin(std::chrono::milliseconds(500)), -1) << run.Errors();
    ASSERT_TRUE(SendConsoleEvent(run.process.dwProcessId, CTRL_C_EVENT));
    EXPECT_EQ(run.WaitWithin(std::chrono::seconds(5)), 255);
    EXPECT_EQ(run.Errors(), "");
  }
  EXPECT_EQ(Contents(out_path), "");
}

TEST_F(Program, UserBreakIgnoredByTheStarterIsKept) {
  const std::string path = dir.Write("file.spr", testing::SingleFile(160, 100, 4, 400));
  // A new process group starts with Ctrl-C ignored, and passes that on, as
  // `start /b` and job runners do.
  BlockedRun blocked(path, CREATE_NEW_PROCESS_GROUP);
  ASSERT_TRUE(blocked.WaitUntilWriting());
  ASSERT_TRUE(SendConsoleEvent(blocked.Pid(), CTRL_C_EVENT));
  EXPECT_EQ(blocked.ReadAll(), Report("Single", 200, 160, 100, 16));
  EXPECT_EQ(blocked.run->WaitWithin(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace tavik
