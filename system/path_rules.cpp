/*
 * Escapes names for display; both functions share one choice, made by the host's answer, of
 * keeping or doubling backslashes.
 */
#include "system/path_rules.h"

#include "core/encode.h"

namespace tavik::sys {

void AppendShownName(std::string& out, std::string_view name) {
  core::AppendEscapedName(out, name,
                          BackslashOnlySeparatesFolders() ? core::Backslash::Kept : core::Backslash::Doubled);
}

std::string ShownName(std::string_view name) {
  std::string shown;
  AppendShownName(shown, name);
  return shown;
}

}  // namespace tavik::sys
