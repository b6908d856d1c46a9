#pragma once

#include "fileio/data_file.h"
#include "formats/run_header.h"

namespace tavik::formats {

// Which kind the file of `input` is, from its first bytes: Single is tried
// first, then Packed. Leaves no status pending, and the input open.
FileKind ProbeFileKind(fileio::Input& input);

}  // namespace tavik::formats
