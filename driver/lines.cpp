#include "driver/lines.h"

#include "output/console.h"
#include "system/path_rules.h"

namespace tavik::driver {

void LinePrefix::Name(std::string_view name) {
  text_.clear();
  sys::AppendShownName(text_, name);
  text_ += ": ";
}

void WriteLine(output::Console& console, const LinePrefix& prefix, std::string_view text) {
  console.WriteText(prefix.Text());
  console.WriteText(text);
  console.EndLine();
}

void WriteLine(output::Console& console, std::string_view text) {
  console.WriteText(text);
  console.EndLine();
}

}  // namespace tavik::driver
