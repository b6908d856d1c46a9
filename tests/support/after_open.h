#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace tavik::testing {

// True where RunActingAfterFirstOpen can stop a program mid-run.
bool CanActAfterFirstOpen();

// Runs `program` with `args` to the end, but holds it just after its first
// successful open of `path` and calls `act` there, as another program might
// act on the file while the run is under way. Standard output and standard
// error are collected as RunProgram does.
Outcome RunActingAfterFirstOpen(const std::string& program, const std::vector<std::string>& args,
                                const std::string& path, const std::function<void()>& act);
// The same, but holds the program just after its first read from the file it
// opened as `path`.
Outcome RunActingAfterFirstRead(const std::string& program, const std::vector<std::string>& args,
                                const std::string& path, const std::function<void()>& act);

}  // namespace tavik::testing
