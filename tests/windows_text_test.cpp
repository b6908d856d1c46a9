// The Windows host's text rules, apart from the system, on every platform:
// names between the system's wide text and WTF-8, the command line split
// into words, wildcard matching and bytes decoded for a console.
#include "system/windows/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::sys::windows {
namespace {

TEST(WindowsText, NamesAreTheSystemsUnitsAsWtf8) {
  // Wide text holds the system's UTF-16 units, unpaired surrogates included.
  const std::wstring wide = {L'a', wchar_t{0xD83D}, wchar_t{0xDE00}, wchar_t{0xDC00}, L'.'};
  const std::string bytes = "a\xF0\x9F\x98\x80\xED\xB0\x80.";
  EXPECT_EQ(Narrow(wide), bytes);
  EXPECT_EQ(Widen(bytes), wide);
  EXPECT_EQ(Widen("\xFF"), L"\uFFFD");
}

TEST(WindowsText, CommandLineIsSplitByTheCRuntimeRules) {
  const struct {
    const wchar_t* line;
    std::vector<std::wstring> words;
  } cases[] = {
      // The examples Microsoft documents for its C runtime.
      {L"p \"a b c\" d e", {L"a b c", L"d", L"e"}},
      {L"p \"ab\\\"c\" \"\\\\\" d", {L"ab\"c", L"\\", L"d"}},
      {L"p a\\\\\\b d\"e f\"g h", {L"a\\\\\\b", L"de fg", L"h"}},
      {L"p a\\\\\\\"b c d", {L"a\\\"b", L"c", L"d"}},
      {L"p a\\\\\\\\\"b c\" d e", {L"a\\\\b c", L"d", L"e"}},
      // Two quotes inside quotes: one quote, still inside quotes.
      {L"p a\"b\"\" c d", {L"ab\" c d"}},
      {L"p \"a\"\"\" b", {L"a\"", L"b"}},
      // White space of either kind and any length between words, none kept
      // at either end.
      {L"p \t a\t\tb  ", {L"a", L"b"}},
      {L"p", {}},
      {L"p   ", {}},
      {L"", {}},
      // An empty quoted word is a word; a quote left open runs to the end.
      {L"p \"\" x", {L"", L"x"}},
      {L"p \"a b", {L"a b"}},
      // Backslashes ending a quoted folder are doubled by careful callers.
      {L"p \"C:\\dir with space\\\\\" next", {L"C:\\dir with space\\", L"next"}},
      {L"p C:\\dir\\ next", {L"C:\\dir\\", L"next"}},
      {L"p \\\\server\\share\\*.spr", {L"\\\\server\\share\\*.spr"}},
      // The program's name: quotes group, and backslashes escape nothing.
      {L"\"C:\\Program Files\\tavik.exe\" a", {L"a"}},
      {L"C:\\dir\\\"tavik x\".exe a", {L"a"}},
      {L"tavik\\\" a b", {}},
      {L"\"tavik\"x a", {L"a"}},
      // Characters outside every code page pass through untouched.
      {L"p \u043A\u0438\xD83D\xDE00 \xD800", {L"\u043A\u0438\xD83D\xDE00", L"\xD800"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << Narrow(c.line));
    EXPECT_EQ(SplitCommandLine(c.line), c.words);
  }
}

TEST(WindowsText, WildcardsMatchLongNamesAsADirectorySearchDoes) {
  const struct {
    const wchar_t* pattern;
    const wchar_t* name;
    bool matches;
  } cases[] = {
      {L"*", L"A.SPR", true},
      {L"*", L"NODOT", true},
      {L"*.*", L"NODOT", true},
      {L"*.SPR", L"A.SPR", true},
      {L"*.SPR", L"A.B.SPR", true},
      {L"*.SPR", L"LONG-NAME-PICTURE.SPRITE", false},
      {L"*.SPR", L"A.SPR.", false},
      {L"*.PPR", L"SPACED.PPR ", false},
      {L"*.PPR*", L"SPACED.PPR ", true},
      {L"*.", L"NODOT", true},
      {L"*.", L"A.SPR", false},
      {L"?.PPR", L"B.PPR", true},
      {L"?.PPR", L"BB.PPR", false},
      // A ? may match nothing before a dot and at the end, as in dir.
      {L"FILE?.SPR", L"FILE.SPR", true},
      {L"FILE?.SPR", L"FILE1.SPR", true},
      {L"FILE??", L"FILE1", true},
      {L"FILE?", L"FILE12", false},
      {L"A?B", L"A.B", false},
      // .* and .? may match the end of a name without a dot.
      {L"A.*", L"A", true},
      {L"A.*", L"A.SPR", true},
      {L"A.?", L"A", true},
      {L"A.?", L"AB", false},
      {L"CAF?.*", L"CAF\u00C9.PPR", true},
      {L"*A*A*A*B", L"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
      {L"*A*A*A*B", L"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << Narrow(c.pattern) << " against " << Narrow(c.name));
    EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.matches);
  }
}

TEST(WindowsText, ConsoleGetsEveryCharacterWholeWhereverTheWritesAreCut) {
  // One to four bytes a character, an unpaired surrogate and bytes that are
  // not WTF-8, cut into two writes at every place and into single bytes.
  const std::string bytes = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\xED\xA0\x80\x80z\xE6\x97";
  const std::wstring whole = L"a\u00e9\u65e5\xD83D\xDE00\xD800\uFFFDz";
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    ConsoleDecoder decoder;
    std::wstring shown;
    decoder.Decode(std::string_view(bytes).substr(0, cut), shown);
    decoder.Decode(std::string_view(bytes).substr(cut), shown);
    // The last, unfinished character waits for bytes that never come.
    EXPECT_EQ(shown, whole);
  }
  ConsoleDecoder decoder;
  std::wstring shown;
  for (const char byte : bytes) decoder.Decode(std::string_view(&byte, 1), shown);
  EXPECT_EQ(shown, whole);
  // What comes next finishes or refuses what waits.
  decoder.Decode("\xA5", shown);
  EXPECT_EQ(shown, whole + L"\u65e5");
}

}  // namespace
}  // namespace tavik::sys::windows
