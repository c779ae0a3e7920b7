#include "gateway/checks.h"

#include <cstdlib>

namespace cull {
namespace message {
const char* const kCullOutputs = "Invalid number of output variables. Expected 3 LHS vars.";
const char* const kCullInputs = "Invalid number of parameters. Expected 5 parameters.";
const char* const kCullScalars = "Invalid input. eps, lowerBound and repeat must be real numeric scalars.";
const char* const kSolveOutputs = "Invalid number of output variables. Expected at most 4 LHS vars.";
const char* const kSolveInputs = "Invalid number of parameters. Expected 3 parameters.";
const char* const kSolveScalar = "Invalid input. eps must be a real numeric scalar.";
const char* const kEpsRange = "Invalid input. eps must be between 0 and pi.";
const char* const kDouble = "Input argument must be of type double.";
const char* const kRows = "Invalid input. Expected 3xn matrices";
const char* const kRealFull = "Input argument must be a real, full double matrix.";
const char* const kTooMany = "Invalid input. At most 2147483647 correspondences are supported.";
const char* const kYColumns = "Invalid input. Y must have at least as many columns as X.";
const char* const kThreads =
    "Invalid CULL_NUM_THREADS. Expected it unset or empty (one thread), 0 (one thread per core) "
    "or a positive whole number of threads.";
const char* const kOutOfMemory = "Out of memory.";
}  // namespace message

bool isRealNumber(mxArray const* a) {
  return !mxIsComplex(a) && !mxIsSparse(a) && (mxIsNumeric(a) || mxIsLogical(a)) &&
         mxGetNumberOfElements(a) > 0;
}

const char* checkEpsRange(double eps) {
  if (!(eps >= 0.0 && eps <= 3.141592653589793)) return message::kEpsRange;
  return nullptr;
}

const char* checkThreads(std::int32_t& threads) {
  const char* text = std::getenv("CULL_NUM_THREADS");
  threads = 1;
  if (text == nullptr || *text == '\0') return nullptr;
  std::int64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return message::kThreads;
    value = value * 10 + (*c - '0');
    if (value > 2147483647) return message::kThreads;
  }
  threads = static_cast<std::int32_t>(value);
  return nullptr;
}

const char* checkDirections(mxArray const* X, mxArray const* Y) {
  if (!mxIsDouble(X) || !mxIsDouble(Y)) return message::kDouble;
  if (mxGetM(X) != 3 || mxGetM(Y) != 3) return message::kRows;
  if (mxIsComplex(X) || mxIsSparse(X) || mxIsComplex(Y) || mxIsSparse(Y)) return message::kRealFull;
  const std::size_t columns = mxGetN(X);
  if (columns > 2147483647u) return message::kTooMany;
  if (mxGetN(Y) < columns) return message::kYColumns;
  return nullptr;
}

}  // namespace cull
