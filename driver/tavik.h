#pragma once

#include <span>
#include <string_view>

#include "formats/run_header.h"

namespace tavik::driver {

inline constexpr std::string_view kInvalidMessage = "Not a valid Pelorin SPR/PPR file.";

// The whole run, from the words after the program's name to the exit status.
// Only this layer decides what is printed; the caller ends the process.
// When the first word is "--each", every further word names a file, and each
// is reported as a run of its own would be, its lines led by its name.
int RunTavik(std::span<const char* const> arguments);
// One file's checks and report. Returns 0 for a complete report, otherwise 1.
int RunOne(const char* name);

// True when the name is not empty and the file opens for reading. Leaves no
// status pending, so a refusal that follows is always printed.
bool FileIsPresent(const char* name);
void ShowUsage();
// Prints the report of a file the checks accepted as `kind`, and lets go of
// the file. Returns 0, or 1 when the report ends with an error line or finds
// the file is not of that kind after all.
int ReportFileInfo(const char* name, formats::FileKind kind);

}  // namespace tavik::driver
