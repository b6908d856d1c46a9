#pragma once
// A file's result, as the core works it out, under the names the driver
// uses.
#include "core/result.h"

namespace tavik::driver {

using core::FileResult;
using core::InvalidReason;
using core::Outcome;

}  // namespace tavik::driver
