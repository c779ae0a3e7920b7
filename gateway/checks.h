#pragma once

// The argument checks and the one table of messages of the plug-ins. Each
// check returns null when its arguments pass and otherwise the message to
// raise; none allocates.

#include <cstddef>
#include <cstdint>

#include "mex.h"

namespace cull {
namespace message {
extern const char* const kCullOutputs;
extern const char* const kCullInputs;
extern const char* const kCullScalars;
extern const char* const kSolveOutputs;
extern const char* const kSolveInputs;
extern const char* const kSolveScalar;
extern const char* const kEpsRange;
extern const char* const kDouble;
extern const char* const kRows;
extern const char* const kRealFull;
extern const char* const kTooMany;
extern const char* const kYColumns;
extern const char* const kThreads;
extern const char* const kOutOfMemory;
}  // namespace message

// Element 0 of a real, dense, non-empty numeric or logical array is a number.
bool isRealNumber(mxArray const* a);

// eps, the inlier angle, in [0, pi]: there the pruning's comparisons and its
// inlier test agree. NaN is refused, -0 passes.
const char* checkEpsRange(double eps);

// The thread count that the environment variable CULL_NUM_THREADS asks
// for, read now: unset or empty give 1, decimal digits their value (0: one
// thread per core). Anything else, or a value beyond 32 bits, is refused.
const char* checkThreads(std::int32_t& threads);

// The directions X and Y, in this order: class double (X first), 3 rows (X
// first), real and full, at most 2^31 - 1 columns in X, at least as many in Y.
const char* checkDirections(mxArray const* X, mxArray const* Y);

}  // namespace cull
