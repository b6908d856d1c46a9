#pragma once

#include <string_view>

namespace tavik::driver {

// Every line the driver prints starts here, so a run over many files can put
// each file's name in front of each of its lines.
void BeginLine();
void WriteLine(std::string_view text);

// Lines begin with `name` and ": " until the prefix is set again; nullptr
// means no prefix. The name is borrowed: it must outlive the setting.
void SetLinePrefix(const char* name);

}  // namespace tavik::driver
