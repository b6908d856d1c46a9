#pragma once

#include <string>
#include <string_view>

namespace tavik::core {

// Ways of writing a file's name (any bytes) so that it cannot be taken for
// anything else where it is printed. Each appends to `out`.

// Whether a backslash in a name is doubled, so that it cannot be taken for
// the start of an escape, or kept where no name can hold a control byte.
enum class Backslash { Doubled, Kept };

// Control bytes (0 to 31, and 127) as a backslash and three octal digits, a
// backslash as two when doubled, every other byte as it is: a name can never
// end a line or start another, and two names never print alike.
void AppendEscapedName(std::string& out, std::string_view name, Backslash backslash);

// A JSON string with its quotes, escaped as RFC 8259 asks (every control
// character), and with U+0085, U+2028 and U+2029 escaped too, as readers
// that split lines by Unicode's rules would split there. Bytes that are not
// UTF-8 become U+FFFD, one for each bad sequence; an encoded surrogate counts
// as one bad sequence. Returns false when there was one: the string then no
// longer holds the text's bytes.
bool AppendJsonString(std::string& out, std::string_view text);

// Standard base64, padded.
void AppendBase64(std::string& out, std::string_view bytes);

// An RFC 4180 field: quoted, with quotes doubled, when it holds a comma, a
// quote, CR or LF; otherwise as it is. It is always UTF-8 and never holds a
// NUL, which readers take for the end: each bad sequence (as JSON finds
// them), and each NUL, becomes U+FFFD. Returns false when one did.
bool AppendCsvField(std::string& out, std::string_view field);

}  // namespace tavik::core
