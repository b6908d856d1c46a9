#pragma once
// The file layer reads and writes names in the core's Unicode rules.
#include "core/unicode.h"

namespace tavik::sys {
namespace unicode = core::unicode;
}  // namespace tavik::sys
