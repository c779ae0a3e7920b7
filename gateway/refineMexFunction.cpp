// R = cullrefine(X, Y, inliers)
//
// The entry of the plug-in cullrefine: the least-squares rotation of the
// correspondences at the given 1-based columns, as cullsolve returns them.
// Every check comes before the first allocation; an error is raised only
// from mexFunction itself, once everything the call took has been released.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include "gateway/checks.h"
#include "gateway/hostMemory.h"
#include "gateway/refine.h"
#include "mex.h"

// The one symbol a host looks up; everything else stays inside the plug-in.
#if defined(_WIN32)
#define CULL_MEX_EXPORT __declspec(dllexport)
#else
#define CULL_MEX_EXPORT __attribute__((visibility("default")))
#endif

namespace {

enum { IN_X, IN_Y, IN_INLIERS, IN_COUNT };
enum { OUT_R, OUT_COUNT };

// inliers: a real numeric vector (or empty) of whole numbers from 1 to the
// columns of X.
cull::Failure checkInliers(mxArray const* inliers, std::size_t columns) {
  using cull::failure;
  char a[64];
  const std::size_t n = mxGetNumberOfElements(inliers);
  if (mxIsLogical(inliers))
    return failure(cull::message::kInliersType, "inliers is %s: pass find(inliers).",
                   cull::describe(inliers, a, sizeof a));
  const bool vector = mxGetM(inliers) == 1 || mxGetN(inliers) == 1 || n == 0;
  if (!mxIsNumeric(inliers) || mxIsComplex(inliers) || mxIsSparse(inliers) || !vector)
    return failure(cull::message::kInliersType, "inliers is %s.", cull::describe(inliers, a, sizeof a));
  for (std::size_t k = 0; k < n; ++k) {
    const double v = cull::numberAt(inliers, k);
    if (!(v >= 1.0 && v <= static_cast<double>(columns) && std::floor(v) == v))
      return failure(cull::message::kInliersRange, "inliers(%zu) is %.17g and X has %zu columns.",
                     k + 1, v, columns);
  }
  return cull::Failure();
}

// Runs the call; returns the failure to raise, empty on success.
cull::Failure runCullRefine(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  using cull::failure;
  namespace message = cull::message;
  if (nlhs > OUT_COUNT) return failure(message::kRefineOutputs, "Outputs requested: %d.", nlhs);
  if (nrhs != IN_COUNT) return failure(message::kThreeInputs, "Inputs given: %d.", nrhs);
  if (cull::Failure f = cull::checkDirections(prhs[IN_X], prhs[IN_Y])) return f;
  const std::size_t columns = mxGetN(prhs[IN_X]);
  if (cull::Failure f = checkInliers(prhs[IN_INLIERS], columns)) return f;

  try {
    const std::size_t n = mxGetNumberOfElements(prhs[IN_INLIERS]);
    cull::ScratchArray<std::uint64_t> idsBlock =
        cull::takeScratch<std::uint64_t>(cull::hostScratch(), n);
    std::uint64_t* ids = idsBlock.get();
    for (std::size_t k = 0; k < n; ++k)
      ids[k] = static_cast<std::uint64_t>(cull::numberAt(prhs[IN_INLIERS], k)) - 1;
    cull::OwnedArray R = cull::created(mxCreateDoubleMatrix(3, 3, mxREAL));
    cull::cullRefine(mxGetPr(prhs[IN_X]), mxGetPr(prhs[IN_Y]), ids, n, mxGetPr(R.get()));
    idsBlock.reset();
    plhs[OUT_R] = R.release();
  } catch (std::bad_alloc const&) {
    return failure(message::kOutOfMemory);
  }
  return cull::Failure();
}

}  // namespace

extern "C" CULL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const cull::Failure failure = runCullRefine(nlhs, plhs, nrhs, prhs);
  if (failure) cull::raise(failure);
}
