// [keptIdx, R, lowerBound] = cull(X, Y, eps, lowerBound, repeat)
//
// The plug-in's only entry. It checks the call, converts the arguments, runs
// the driver and packs the three results. Every check comes before the first
// allocation; mexErrMsgTxt is raised only from mexFunction itself, once
// everything the call took has been released.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "gateway/convert.h"
#include "gateway/driver.h"
#include "mex.h"

// The one symbol a host looks up; everything else stays inside the plug-in.
#if defined(_WIN32)
#define CULL_MEX_EXPORT __declspec(dllexport)
#else
#define CULL_MEX_EXPORT __attribute__((visibility("default")))
#endif

namespace {

enum { IN_X, IN_Y, IN_EPS, IN_LOWER_BOUND, IN_REPEAT, IN_COUNT };
enum { OUT_KEPT, OUT_R, OUT_LOWER_BOUND, OUT_COUNT };

namespace message {
const char* const kOutputs = "Invalid number of output variables. Expected 3 LHS vars.";
const char* const kInputs = "Invalid number of parameters. Expected 5 parameters.";
const char* const kScalars = "Invalid input. eps, lowerBound and repeat must be real numeric scalars.";
const char* const kEpsRange = "Invalid input. eps must be between 0 and pi.";
const char* const kDouble = "Input argument must be of type double.";
const char* const kRows = "Invalid input. Expected 3xn matrices";
const char* const kRealFull = "Input argument must be a real, full double matrix.";
const char* const kTooMany = "Invalid input. At most 2147483647 correspondences are supported.";
const char* const kYColumns = "Invalid input. Y must have at least as many columns as X.";
const char* const kOutOfMemory = "Out of memory.";
}  // namespace message

// Element 0 of a real, dense, non-empty numeric or logical array is a number.
bool isRealNumber(mxArray const* a) {
  return !mxIsComplex(a) && !mxIsSparse(a) && (mxIsNumeric(a) || mxIsLogical(a)) &&
         mxGetNumberOfElements(a) > 0;
}

bool isRealFull(mxArray const* a) { return !mxIsComplex(a) && !mxIsSparse(a); }

void* hostAllocate(std::size_t bytes) {
  void* block = mxMalloc(bytes);
  if (block == nullptr && bytes != 0) throw std::bad_alloc();
  return block;
}

const cull::ScratchAllocator kHostScratch{hostAllocate, mxFree};

struct ArrayDeleter {
  void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using OwnedArray = std::unique_ptr<mxArray, ArrayDeleter>;

OwnedArray created(mxArray* a) {
  if (a == nullptr) throw std::bad_alloc();
  return OwnedArray(a);
}

// Runs the call; returns the message to raise, or null on success.
const char* runCull(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nlhs != OUT_COUNT) return message::kOutputs;
  if (nrhs != IN_COUNT) return message::kInputs;

  if (!isRealNumber(prhs[IN_EPS])) return message::kScalars;
  const double eps = mxGetScalar(prhs[IN_EPS]);
  // Also refuses NaN; -0 passes.
  if (!(eps >= 0.0 && eps <= 3.141592653589793)) return message::kEpsRange;
  if (!isRealNumber(prhs[IN_LOWER_BOUND])) return message::kScalars;
  const std::int32_t lowerBound = cull::toLowerBound(mxGetScalar(prhs[IN_LOWER_BOUND]));
  const std::size_t columns = mxGetN(prhs[IN_X]);
  if (!isRealNumber(prhs[IN_REPEAT])) return message::kScalars;
  const bool repeat = cull::toRepeat(mxGetScalar(prhs[IN_REPEAT]));

  if (!mxIsDouble(prhs[IN_X]) || !mxIsDouble(prhs[IN_Y])) return message::kDouble;
  if (mxGetM(prhs[IN_X]) != 3 || mxGetM(prhs[IN_Y]) != 3) return message::kRows;
  if (!isRealFull(prhs[IN_X]) || !isRealFull(prhs[IN_Y])) return message::kRealFull;
  if (columns > 2147483647u) return message::kTooMany;
  if (mxGetN(prhs[IN_Y]) < columns) return message::kYColumns;
  const auto count = static_cast<std::int32_t>(columns);

  try {
    OwnedArray R = created(mxCreateDoubleMatrix(3, 3, mxREAL));
    cull::ScratchArray<std::uint64_t> idsBlock = cull::takeScratch<std::uint64_t>(kHostScratch, columns);
    std::uint64_t* ids = idsBlock.get();
    for (std::size_t k = 0; k < columns; ++k) ids[k] = k;

    std::int32_t lowerBoundOut = lowerBound;
    const std::int32_t n = cull::_cull(ids, mxGetPr(prhs[IN_X]), mxGetPr(prhs[IN_Y]), count, eps,
                                       lowerBound, repeat, mxGetPr(R.get()), lowerBoundOut,
                                       kHostScratch);

    OwnedArray kept = created(mxCreateNumericMatrix(n, 1, mxUINT32_CLASS, mxREAL));
    auto* keptIdx = static_cast<std::uint32_t*>(mxGetData(kept.get()));
    for (std::int32_t k = 0; k < n; ++k) keptIdx[k] = static_cast<std::uint32_t>(ids[k] + 1);
    idsBlock.reset();
    OwnedArray bound = created(mxCreateDoubleScalar(static_cast<double>(lowerBoundOut)));

    plhs[OUT_KEPT] = kept.release();
    plhs[OUT_R] = R.release();
    plhs[OUT_LOWER_BOUND] = bound.release();
  } catch (std::bad_alloc const&) {
    return message::kOutOfMemory;
  }
  return nullptr;
}

}  // namespace

extern "C" CULL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const char* failure = runCull(nlhs, plhs, nrhs, prhs);
  if (failure != nullptr) mexErrMsgTxt(failure);
}
