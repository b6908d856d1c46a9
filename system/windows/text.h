#pragma once
// Text as the Windows host handles it, apart from the system calls: names
// between UTF-16 and the program's bytes, the command line split into words,
// the wildcards of a word, and bytes on their way to a console.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::sys::windows {

// UTF-16 to WTF-8: UTF-8 in which an unpaired surrogate keeps its own
// three-byte form, so that every name the system can give comes back
// through Widen exactly.
std::string Narrow(std::wstring_view text);
// WTF-8 to UTF-16. A byte that begins no complete sequence becomes U+FFFD,
// one for each such byte, as the system's own converter does.
std::wstring Widen(std::string_view text);

// The words after the program's name, split by the rules of Microsoft's C
// runtime: white space (space, tab) between words; quotes group and are
// dropped; backslashes are literal except before a quote, where each pair
// gives one and an odd one left over makes the quote literal; inside quotes
// a doubled quote is one literal quote and ends the quoted part. The
// program's name itself is split off by its own rule: quotes group, nothing
// escapes.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);

// True when `name` matches `pattern` (* and ?) as a Windows directory search
// matches a long name: `*.*` is everything, `*.` names without a dot, a `?`
// may match nothing before a dot or at the end, and `.?` or `.*` may match
// the end of a name without a dot. Both are compared unit for unit: the
// caller folds case first.
bool MatchesWildcard(std::wstring_view name, std::wstring_view pattern);

// Bytes on their way to a console, turned into UTF-16 as they come. A
// sequence cut by the end of one write is finished by the next; bytes that
// are not WTF-8 show as U+FFFD.
class ConsoleDecoder {
 public:
  // Appends to `into` what `bytes` complete.
  void Decode(std::string_view bytes, std::wstring& into);

 private:
  char pending_[4] = {};
  std::size_t pending_count_ = 0;
};

}  // namespace tavik::sys::windows
