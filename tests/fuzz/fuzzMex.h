#pragma once

// What the fuzz targets of the plug-ins share beyond fuzzInput.h: the
// messages a call may raise, host arrays of the forms an input chooses, the
// plug-ins' unit copies made independently, and aborting with the call
// printed when a promise breaks. Every such target includes it once.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzzInput.h"
#include "standin.h"

namespace fuzzmex {

using namespace fuzzinput;

// ------------------------------------------------------------ messages ---

// A message of the plug-ins: its identifier and its first line; a second
// line may follow it.
struct Message {
  const char* id;
  const char* text;
};

const Message kCullOutputs = {"cull:outputCount", "Invalid number of output variables. Expected 3 LHS vars."};
const Message kCullInputs = {"cull:inputCount", "Invalid number of parameters. Expected 5 parameters."};
const Message kCullScalars = {"cull:notScalar",
                              "Invalid input. eps, lowerBound and repeat must be real numeric scalars."};
const Message kSolveOutputs = {"cull:outputCount",
                               "Invalid number of output variables. Expected at most 5 LHS vars."};
const Message kThreeInputs = {"cull:inputCount", "Invalid number of parameters. Expected 3 parameters."};
const Message kSolveScalar = {"cull:notScalar", "Invalid input. eps must be a real numeric scalar."};
const Message kRefineOutputs = {"cull:outputCount",
                                "Invalid number of output variables. Expected at most 1 LHS var."};
const Message kEpsRange = {"cull:epsRange", "Invalid input. eps must be between 0 and pi."};
const Message kDouble = {"cull:invalidType", "Input argument must be of type double."};
const Message kRows = {"cull:rows", "Invalid input. Expected 3xn matrices"};
const Message kRealFull = {"cull:notRealFull", "Input argument must be a real, full double matrix."};
const Message kTooMany = {"cull:tooMany", "Invalid input. At most 2147483647 correspondences are supported."};
const Message kYColumns = {"cull:columns", "Invalid input. Y must have at least as many columns as X."};
const Message kOptionPairs = {"cull:optionPairs", "Invalid input. Options must come in Name, Value pairs."};
const Message kOptionName = {"cull:optionName", "Invalid input. Option names must be character vectors."};
const Message kUnknownOption = {"cull:unknownOption", "Invalid input. Unknown option name."};
const Message kMaxNodes = {"cull:maxNodes", "Invalid input. MaxNodes must be a whole number from 0 up, or Inf."};
const Message kMaxMemory = {"cull:maxMemory",
                            "Invalid input. MaxMemory must be a whole number of bytes from 0 up, or Inf."};
const Message kTimeLimit = {"cull:timeLimit",
                            "Invalid input. TimeLimit must be a number of seconds from 0 up, or Inf."};
const Message kRoad = {"cull:road", "Invalid input. Road must be 'auto', 'search' or 'prune'."};
const Message kThreadsOption = {
    "cull:threads", "Invalid input. Threads must be a whole number from 0 (the CPUs this process may use) to 64."};
const Message kProgressOption = {"cull:progress", "Invalid input. Progress must be true or false."};
const Message kInliersType = {"cull:inliersType", "Invalid input. inliers must be a real numeric vector."};
const Message kInliersRange = {
    "cull:inliersRange", "Invalid input. inliers must hold whole numbers from 1 to the number of columns of X."};
const Message kOutOfMemory = {"cull:outOfMemory", "Out of memory."};
const Message kInterrupted = {"cull:interrupted", "Interrupted."};

inline std::string firstLine(std::string const& text) { return text.substr(0, text.find('\n')); }

inline bool raisedAs(standin::CallReport const& report, Message const& message) {
  return report.status == standin::CallStatus::Raised && report.identifier == message.id &&
         firstLine(report.message) == message.text;
}

// ------------------------------------------------------ broken promises ---

// The call being checked, printed with a broken promise so that it can be
// replayed by hand.
struct Context {
  std::size_t N = 0;
  double const* X = nullptr;
  double const* Y = nullptr;
  const char* indicesName = "keptIdx";
  std::vector<std::uint32_t> const* indices = nullptr;
  double const* R = nullptr;
};
Context gContext;

void printCall() {
  Context const& c = gContext;
  if (c.X == nullptr || c.Y == nullptr) return;
  auto matrix = [](const char* name, double const* A, std::size_t n) {
    std::fprintf(stderr, "%s = [", name);
    for (int r = 0; r < 3; ++r) {
      for (std::size_t k = 0; k < n; ++k) std::fprintf(stderr, " %.17g", A[3 * k + static_cast<std::size_t>(r)]);
      std::fprintf(stderr, r < 2 ? ";" : "];\n");
    }
  };
  matrix("X", c.X, c.N);
  matrix("Y", c.Y, c.N);
  if (c.indices != nullptr) {
    std::fprintf(stderr, "%s = [", c.indicesName);
    for (std::uint32_t k : *c.indices) std::fprintf(stderr, " %u", k);
    std::fprintf(stderr, "];\n");
  }
  if (c.R != nullptr) matrix("R", c.R, 3);
}

[[noreturn]] void fail(std::string const& what) {
  printCall();
  std::fprintf(stderr, "fuzz: broken promise: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}
#define PROMISE(cond, what)                                   \
  do {                                                        \
    if (!(cond)) fail(std::string(what) + "  [" #cond "]"); \
  } while (0)

// ------------------------------------------------------- host arrays ---

struct Form {
  mxClassID cls = mxDOUBLE_CLASS;
  std::size_t m = 0, n = 0;
  bool complex = false, sparse = false, hollow = false;
};

bool isNumeric(mxClassID c) { return c >= mxDOUBLE_CLASS && c <= mxUINT64_CLASS; }
bool isRealNumber(Form const& f) {
  return !f.complex && !f.sparse && (isNumeric(f.cls) || f.cls == mxLOGICAL_CLASS) && f.m * f.n > 0;
}

const mxClassID kClasses[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS,  mxINT32_CLASS, mxUINT8_CLASS,
                              mxLOGICAL_CLASS, mxCHAR_CLASS, mxCELL_CLASS,  mxDOUBLE_CLASS};

// X and Y: usually a real double 3 x N; otherwise class, shape and flags
// from the input; Y may be made narrower or wider than X.
Form matrixForm(Bytes& in, std::size_t N, bool isY) {
  Form f;
  f.m = 3;
  f.n = N;
  const std::uint8_t b = in.u8();
  if (b < 0xC0) return f;
  const std::uint8_t g = in.u8();
  f.cls = kClasses[b & 7];
  if (f.cls == mxCELL_CLASS) f.cls = mxDOUBLE_CLASS;  // X and Y: the six classes of arrays with data
  switch ((b >> 3) & 7) {
    case 1: f.m = 0, f.n = 0; break;
    case 2: f.n = 0; break;
    case 3: f.m = 2; break;
    case 4: f.m = 4; break;
    case 5:
      if (isY) {
        f.n = N - std::min<std::size_t>(N, 1 + g % 3);  // narrower
      } else {
        f.n = std::size_t{1} << 31;  // too many columns: refused on its shape, so no data
        f.hollow = true;
      }
      break;
    case 6: f.n = N + 1 + g % 4; break;  // wider
    case 7: f.m = 1; break;
    default: break;
  }
  f.complex = (g & 0x10) && isNumeric(f.cls) && !f.hollow;
  f.sparse = (g & 0x20) && f.cls == mxDOUBLE_CLASS && !f.hollow;
  return f;
}

// eps, lowerBound, repeat: usually a real double 1 x 1.
Form scalarForm(Bytes& in) {
  Form f;
  f.m = 1;
  f.n = 1;
  const std::uint8_t b = in.u8();
  if (b < 0xC0) return f;
  const std::uint8_t g = in.u8();
  f.cls = kClasses[b & 7];
  switch ((b >> 3) & 3) {
    case 1: f.m = 0, f.n = 0; break;
    case 2: f.n = 0; break;
    case 3: f.n = 3; break;
    default: break;
  }
  f.complex = (g & 1) && isNumeric(f.cls);
  f.sparse = (g & 2) && f.cls == mxDOUBLE_CLASS;
  return f;
}

double toFloatRange(double v) {
  const double big = std::numeric_limits<float>::max();
  if (v > big) return kInf;
  if (v < -big) return -kInf;
  return v;
}
// A double held in an integer class, saturated as a host converts (NaN: 0).
template <class T>
T saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

// Makes the array of form f holding `values` (column-major, as many as fit)
// in its class. Returns null when the stand-in cannot make it. `held` gets
// element 0 as the array stores it, read back as a double.
mxArray* makeArray(Form const& f, std::vector<double> const& values, double* held = nullptr) {
  mxArray* a = f.hollow ? standinCreateHollowArray(f.cls, f.m, f.n)
               : f.sparse ? standinCreateSparse(f.m, f.n, f.complex ? mxCOMPLEX : mxREAL)
                          : standinCreateArray(f.cls, f.m, f.n, f.complex ? mxCOMPLEX : mxREAL);
  if (a == nullptr || f.hollow || f.sparse) return a;
  const std::size_t count = std::min(values.size(), f.m * f.n);
  void* data = mxGetData(a);
  for (std::size_t k = 0; k < count; ++k) {
    const double v = values[k];
    double stored = 0.0;
    switch (f.cls) {
      case mxDOUBLE_CLASS: static_cast<double*>(data)[k] = v; stored = v; break;
      case mxSINGLE_CLASS: {
        const auto s = static_cast<float>(toFloatRange(v));
        static_cast<float*>(data)[k] = s;
        stored = s;
        break;
      }
      case mxINT32_CLASS: {
        const auto s = saturate<std::int32_t>(v);
        static_cast<std::int32_t*>(data)[k] = s;
        stored = s;
        break;
      }
      case mxUINT8_CLASS: {
        const auto s = saturate<std::uint8_t>(v);
        static_cast<std::uint8_t*>(data)[k] = s;
        stored = s;
        break;
      }
      case mxLOGICAL_CLASS: {
        const bool s = v != 0.0;  // NaN counts as true
        static_cast<mxLogical*>(data)[k] = s;
        stored = s ? 1.0 : 0.0;
        break;
      }
      case mxCHAR_CLASS: {
        const auto s = saturate<std::uint16_t>(v);
        static_cast<mxChar*>(data)[k] = static_cast<mxChar>(s);
        stored = s;
        break;
      }
      default: break;
    }
    if (k == 0 && held != nullptr) *held = stored;
  }
  return a;
}

// Element k of a numeric, logical or char array made by makeArray, as the
// array stores it.
double elementOf(mxArray const* a, std::size_t k) {
  void const* data = mxGetData(a);
  switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: return static_cast<double const*>(data)[k];
    case mxSINGLE_CLASS: return static_cast<float const*>(data)[k];
    case mxINT32_CLASS: return static_cast<std::int32_t const*>(data)[k];
    case mxUINT8_CLASS: return static_cast<std::uint8_t const*>(data)[k];
    case mxLOGICAL_CLASS: return static_cast<mxLogical const*>(data)[k] ? 1.0 : 0.0;
    case mxCHAR_CLASS: return static_cast<mxChar const*>(data)[k];
    default: return 0.0;
  }
}


// The columns at unit length, made here independently of the plug-in: a
// column with a finite, nonzero largest magnitude is first scaled by a power
// of two near it (exact), so that no square overflows or underflows, and
// keeps its direction to rounding. The others are divided as they stand, as
// the plug-in does: a zero column becomes NaN, a NaN or infinite component
// leaves a NaN, and such a column is an inlier of no rotation.
std::vector<double> unitCopy(double const* A, std::size_t columns) {
  std::vector<double> u(3 * columns);
  for (std::size_t j = 0; j < columns; ++j) {
    double x = A[3 * j], y = A[3 * j + 1], z = A[3 * j + 2];
    const double m = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
    if (m > 0.0 && m < kInf) {
      const int e = std::ilogb(m);
      x = std::ldexp(x, -e);
      y = std::ldexp(y, -e);
      z = std::ldexp(z, -e);
    }
    const double norm = std::sqrt((x * x + y * y) + z * z);
    u[3 * j] = x / norm;
    u[3 * j + 1] = y / norm;
    u[3 * j + 2] = z / norm;
  }
  return u;
}

struct Owned {
  std::vector<mxArray*> arrays;
  ~Owned() {
    for (mxArray* a : arrays) mxDestroyArray(a);
  }
};

}  // namespace fuzzmex
