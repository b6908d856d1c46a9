#pragma once

#include <string>
#include <string_view>

#include "output/console.h"
#include "system/path_rules.h"

namespace tavik::driver {

// What leads each text line of one file's report: nothing in a run of one
// file; in a run over many, the file's name and ": ", with the name escaped
// so that no name can end a line or forge one, and its backslashes doubled
// where a name can hold both. Owned by the run, which renames it for each
// file, so a long run grows it only for a longer name.
class LinePrefix {
 public:
  LinePrefix() = default;
  void Name(std::string_view name);
  std::string_view Text() const { return text_; }

 private:
  std::string text_;
};

// One whole line, led by `prefix`.
void WriteLine(output::Console& console, const LinePrefix& prefix, std::string_view text);
// One whole line with nothing before it.
void WriteLine(output::Console& console, std::string_view text);
// The name as a line or message shows it: escaped as a prefix escapes it.
using sys::ShownName;

}  // namespace tavik::driver
