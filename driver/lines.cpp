#include "driver/lines.h"

#include "core/encode.h"
#include "output/console.h"
#include "system/path_rules.h"

namespace tavik::driver {
namespace {

void AppendShownName(std::string& out, std::string_view name) {
  core::AppendEscapedName(out, name,
                          fileio::BackslashOnlySeparatesFolders() ? core::Backslash::Kept : core::Backslash::Doubled);
}

}  // namespace

void LinePrefix::Name(std::string_view name) {
  text_.clear();
  AppendShownName(text_, name);
  text_ += ": ";
}

void WriteLine(fileio::Console& console, const LinePrefix& prefix, std::string_view text) {
  console.WriteText(prefix.Text());
  console.WriteText(text);
  console.EndLine();
}

void WriteLine(fileio::Console& console, std::string_view text) {
  console.WriteText(text);
  console.EndLine();
}

std::string ShownName(std::string_view name) {
  std::string shown;
  AppendShownName(shown, name);
  return shown;
}

}  // namespace tavik::driver
