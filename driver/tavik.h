#pragma once

#include <span>
#include <string>
#include <vector>

#include "output/console.h"
#include "system/process.h"

namespace tavik::driver {

// What an invocation is handed by its entry and hands down: the system (host and
// user breaks) and the console its output goes through.
struct Invocation {
  const sys::System& system;
  output::Console& console;
};

// The whole run, from the words after the program's name to the exit status.
// Only this layer decides what is printed; the caller ends the process.
//
//   FILE                      one file's report; further words are ignored
//   FORM [--jobs N] [--] FILE...
//   FORM [--jobs N] --from LIST | --from0 LIST
//                             the forms for many files (FORM is one of the
//                             usage screen's form words), with the files
//                             named after it or in LIST
//   --help, --version         as the only word: the usage screen, or its
//                             first line, with status 0
//
// The forms for many files end with 0 when every file was reported in full,
// 1 when every file was reported and at least one not in full, and 2 when
// the output is incomplete (output failed, or a list could not be read to
// its end) or the words were wrong (the usage screen then goes to standard
// error, or, for a word before the names that begins with `--` and is no
// option, one line naming it). A failure of the run as a whole is said on
// standard error.
int TavikMain(const Invocation& invocation, std::span<const char* const> arguments);

void ShowUsage(output::Console& console);
// The usage screen's lines, without their line ends.
std::vector<std::string> UsageLines();

}  // namespace tavik::driver
