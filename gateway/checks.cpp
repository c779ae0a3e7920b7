/*
 * Validates what the host and the environment pass in, and words the errors. The check functions
 * return a Failure by value: a default one means success, the others point at a constant Message
 * and may add a detail quoting the input. raise turns such a Failure into a host error and does
 * not come back, so its caller should hold nothing that still needs releasing.
 */
#include "gateway/checks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gateway/hostMonitor.h"

namespace cull {
namespace message {
// Identifiers repeat, as cull:outputCount does with three texts, so raise tells a Failure apart by
// the address of its Message, not by the id.
const Message kCullOutputs = {"cull:outputCount",
                              "Invalid number of output variables. Expected 3 LHS vars."};
const Message kCullInputs = {"cull:inputCount",
                             "Invalid number of parameters. Expected 5 parameters."};
const Message kCullScalars = {
    "cull:notScalar", "Invalid input. eps, lowerBound and repeat must be real numeric scalars."};
const Message kSolveOutputs = {"cull:outputCount",
                               "Invalid number of output variables. Expected at most 5 LHS vars."};
const Message kThreeInputs = {"cull:inputCount",
                              "Invalid number of parameters. Expected 3 parameters."};
const Message kSolveScalar = {"cull:notScalar", "Invalid input. eps must be a real numeric scalar."};
const Message kRefineOutputs = {"cull:outputCount",
                                "Invalid number of output variables. Expected at most 1 LHS var."};
const Message kEpsRange = {"cull:epsRange", "Invalid input. eps must be between 0 and pi."};
const Message kDouble = {"cull:invalidType", "Input argument must be of type double."};
const Message kRows = {"cull:rows", "Invalid input. Expected 3xn matrices"};
const Message kRealFull = {"cull:notRealFull", "Input argument must be a real, full double matrix."};
const Message kTooMany = {"cull:tooMany",
                          "Invalid input. At most 2147483647 correspondences are supported."};
const Message kYColumns = {"cull:columns",
                           "Invalid input. Y must have at least as many columns as X."};
const Message kOptionPairs = {"cull:optionPairs",
                              "Invalid input. Options must come in Name, Value pairs."};
const Message kOptionName = {"cull:optionName",
                             "Invalid input. Option names must be character vectors."};
const Message kUnknownOption = {"cull:unknownOption", "Invalid input. Unknown option name."};
const Message kMaxNodes = {"cull:maxNodes",
                           "Invalid input. MaxNodes must be a whole number from 0 up, or Inf."};
const Message kMaxMemory = {
    "cull:maxMemory", "Invalid input. MaxMemory must be a whole number of bytes from 0 up, or Inf."};
const Message kTimeLimit = {
    "cull:timeLimit", "Invalid input. TimeLimit must be a number of seconds from 0 up, or Inf."};
const Message kRoad = {"cull:road", "Invalid input. Road must be 'auto', 'search' or 'prune'."};
const Message kThreadsOption = {
    "cull:threads",
    "Invalid input. Threads must be a whole number from 0 (the CPUs this process may use) to 64."};
const Message kProgressOption = {"cull:progress", "Invalid input. Progress must be true or false."};
const Message kInliersType = {"cull:inliersType",
                              "Invalid input. inliers must be a real numeric vector."};
const Message kInliersRange = {
    "cull:inliersRange",
    "Invalid input. inliers must hold whole numbers from 1 to the number of columns of X."};
const Message kThreads = {
    "cull:threadsVariable",
    "Invalid CULL_NUM_THREADS. Expected it unset or empty (one thread), 0 (one thread per core) "
    "or a positive whole number of threads."};
const Message kProgress = {
    "cull:progressVariable",
    "Invalid CULL_PROGRESS. Expected it unset or empty (no progress), 0 (no progress) or 1."};
const Message kOutOfMemory = {"cull:outOfMemory", "Out of memory."};
const Message kInterrupted = {"cull:interrupted", "Interrupted."};
}  // namespace message

// Keeps only the address of message, so pass one of the constants above: a temporary would be gone
// before raise reads it.
Failure failure(Message const& message) {
  Failure f;
  f.message = &message;
  return f;
}

Failure failure(Message const& message, const char* format, ...) {
  Failure f;
  f.message = &message;
  va_list args;
  va_start(args, format);
  std::vsnprintf(f.detail, sizeof f.detail, format, args);
  va_end(args);
  return f;
}

// Needs a Failure that carries a message, since the pointer is read unchecked; the default one
// that the checks return for success must not get here.
void raise(Failure const& failure) {
  // Has to come first, because the error call below does not return.
  if (failure.message == &message::kInterrupted) passInterruptToHost();
  char text[512];
  if (failure.detail[0] != '\0') {
    std::snprintf(text, sizeof text, "%s\n%s", failure.message->text, failure.detail);
  } else {
    std::snprintf(text, sizeof text, "%s", failure.message->text);
  }
  // Through "%s": the host reads its second argument as a format.
  mexErrMsgIdAndTxt(failure.message->id, "%s", text);
  // A host's error call does not return; this is only for the compiler.
  std::abort();
}

// Returns the caller's buffer, so the result can stand directly as a printf argument. A sparse 3x5
// double gives "a sparse 3x5 double array".
const char* describe(mxArray const* a, char* buffer, std::size_t size) {
  // Indexed by mxClassID, so the order must follow the host's enumeration: mxDOUBLE_CLASS is 6,
  // the seventh name.
  static const char* const kClassNames[] = {
      "unknown", "cell",  "struct", "logical", "char",   "void",  "double", "single", "int8",
      "uint8",   "int16", "uint16", "int32",   "uint32", "int64", "uint64", "function_handle"};
  const int id = static_cast<int>(mxGetClassID(a));
  const char* name = id >= 0 && id < 17 ? kClassNames[id] : "unknown";
  const char* form = mxIsSparse(a) ? "sparse " : mxIsComplex(a) ? "complex " : "";
  std::snprintf(buffer, size, "a %s%zux%zu %s array", form, static_cast<std::size_t>(mxGetM(a)),
                static_cast<std::size_t>(mxGetN(a)), name);
  return buffer;
}

// True for an array whose first element numberAt can read. The test is for at least one element,
// not exactly one, so a 2x2 matrix passes too; empty arrays, chars and cells do not.
bool isRealNumber(mxArray const* a) {
  return !mxIsComplex(a) && !mxIsSparse(a) && (mxIsNumeric(a) || mxIsLogical(a)) &&
         mxGetNumberOfElements(a) > 0;
}

namespace {
template <typename T>
double elementAt(mxArray const* a, std::size_t k) {
  T value;
  std::memcpy(&value, static_cast<char const*>(mxGetData(a)) + k * sizeof(T), sizeof value);
  return static_cast<double>(value);
}
}  // namespace

// k counts from zero and is not checked against the size. 64-bit integers beyond 2^53 may be
// rounded: 9007199254740993 comes back as 9007199254740992. Other classes, such as char, read as
// 0.
double numberAt(mxArray const* a, std::size_t k) {
  switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: return elementAt<double>(a, k);
    case mxSINGLE_CLASS: return elementAt<float>(a, k);
    case mxINT8_CLASS: return elementAt<std::int8_t>(a, k);
    case mxUINT8_CLASS: return elementAt<std::uint8_t>(a, k);
    case mxINT16_CLASS: return elementAt<std::int16_t>(a, k);
    case mxUINT16_CLASS: return elementAt<std::uint16_t>(a, k);
    case mxINT32_CLASS: return elementAt<std::int32_t>(a, k);
    case mxUINT32_CLASS: return elementAt<std::uint32_t>(a, k);
    case mxINT64_CLASS: return elementAt<std::int64_t>(a, k);
    case mxUINT64_CLASS: return elementAt<std::uint64_t>(a, k);
    case mxLOGICAL_CLASS: return elementAt<mxLogical>(a, k);
    default: return 0.0;
  }
}

Failure checkEpsRange(double eps) {
  // NaN fails every comparison here and falls through to the last return, as do negative values
  // and those above 360. Both ends, 0 and pi, are allowed.
  if (eps >= 0.0 && eps <= 3.141592653589793) return Failure();
  // A value just above pi gets no degrees hint: 3.15 lands here, 45 in the next case. The 17
  // digits keep it from printing like pi itself.
  if (eps > 3.141592653589793 && eps < 3.2)
    return failure(message::kEpsRange, "eps is %.17g, above pi = 3.141592653589793.", eps);
  // Beyond that, an angle in degrees is the likeliest mistake.
  if (eps > 3.141592653589793 && eps <= 360.0)
    return failure(message::kEpsRange, "eps is %.17g (radians); %.17g degrees is %.17g*pi/180.", eps,
                   eps, eps);
  return failure(message::kEpsRange, "eps is %.17g.", eps);
}

namespace {

// The environment variable `name` as decimal digits, at most 2^31 - 1.
// False for anything else; an unset or empty variable gives `unset`.
bool readCount(const char* name, std::int64_t unset, std::int64_t& value) {
  const char* text = std::getenv(name);
  value = unset;
  if (text == nullptr || *text == '\0') return true;
  value = 0;
  // Signs, spaces and decimal points are refused, leading zeros are not: 007 reads as 7. After a
  // refusal value may hold a partial number, 12 for 12x.
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    // Tested after each digit, so the product cannot overflow: at most 2147483647 * 10 + 9, which
    // fits 64 bits.
    if (value > 2147483647) return false;
  }
  return true;
}

// Reached only for a variable that is set, since an unset one passes both checks, so getenv has
// text to quote.
Failure variableFailure(Message const& message, const char* name) {
  return failure(message, "%s is '%.120s'.", name, std::getenv(name));
}

}  // namespace

// Zero and counts above 64 pass unchanged; threadCount in engine/workers.cpp defines what they
// mean. On failure threads stays 1.
Failure checkThreads(std::int32_t& threads) {
  std::int64_t value = 1;
  threads = 1;
  if (!readCount("CULL_NUM_THREADS", 1, value))
    return variableFailure(message::kThreads, "CULL_NUM_THREADS");
  threads = static_cast<std::int32_t>(value);
  return Failure();
}

Failure checkProgress(bool& progress) {
  std::int64_t value = 0;
  progress = false;
  if (!readCount("CULL_PROGRESS", 0, value) || value > 1)
    return variableFailure(message::kProgress, "CULL_PROGRESS");
  progress = value == 1;
  return Failure();
}

// Each property is checked on both arrays before the next one, so a Y of class single is reported
// ahead of an X with wrong rows. A 3x0 X passes; a 0x0 one fails on its rows.
Failure checkDirections(mxArray const* X, mxArray const* Y) {
  mxArray const* const directions[2] = {X, Y};
  const char* const names[2] = {"X", "Y"};
  char a[64];
  for (int d = 0; d < 2; ++d) {
    mxArray const* D = directions[d];
    if (mxIsDouble(D)) continue;
    if (mxIsNumeric(D) || mxIsLogical(D))
      return failure(message::kDouble, "%s is %s: pass double(%s).", names[d],
                     describe(D, a, sizeof a), names[d]);
    return failure(message::kDouble, "%s is %s.", names[d], describe(D, a, sizeof a));
  }
  for (int d = 0; d < 2; ++d) {
    const std::size_t m = mxGetM(directions[d]), n = mxGetN(directions[d]);
    // A 3x3 matrix passes whatever its orientation, since rows and columns cannot be told apart.
    if (m == 3) continue;
    // Directions as rows where columns were expected.
    if (n == 3 && d == 0 && mxGetM(Y) != 3 && mxGetN(Y) == 3)
      return failure(message::kRows, "X and Y are %zux3 and %zux3: pass X' and Y'.", m,
                     static_cast<std::size_t>(mxGetM(Y)));
    if (n == 3) return failure(message::kRows, "%s is %zux3: pass %s'.", names[d], m, names[d]);
    return failure(message::kRows, "%s is %zux%zu: each column must be one 3-D direction.",
                   names[d], m, n);
  }
  // mxIsDouble is true for sparse and complex doubles too, so the first loop let them through.
  for (int d = 0; d < 2; ++d) {
    if (mxIsComplex(directions[d]) || mxIsSparse(directions[d]))
      return failure(message::kRealFull, "%s is %s.", names[d], describe(directions[d], a, sizeof a));
  }
  // mxGetN multiplies all dimensions after the first: a 3x4x2 array counts as 8 columns.
  const std::size_t columns = mxGetN(X);
  if (columns > 2147483647u) return failure(message::kTooMany, "X has %zu columns.", columns);
  if (mxGetN(Y) < columns)
    return failure(message::kYColumns, "X has %zu columns and Y %zu.", columns,
                   static_cast<std::size_t>(mxGetN(Y)));
  return Failure();
}

}  // namespace cull
