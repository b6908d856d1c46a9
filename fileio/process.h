#pragma once
// The older stage API (data_file) still names the seam by its former place.
#include "system/process.h"
