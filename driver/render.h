#pragma once

#include <string_view>

#include "driver/result.h"

namespace tavik::driver {

inline constexpr std::string_view kMissingMessage = "File does not exist!";
inline constexpr std::string_view kInvalidMessage = "Not a valid Pelorin SPR/PPR file.";

// The lines a run of the file prints, each led by the line prefix (see
// lines.h).
void WriteTextLines(const FileResult& result);

// One record, one line: the name and the result as JSON, or as a CSV row
// after the header row.
void WriteJsonRecord(std::string_view name, const FileResult& result);
void WriteCsvHeader();
void WriteCsvRecord(std::string_view name, const FileResult& result);

}  // namespace tavik::driver
