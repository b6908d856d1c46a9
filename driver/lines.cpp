#include "driver/lines.h"

#include <string>

#include "driver/encode.h"
#include "fileio/console.h"
#include "fileio/system_names.h"

namespace tavik::driver {
namespace {

std::string line_prefix;

}  // namespace

void BeginLine() { fileio::WriteText(line_prefix); }

void WriteLine(std::string_view text) {
  BeginLine();
  fileio::WriteText(text);
  fileio::EndLine();
}

void SetLinePrefix(std::string_view name) {
  // Room for any usual name at once: growing and freeing on the way costs
  // more than the name.
  if (line_prefix.capacity() < 4096) line_prefix.reserve(4096);
  line_prefix.clear();
  AppendEscapedName(line_prefix, name, fileio::BackslashOnlySeparatesFolders() ? Backslash::Kept : Backslash::Doubled);
  line_prefix += ": ";
}

void ClearLinePrefix() { line_prefix.clear(); }

}  // namespace tavik::driver
