#pragma once

// cullsolve's Name, Value pairs.

#include "gateway/checks.h"
#include "gateway/solve.h"
#include "mex.h"

namespace cull {

// What the pairs set; the rest keeps SolveOptions' defaults.
struct NamedOptions {
  SolveOptions solve;          // Road, Threads, MaxNodes, MaxMemory, TimeLimit
  bool threadsNamed = false;   // Threads was given, so CULL_NUM_THREADS is not read
  bool progressNamed = false;  // Progress was given, so CULL_PROGRESS is not read
  bool progress = false;
};

// Reads `count` arguments, names each followed by its value. A name is a
// character vector, matched without regard to case: MaxNodes and MaxMemory
// (whole numbers from 0 up, or Inf for no limit), TimeLimit (seconds from 0
// up, or Inf), Road ('auto', 'search' or 'prune'), Threads (0 to 64) and
// Progress (true or false); a value is a real scalar (Road: a character
// vector). A later pair overrides an earlier one. `first` is the position of
// args[0] in the call, from 1, for the messages. An odd count is refused
// with kOptionPairs.
Failure readNamedOptions(const mxArray* const* args, int count, int first, NamedOptions& options);

}  // namespace cull
