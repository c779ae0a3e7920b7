// [keptIdx, R, lowerBound] = cull(X, Y, eps, lowerBound, repeat)
//
// The plug-in's only entry. It checks the call, converts the arguments, runs
// the driver and packs the three results. Every check comes before the first
// allocation; an error is raised only from mexFunction itself, once
// everything the call took has been released. A host interrupt (Ctrl-C)
// stops the driver within a poll or two, and reaches the host the same way.

#include <cstddef>
#include <cstdint>
#include <new>

#include "gateway/checks.h"
#include "gateway/convert.h"
#include "gateway/driver.h"
#include "gateway/hostMemory.h"
#include "gateway/hostMonitor.h"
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

// Runs the call; returns the failure to raise, empty on success.
cull::Failure runCull(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  using cull::failure;
  namespace message = cull::message;
  if (nlhs != OUT_COUNT) return failure(message::kCullOutputs, "Outputs requested: %d.", nlhs);
  if (nrhs != IN_COUNT) return failure(message::kCullInputs, "Inputs given: %d.", nrhs);

  char a[64];
  if (!cull::isRealNumber(prhs[IN_EPS]))
    return failure(message::kCullScalars, "eps is %s.", cull::describe(prhs[IN_EPS], a, sizeof a));
  const double eps = mxGetScalar(prhs[IN_EPS]);
  if (cull::Failure f = cull::checkEpsRange(eps)) return f;
  if (!cull::isRealNumber(prhs[IN_LOWER_BOUND]))
    return failure(message::kCullScalars, "lowerBound is %s.",
                   cull::describe(prhs[IN_LOWER_BOUND], a, sizeof a));
  const std::int32_t lowerBound = cull::toLowerBound(mxGetScalar(prhs[IN_LOWER_BOUND]));
  const std::size_t columns = mxGetN(prhs[IN_X]);
  if (!cull::isRealNumber(prhs[IN_REPEAT]))
    return failure(message::kCullScalars, "repeat is %s.",
                   cull::describe(prhs[IN_REPEAT], a, sizeof a));
  const bool repeat = cull::toRepeat(mxGetScalar(prhs[IN_REPEAT]));

  if (cull::Failure f = cull::checkDirections(prhs[IN_X], prhs[IN_Y])) return f;
  const auto count = static_cast<std::int32_t>(columns);
  std::int32_t threads = 1;
  if (cull::Failure f = cull::checkThreads(threads)) return f;
  bool progress = false;
  if (cull::Failure f = cull::checkProgress(progress)) return f;

  cull::CallMonitor monitor(progress);
  try {
    cull::OwnedArray R = cull::created(mxCreateDoubleMatrix(3, 3, mxREAL));
    cull::ScratchArray<std::uint64_t> idsBlock =
        cull::takeScratch<std::uint64_t>(cull::hostScratch(), columns);
    std::uint64_t* ids = idsBlock.get();
    for (std::size_t k = 0; k < columns; ++k) ids[k] = k;

    std::int32_t lowerBoundOut = lowerBound;
    const std::int32_t n = cull::_cull(ids, mxGetPr(prhs[IN_X]), mxGetPr(prhs[IN_Y]), count, eps,
                                       lowerBound, repeat, mxGetPr(R.get()), lowerBoundOut,
                                       cull::hostScratch(), threads, monitor.monitor());

    cull::OwnedArray kept = cull::created(mxCreateNumericMatrix(n, 1, mxUINT32_CLASS, mxREAL));
    auto* keptIdx = static_cast<std::uint32_t*>(mxGetData(kept.get()));
    for (std::int32_t k = 0; k < n; ++k) keptIdx[k] = static_cast<std::uint32_t>(ids[k] + 1);
    idsBlock.reset();
    cull::OwnedArray bound =
        cull::created(mxCreateDoubleScalar(static_cast<double>(lowerBoundOut)));

    plhs[OUT_KEPT] = kept.release();
    plhs[OUT_R] = R.release();
    plhs[OUT_LOWER_BOUND] = bound.release();
  } catch (std::bad_alloc const&) {
    return failure(message::kOutOfMemory);
  } catch (cull::Cancelled const&) {
    return failure(message::kInterrupted);
  }
  return cull::Failure();
}

}  // namespace

extern "C" CULL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const cull::Failure failure = runCull(nlhs, plhs, nrhs, prhs);
  if (failure) cull::raise(failure);
}
