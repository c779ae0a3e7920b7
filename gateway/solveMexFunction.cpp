// [R, inliers, count, upperBound] = cullsolve(X, Y, eps)
//
// The entry of the plug-in cullsolve. It checks the call as cull does, runs
// the pipeline (the pruning, the exact search on its survivors, the inliers
// among all) and packs as many of the four results as were asked for. Every
// check comes before the first allocation; mexErrMsgTxt is raised only from
// mexFunction itself, once everything the call took has been released.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "gateway/checks.h"
#include "gateway/hostMemory.h"
#include "gateway/solve.h"
#include "mex.h"

// The one symbol a host looks up; everything else stays inside the plug-in.
#if defined(_WIN32)
#define CULL_MEX_EXPORT __declspec(dllexport)
#else
#define CULL_MEX_EXPORT __attribute__((visibility("default")))
#endif

namespace {

enum { IN_X, IN_Y, IN_EPS, IN_COUNT };
enum { OUT_R, OUT_INLIERS, OUT_INLIER_COUNT, OUT_UPPER_BOUND, OUT_COUNT };

// Runs the call; returns the message to raise, or null on success.
const char* runCullSolve(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nlhs > OUT_COUNT) return cull::message::kSolveOutputs;
  if (nrhs != IN_COUNT) return cull::message::kSolveInputs;

  if (!cull::isRealNumber(prhs[IN_EPS])) return cull::message::kSolveScalar;
  const double eps = mxGetScalar(prhs[IN_EPS]);
  if (const char* failure = cull::checkEpsRange(eps)) return failure;

  if (const char* failure = cull::checkDirections(prhs[IN_X], prhs[IN_Y])) return failure;
  const std::size_t columns = mxGetN(prhs[IN_X]);
  const auto count = static_cast<std::int32_t>(columns);
  std::int32_t threads = 1;
  if (const char* failure = cull::checkThreads(threads)) return failure;

  try {
    cull::ScratchArray<std::uint64_t> idsBlock =
        cull::takeScratch<std::uint64_t>(cull::hostScratch(), columns);
    std::uint64_t* ids = idsBlock.get();
    cull::SolveResult result;
    cull::SolveOptions options;
    options.threads = threads;
    options.scratch = &cull::hostScratch();
    const std::int32_t n = cull::cullSolve(ids, mxGetPr(prhs[IN_X]), mxGetPr(prhs[IN_Y]), count,
                                           eps, options, result);

    // Output 0 is filled even when none is asked for: the host's ans.
    cull::OwnedArray outputs[OUT_COUNT];
    outputs[OUT_R] = cull::created(mxCreateDoubleMatrix(3, 3, mxREAL));
    std::copy(result.R, result.R + 9, mxGetPr(outputs[OUT_R].get()));
    if (nlhs > OUT_INLIERS) {
      outputs[OUT_INLIERS] = cull::created(mxCreateNumericMatrix(n, 1, mxUINT32_CLASS, mxREAL));
      auto* inliers = static_cast<std::uint32_t*>(mxGetData(outputs[OUT_INLIERS].get()));
      for (std::int32_t k = 0; k < n; ++k) inliers[k] = static_cast<std::uint32_t>(ids[k] + 1);
    }
    idsBlock.reset();
    if (nlhs > OUT_INLIER_COUNT)
      outputs[OUT_INLIER_COUNT] = cull::created(mxCreateDoubleScalar(static_cast<double>(n)));
    if (nlhs > OUT_UPPER_BOUND)
      outputs[OUT_UPPER_BOUND] =
          cull::created(mxCreateDoubleScalar(static_cast<double>(result.upperBound)));

    for (int k = 0; k < std::max(nlhs, 1); ++k) plhs[k] = outputs[k].release();
  } catch (std::bad_alloc const&) {
    return cull::message::kOutOfMemory;
  }
  return nullptr;
}

}  // namespace

extern "C" CULL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const char* failure = runCullSolve(nlhs, plhs, nrhs, prhs);
  if (failure != nullptr) mexErrMsgTxt(failure);
}
