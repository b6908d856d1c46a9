#pragma once

#include <string>
#include <string_view>

#include "driver/lines.h"
#include "driver/result.h"
#include "fileio/console.h"

namespace tavik::driver {

inline constexpr std::string_view kMissingMessage = "File does not exist!";
inline constexpr std::string_view kInvalidMessage = "Not a valid Pelorin SPR/PPR file.";

// The words the records give for why a file was not read, or is no
// picture: the same on every platform. Each is a literal, so its data is
// NUL-terminated.
std::string_view ReasonWord(fileio::FailureReason reason);
std::string_view InvalidWord(InvalidReason reason);

// The lines a run of the file prints, each led by `prefix`.
void WriteTextLines(fileio::Console& console, const FileResult& result, const LinePrefix& prefix = LinePrefix());

// One record, one line: the name and the result as JSON, or as a CSV row
// after the header row.
void WriteJsonRecord(fileio::Console& console, std::string_view name, const FileResult& result);
void WriteCsvHeader(fileio::Console& console);
void WriteCsvRecord(fileio::Console& console, std::string_view name, const FileResult& result);
// The same records as text, without a line end.
std::string JsonRecord(std::string_view name, const FileResult& result);
std::string CsvHeader();
std::string CsvRecord(std::string_view name, const FileResult& result);

}  // namespace tavik::driver
