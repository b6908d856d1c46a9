#pragma once

#include <string_view>

namespace tavik::driver {

// Every text line the driver prints starts here, so a run over many files can
// put each file's name in front of each of its lines.
void BeginLine();
void WriteLine(std::string_view text);

// Lines begin with `name` and ": " until the prefix is cleared, with the
// name's control bytes escaped so that no name can end a line or forge one,
// and its backslashes doubled where a name can hold both.
void SetLinePrefix(std::string_view name);
void ClearLinePrefix();

}  // namespace tavik::driver
