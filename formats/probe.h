#pragma once

#include "formats/run_header.h"

namespace tavik::formats {

// Which kind the named file is, from its first bytes: Single is tried first,
// then Packed. Leaves no status pending.
FileKind ProbeFileKind(const char* name);

}  // namespace tavik::formats
