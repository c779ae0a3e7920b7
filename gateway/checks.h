#pragma once

// The argument checks and the one table of messages of the plug-ins. Each
// check returns a Failure that is empty when its arguments pass; none
// allocates.

#include <cstddef>
#include <cstdint>

#include "mex.h"

namespace cull {

// One entry of the table: the identifier that a caller's catch sees
// (err.identifier) and the fixed text.
struct Message {
  const char* id;
  const char* text;
};

namespace message {
extern const Message kCullOutputs;
extern const Message kCullInputs;
extern const Message kCullScalars;
extern const Message kSolveOutputs;
extern const Message kThreeInputs;
extern const Message kSolveScalar;
extern const Message kRefineOutputs;
extern const Message kEpsRange;
extern const Message kDouble;
extern const Message kRows;
extern const Message kRealFull;
extern const Message kTooMany;
extern const Message kYColumns;
extern const Message kOptionPairs;
extern const Message kOptionName;
extern const Message kUnknownOption;
extern const Message kMaxNodes;
extern const Message kMaxMemory;
extern const Message kTimeLimit;
extern const Message kRoad;
extern const Message kThreadsOption;
extern const Message kProgressOption;
extern const Message kInliersType;
extern const Message kInliersRange;
extern const Message kThreads;
extern const Message kProgress;
extern const Message kOutOfMemory;
extern const Message kInterrupted;
}  // namespace message

// What a failed check reports: its message and, where it helps, a second
// line that says what was received and how to mend it. Fixed size and
// trivially destructible: the host raises it after the call has released
// everything, and may leave the frame without unwinding it.
struct Failure {
  Message const* message = nullptr;
  char detail[200] = {};
  explicit operator bool() const { return message != nullptr; }
};

// A failure with the message alone, or with a printf-style second line.
Failure failure(Message const& message);
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
Failure failure(Message const& message, const char* format, ...);

// Raises the failure through the host: the message's text, then the second
// line if any, under its identifier. An interrupt goes back to the host the
// host's own way where it has one (passInterruptToHost). Never returns.
[[noreturn]] void raise(Failure const& failure);

// "a 3x200 single array", "a complex 1x1 double array", "a sparse 3x4
// double array": the class and size of a host array, for a second line.
// Returns `buffer`.
const char* describe(mxArray const* a, char* buffer, std::size_t size);

// Element 0 of a real, dense, non-empty numeric or logical array is a number.
bool isRealNumber(mxArray const* a);

// Element k of a numeric or logical array (real part), as a double.
double numberAt(mxArray const* a, std::size_t k);

// eps, the inlier angle, in [0, pi]: there the pruning's comparisons and its
// inlier test agree. NaN is refused, -0 passes.
Failure checkEpsRange(double eps);

// The thread count that the environment variable CULL_NUM_THREADS asks
// for, read now: unset or empty give 1, decimal digits their value (0: the
// CPUs this process may use). Anything else, or a value beyond 32 bits, is
// refused.
Failure checkThreads(std::int32_t& threads);

// Whether the environment variable CULL_PROGRESS, read now, asks for a
// progress line: unset, empty or 0 no, 1 yes; anything else is refused.
Failure checkProgress(bool& progress);

// The directions X and Y, in this order: class double (X first), 3 rows (X
// first), real and full, at most 2^31 - 1 columns in X, at least as many in Y.
Failure checkDirections(mxArray const* X, mxArray const* Y);

}  // namespace cull
