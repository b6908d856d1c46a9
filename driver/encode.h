#pragma once

#include <string>
#include <string_view>

namespace tavik::driver {

// Ways of writing a file's name (any bytes) so that it cannot be taken for
// anything else where it is printed. Each appends to `out`.

// Control bytes (0 to 31, and 127) as a backslash and three octal digits;
// every other byte as it is, so a name can never end a line or start another.
void AppendEscapedControls(std::string& out, std::string_view name);

// A JSON string with its quotes, escaped as RFC 8259 asks (every control
// character). Bytes that are not UTF-8 become U+FFFD, one for each bad
// sequence; an encoded surrogate counts as one bad sequence. Returns false
// when there was one: the string then no longer holds the text's bytes.
bool AppendJsonString(std::string& out, std::string_view text);

// Standard base64, padded.
void AppendBase64(std::string& out, std::string_view bytes);

// An RFC 4180 field: quoted, with quotes doubled, when it holds a comma, a
// quote, CR or LF; otherwise as it is.
void AppendCsvField(std::string& out, std::string_view field);

}  // namespace tavik::driver
