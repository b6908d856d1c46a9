#pragma once
// A file's result, as the core works it out and the file layer examines a
// file for it, under the names the driver uses.
#include "core/result.h"
#include "sources/examination.h"

namespace tavik::driver {

using core::FileResult;
using core::InvalidReason;
using core::Outcome;
using fileio::ExamineEntry;
using fileio::ExamineFile;
using fileio::ExamineRemote;

}  // namespace tavik::driver
