#include "driver/lines.h"

#include "fileio/console.h"

namespace tavik::driver {
namespace {

const char* line_prefix = nullptr;

}  // namespace

void BeginLine() {
  if (line_prefix == nullptr) return;
  fileio::WriteText(line_prefix);
  fileio::WriteText(": ");
}

void WriteLine(std::string_view text) {
  BeginLine();
  fileio::WriteText(text);
  fileio::EndLine();
}

void SetLinePrefix(const char* name) { line_prefix = name; }

}  // namespace tavik::driver
