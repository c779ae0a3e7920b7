// [R, inliers, count, upperBound, info] = cullsolve(X, Y, eps, Name, Value, ...)
//
// The entry of the plug-in cullsolve. It checks the call as cull does, reads
// the Name, Value pairs, runs the pipeline (the road to the certified
// rotation, the inliers among all) and packs as many of the five results as
// were asked for. Every check comes before the first allocation; an error is
// raised only from mexFunction itself, once everything the call took has
// been released. A host interrupt (Ctrl-C) stops the pipeline within a poll
// or two, and reaches the host the same way.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>

#include "gateway/checks.h"
#include "gateway/hostMemory.h"
#include "gateway/hostMonitor.h"
#include "gateway/namedOptions.h"
#include "gateway/solve.h"
#include "mex.h"

// The one symbol a host looks up; everything else stays inside the plug-in.
#if defined(_WIN32)
#define CULL_MEX_EXPORT __declspec(dllexport)
#else
#define CULL_MEX_EXPORT __attribute__((visibility("default")))
#endif

namespace {

enum { IN_X, IN_Y, IN_EPS, IN_OPTIONS };
enum { OUT_R, OUT_INLIERS, OUT_INLIER_COUNT, OUT_UPPER_BOUND, OUT_INFO, OUT_COUNT };

// The fields of info, in this order.
enum { INFO_STATUS, INFO_NODES, INFO_ROAD, INFO_SURVIVORS, INFO_SECONDS, INFO_COUNT };
const char* kInfoFields[INFO_COUNT] = {"status", "nodes", "road", "survivors", "seconds"};

// info: how the search ended, the cubes it evaluated, the road taken, the
// correspondences the pruning kept (all of them on the road search) and the
// seconds the call took.
cull::OwnedArray infoOf(cull::SolveResult const& result) {
  cull::OwnedArray info = cull::created(mxCreateStructMatrix(1, 1, INFO_COUNT, kInfoFields));
  cull::OwnedArray values[INFO_COUNT];
  values[INFO_STATUS] = cull::created(mxCreateString(cull::searchEndName(result.end)));
  values[INFO_NODES] = cull::created(mxCreateDoubleScalar(static_cast<double>(result.nodes)));
  values[INFO_ROAD] = cull::created(mxCreateString(cull::roadName(result.road)));
  values[INFO_SURVIVORS] =
      cull::created(mxCreateDoubleScalar(static_cast<double>(result.survivors)));
  values[INFO_SECONDS] = cull::created(mxCreateDoubleScalar(result.seconds));
  for (int f = 0; f < INFO_COUNT; ++f) mxSetField(info.get(), 0, kInfoFields[f], values[f].release());
  return info;
}

// Runs the call; returns the failure to raise, empty on success.
cull::Failure runCullSolve(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  using cull::failure;
  namespace message = cull::message;
  if (nlhs > OUT_COUNT) return failure(message::kSolveOutputs, "Outputs requested: %d.", nlhs);
  if (nrhs < IN_OPTIONS)
    return failure(message::kThreeInputs,
                   "Inputs given: %d; cullsolve takes X, Y and eps, then Name, Value pairs.", nrhs);
  cull::NamedOptions named;
  const int optionCount = nrhs - IN_OPTIONS;
  if (optionCount % 2 != 0)
    return cull::readNamedOptions(prhs + IN_OPTIONS, optionCount, IN_OPTIONS + 1, named);

  char a[64];
  if (!cull::isRealNumber(prhs[IN_EPS]))
    return failure(message::kSolveScalar, "eps is %s.", cull::describe(prhs[IN_EPS], a, sizeof a));
  const double eps = mxGetScalar(prhs[IN_EPS]);
  if (cull::Failure f = cull::checkEpsRange(eps)) return f;

  if (cull::Failure f = cull::checkDirections(prhs[IN_X], prhs[IN_Y])) return f;
  const std::size_t columns = mxGetN(prhs[IN_X]);
  const auto count = static_cast<std::int32_t>(columns);
  if (cull::Failure f = cull::readNamedOptions(prhs + IN_OPTIONS, optionCount, IN_OPTIONS + 1, named))
    return f;
  // A name given in the call wins over its environment variable.
  if (!named.threadsNamed) {
    if (cull::Failure f = cull::checkThreads(named.solve.threads)) return f;
  }
  if (!named.progressNamed) {
    if (cull::Failure f = cull::checkProgress(named.progress)) return f;
  }

  cull::CallMonitor monitor(named.progress);
  try {
    cull::ScratchArray<std::uint64_t> idsBlock =
        cull::takeScratch<std::uint64_t>(cull::hostScratch(), columns);
    std::uint64_t* ids = idsBlock.get();
    cull::SolveResult result;
    cull::SolveOptions options = named.solve;
    options.scratch = &cull::hostScratch();
    options.monitor = monitor.monitor();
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
    if (nlhs > OUT_INFO) outputs[OUT_INFO] = infoOf(result);

    for (int k = 0; k < std::max(nlhs, 1); ++k) plhs[k] = outputs[k].release();
  } catch (std::bad_alloc const&) {
    return failure(message::kOutOfMemory);
  } catch (cull::Cancelled const&) {
    return failure(message::kInterrupted);
  }
  return cull::Failure();
}

}  // namespace

extern "C" CULL_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const cull::Failure failure = runCullSolve(nlhs, plhs, nrhs, prhs);
  if (failure) cull::raise(failure);
}
