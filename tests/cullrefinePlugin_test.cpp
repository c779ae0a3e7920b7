// The plug-in cullrefine, loaded and called by the stand-in host exactly as a
// host does: by its path, through mexFunction, with host arrays.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "problems.h"
#include "pluginCalls.h"
#include "standin.h"

namespace {

using problems::Mat3;
using problems::Problem;
using problems::Recipe;

// The plug-in is loaded on the first call and the same Plugin object is handed out afterwards. A
// failed load is kept too, with its status and error text, so later tests do not try again.
const standin::Plugin& plugin() {
  static const standin::Plugin loaded = standin::loadPlugin(CULL_REFINE_PLUGIN_PATH);
  return loaded;
}

using pluginCalls::Array;
using pluginCalls::doubles;
using pluginCalls::expectClean;
using pluginCalls::expectRaised;
using pluginCalls::Message;
namespace messages = pluginCalls;

// R stays all zeros and isDouble3x3 stays false unless the report says Returned, so check the
// status before reading either.
struct Result {
  standin::CallReport report;
  Mat3 R{};
  bool isDouble3x3 = false;
};

// Makes one call and turns its output into plain values. The inputs stay the caller's to destroy,
// while the output array is copied from and destroyed here, so no test has to release it.
Result call(std::vector<mxArray*> const& inputs, int nlhs = 1) {
  // With nlhs 0 there is still one output slot, because the result is read from outputs[0] in that
  // case too. For nlhs 2 there are two slots, both null until the call fills them.
  std::vector<mxArray*> outputs(static_cast<std::size_t>(std::max(nlhs, 1)), nullptr);
  std::vector<const mxArray*> in(inputs.begin(), inputs.end());
  Result r;
  r.report = standin::callPlugin(plugin(), nlhs, outputs.data(), static_cast<int>(in.size()), in.data());
  if (r.report.status == standin::CallStatus::Returned) {
    mxArray* R = outputs[0];
    r.isDouble3x3 = mxIsDouble(R) && mxGetM(R) == 3 && mxGetN(R) == 3 && !mxIsComplex(R);
    std::memcpy(r.R.data(), mxGetPr(R), sizeof r.R);
  }
  // R was copied out above, so the result outlives the host array. Without this step the check for
  // zero live arrays in the wrong-call test would count the outputs.
  for (mxArray* o : outputs) mxDestroyArray(o);
  return r;
}

// Column indices in a host array of the given class.
mxArray* indices(mxClassID cls, std::vector<double> const& values, bool row = false) {
  // Three values give a 3x1 array, or 1x3 with row set; an empty list gives 0x1.
  mxArray* a = standinCreateArray(cls, row ? 1 : values.size(), row ? values.size() : 1, mxREAL);
  void* data = mxGetData(a);
  // Each value is cast to the element type of the class, so it must fit that type: the 1-based
  // columns of a 60-column problem fit even uint8. A class not listed keeps its elements as they
  // were created.
  for (std::size_t k = 0; k < values.size(); ++k) {
    switch (cls) {
      case mxDOUBLE_CLASS: static_cast<double*>(data)[k] = values[k]; break;
      case mxSINGLE_CLASS: static_cast<float*>(data)[k] = static_cast<float>(values[k]); break;
      case mxUINT8_CLASS: static_cast<std::uint8_t*>(data)[k] = static_cast<std::uint8_t>(values[k]); break;
      case mxINT32_CLASS: static_cast<std::int32_t*>(data)[k] = static_cast<std::int32_t>(values[k]); break;
      case mxUINT32_CLASS: static_cast<std::uint32_t*>(data)[k] = static_cast<std::uint32_t>(values[k]); break;
      case mxINT64_CLASS: static_cast<std::int64_t*>(data)[k] = static_cast<std::int64_t>(values[k]); break;
      default: break;
    }
  }
  return a;
}

// Zero noise is what lets the tests compare against Q at rounding level, and the fixed seed keeps
// the inputs the same from test to test.
Problem exactProblem() {
  Recipe recipe;
  recipe.count = 60;
  recipe.inlierFraction = 0.5;
  recipe.eps = 0.02;
  recipe.maxNoise = 0.0;
  return problems::makeProblem(recipe, 7);
}

// The planted inliers, 1-based.
std::vector<double> plantedInliers(Problem const& p) {
  std::vector<double> columns;
  // Position 0 of the mask becomes column 1, and the columns come out in ascending order, which is
  // why the reversed copy is a truly different order.
  for (std::size_t k = 0; k < p.planted.size(); ++k)
    if (p.planted[k]) columns.push_back(static_cast<double>(k + 1));
  return columns;
}

TEST(CullRefinePlugin, LoadsByPathAndExportsMexFunction) {
  ASSERT_EQ(plugin().status, standin::LoadStatus::Loaded) << plugin().error;
}

// Noise-free inliers give the planted rotation back to rounding, whatever
// the class, shape and order of the indices; the outliers left out do not
// count; the host's arrays are untouched.
TEST(CullRefinePlugin, ExactInliersGiveTheirRotation) {
  Problem p = exactProblem();
  // Only X is scaled, which changes lengths but not directions, so Q is still the expected answer.
  // The scaling is done in p.X itself, so the comparison of the host arrays at the end is against
  // the scaled values.
  for (double& v : p.X) v *= 4.0;  // not unit length
  const std::vector<double> inliers = plantedInliers(p);
  // Guards the test itself: with very few planted inliers the rotation would be poorly tested or
  // not determined.
  ASSERT_GE(inliers.size(), 20u);
  std::vector<double> reversed(inliers.rbegin(), inliers.rend());
  const Array X = doubles(3, static_cast<std::size_t>(p.count()), p.X);
  const Array Y = doubles(3, static_cast<std::size_t>(p.count()), p.Y);
  const Array first = Array(indices(mxDOUBLE_CLASS, inliers));
  const Result reference = call({X.a, Y.a, first.a});
  ASSERT_EQ(reference.report.status, standin::CallStatus::Returned) << reference.report.message;
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(reference.R[e], p.Q[e], 1e-14) << "R[" << e << "]";

  // Every case names the same set of columns, so each must match the reference result. The
  // tolerance is tighter than the one against Q but not zero, since adding the terms in another
  // order can change the last bits.
  const struct {
    const char* what;
    mxClassID cls;
    std::vector<double> const* values;
    bool row;
  } cases[] = {{"a double row", mxDOUBLE_CLASS, &inliers, true}, {"single", mxSINGLE_CLASS, &inliers, false},
               {"uint8", mxUINT8_CLASS, &inliers, false},      {"int32", mxINT32_CLASS, &inliers, true},
               {"uint32, as cullsolve gives them", mxUINT32_CLASS, &inliers, false},
               {"int64 in reverse", mxINT64_CLASS, &reversed, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Array columns(indices(c.cls, *c.values, c.row));
    const Result r = call({X.a, Y.a, columns.a});
    ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << r.report.message;
    expectClean(r.report);
    EXPECT_TRUE(r.isDouble3x3);
    EXPECT_THAT(r.R, problems::IsRotation(1e-14));
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(r.R[e], reference.R[e], 1e-15) << "R[" << e << "]";
  }
  // Compared after all the calls above, byte for byte, so a write to X or Y by one of them shows
  // up here.
  EXPECT_EQ(0, std::memcmp(mxGetPr(X.a), p.X.data(), p.X.size() * sizeof(double)));
  EXPECT_EQ(0, std::memcmp(mxGetPr(Y.a), p.Y.data(), p.Y.size() * sizeof(double)));

  // No inliers: the identity, with no output asked for too (the host's ans).
  for (int nlhs : {0, 1}) {
    const Array none(indices(mxDOUBLE_CLASS, {}));
    const Result r = call({X.a, Y.a, none.a}, nlhs);
    ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << r.report.message;
    // Exact equality, with no tolerance: for an empty selection the identity must come out without
    // rounding.
    EXPECT_EQ(r.R, (Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  }
}

// Each case breaks a rule and names the message expected for it. Where a case breaks two, as with
// the sparse Y and the zero index, the expected message also fixes which check comes first.
TEST(CullRefinePlugin, EachWrongCallRaisesItsMessageAndLeavesNothing) {
  struct Case {
    const char* what;
    std::vector<mxArray*> inputs;
    Message message;
    const char* detail;  // the second line; null: not checked here
    int nlhs;
  };
  // These helpers make a new array at each use. Cases must not share one, because the loop
  // destroys the inputs of each case after its call.
  auto d = [](std::size_t m, std::size_t n) { return standinCreateArray(mxDOUBLE_CLASS, m, n, mxREAL); };
  auto of = [](mxClassID c, std::size_t m, std::size_t n) { return standinCreateArray(c, m, n, mxREAL); };
  auto x = [&d] { return d(3, 4); };
  auto at = [](std::vector<double> v) { return indices(mxDOUBLE_CLASS, v); };
  using namespace messages;
  std::vector<Case> cases = {
      {"two outputs", {x(), x(), at({1})}, kRefineOutputs, "Outputs requested: 2.", 2},
      {"two inputs", {x(), x()}, kThreeInputs, "Inputs given: 2.", 1},
      {"four inputs", {x(), x(), at({1}), at({1})}, kThreeInputs, nullptr, 1},
      {"single X", {of(mxSINGLE_CLASS, 3, 4), x(), at({1})}, kDouble, "X is a 3x4 single array: pass double(X).", 1},
      {"directions as rows", {d(4, 3), d(4, 3), at({1})}, kRows, "X and Y are 4x3 and 4x3: pass X' and Y'.", 1},
      {"narrower Y", {x(), d(3, 2), at({1})}, kYColumns, "X has 4 columns and Y 2.", 1},
      // X and Y come before the indices.
      {"sparse Y and a zero index", {x(), standinCreateSparse(3, 4, mxREAL), at({0})}, kRealFull, nullptr, 1},
      {"a logical mask", {x(), x(), of(mxLOGICAL_CLASS, 1, 4)}, kInliersType,
       "inliers is a 1x4 logical array: pass find(inliers).", 1},
      {"a matrix", {x(), x(), d(2, 2)}, kInliersType, "inliers is a 2x2 double array.", 1},
      {"complex", {x(), x(), standinCreateArray(mxDOUBLE_CLASS, 1, 2, mxCOMPLEX)}, kInliersType, nullptr, 1},
      {"sparse", {x(), x(), standinCreateSparse(1, 2, mxREAL)}, kInliersType, nullptr, 1},
      {"text", {x(), x(), pluginCalls::chars("1")}, kInliersType, nullptr, 1},
      {"a cell", {x(), x(), of(mxCELL_CLASS, 1, 1)}, kInliersType, nullptr, 1},
      {"a zero", {x(), x(), at({1, 0})}, kInliersRange, "inliers(2) is 0 and X has 4 columns.", 1},
      {"past the last column", {x(), x(), at({5})}, kInliersRange, "inliers(1) is 5 and X has 4 columns.", 1},
      {"a fraction", {x(), x(), at({2.5})}, kInliersRange, nullptr, 1},
      {"NaN", {x(), x(), at({std::nan("")})}, kInliersRange, nullptr, 1},
      {"a negative int32", {x(), x(), indices(mxINT32_CLASS, {-1})}, kInliersRange, nullptr, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All inputs were created while the table was built, so the difference taken after the call
    // covers only what the call itself allocated.
    const unsigned long long before = standinAllocationCount();
    const Result r = call(c.inputs, c.nlhs);
    EXPECT_EQ(standinAllocationCount() - before, 0u) << "allocated before its checks were done";
    expectRaised(r.report, c.message, c.detail);
    expectClean(r.report);
    for (mxArray* a : c.inputs) mxDestroyArray(a);
  }
  // This is a total, not a difference: an input, an output or an array left by an earlier test in
  // the same process would make it fail.
  EXPECT_EQ(standinLiveArrays(), 0u);
}

// Each host allocation failed in turn: "Out of memory.", nothing left.
TEST(CullRefinePlugin, HostAllocationFailureEndsTheCallCleanly) {
  const Problem p = exactProblem();
  const Array X = doubles(3, static_cast<std::size_t>(p.count()), p.X);
  const Array Y = doubles(3, static_cast<std::size_t>(p.count()), p.Y);
  const Array columns(indices(mxDOUBLE_CLASS, plantedInliers(p)));
  // A successful call is counted first, to learn how many allocations there are to fail.
  const unsigned long long before = standinAllocationCount();
  ASSERT_EQ(call({X.a, Y.a, columns.a}).report.status, standin::CallStatus::Returned);
  const auto allocations = static_cast<long>(standinAllocationCount() - before);
  // A plug-in change that adds or drops a host allocation has to be matched here, or the test
  // stops before the loop.
  ASSERT_EQ(allocations, 2);  // the indices, R
  // At k = 1 the copy of the indices fails with nothing held yet; at k = 2 R fails while the
  // indices are already allocated, so that round tests their release.
  for (long k = 1; k <= allocations; ++k) {
    SCOPED_TRACE(k);
    standinFailAllocation(k);
    const Result r = call({X.a, Y.a, columns.a});
    // Switched off before the checks, so that the failure cannot carry over into later
    // allocations.
    standinFailAllocation(0);
    expectRaised(r.report, messages::kOutOfMemory, "");
    EXPECT_EQ(r.report.leakedBlocks + r.report.leakedArrays, 0u);
  }
}

}  // namespace
