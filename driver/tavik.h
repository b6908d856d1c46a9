#pragma once

#include <span>

namespace tavik::driver {

// The whole run, from the words after the program's name to the exit status.
// Only this layer decides what is printed; the caller ends the process.
//
//   FILE                      one file's report; further words are ignored
//   --each FILE...            every file's report lines, each led by its name
//   --jsonl FILE...           one JSON record per file
//   --csv FILE...             a header row, then one CSV row per file
//   --each|--jsonl|--csv --from LIST | --from0 LIST
//                             the files named in LIST, one a line or each
//                             ended by NUL; "-" is standard input
//   --help, --version         as the only word: the usage screen, or its
//                             first line, with status 0
//
// The forms for many files end with 0 when every file was reported in full,
// 1 when every file was reported and at least one not in full, and 2 when
// the output is incomplete (output failed, or a list could not be read to
// its end).
int RunTavik(std::span<const char* const> arguments);

void ShowUsage();

}  // namespace tavik::driver
