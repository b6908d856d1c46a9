#pragma once

#include <string>
#include <string_view>

#include "driver/lines.h"
#include "driver/result.h"
#include "output/console.h"

namespace tavik::driver {

inline constexpr std::string_view kMissingMessage = "File does not exist!";
inline constexpr std::string_view kInvalidMessage = "Not a valid Pelorin SPR/PPR file.";

// The lines a run of the file prints, each led by `prefix`.
void WriteTextLines(output::Console& console, const FileResult& result, const LinePrefix& prefix = LinePrefix());

// One record, one line: the name and the result as JSON, or as a CSV row
// after the header row.
void WriteJsonRecord(output::Console& console, std::string_view name, const FileResult& result);
void WriteCsvHeader(output::Console& console);
void WriteCsvRecord(output::Console& console, std::string_view name, const FileResult& result);

}  // namespace tavik::driver
