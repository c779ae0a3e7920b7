#pragma once

#include <string>

#include "engine/monitor.h"

namespace cull {

// The one line in which every front end reports how far a call has come,
// without a line end, for example
//   "cull: pass 2, candidate 1200 of 5000, 4100 left, bound 41"
//   "cull: search, 120000 cubes, best 41, bound 57"
std::string progressLine(Progress const& progress);

}  // namespace cull
