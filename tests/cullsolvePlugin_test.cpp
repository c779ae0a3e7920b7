// The plug-in cullsolve, loaded and called by the stand-in host exactly as a
// host does: by its path, through mexFunction, with host arrays.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "planted.h"
#include "problems.h"
#include "pluginCalls.h"
#include "standin.h"
#include "threadsVariable.h"

namespace {

using problems::kPi;
using problems::Mat3;
using problems::Problem;
using problems::Recipe;

const standin::Plugin& plugin() {
  static const standin::Plugin loaded = standin::loadPlugin(CULL_SOLVE_PLUGIN_PATH);
  return loaded;
}

using pluginCalls::Array;
using pluginCalls::doubles;
using pluginCalls::expectClean;

struct Result {
  standin::CallReport report;
  std::size_t filled = 0;  // outputs the call filled
  Mat3 R{};
  std::vector<std::uint32_t> inliers;
  double count = -1.0;
  double upperBound = -1.0;
  bool shapesRight = true;  // of every output it filled
};

// Calls cullsolve with nlhs outputs and unpacks what came back.
Result call(std::vector<mxArray*> const& inputs, int nlhs = 4) {
  std::vector<mxArray*> outputs(static_cast<std::size_t>(std::max(nlhs, 1)), nullptr);
  std::vector<const mxArray*> in(inputs.begin(), inputs.end());
  Result r;
  r.report = standin::callPlugin(plugin(), nlhs, outputs.data(), static_cast<int>(in.size()),
                                 in.data());
  auto isDoubleScalar = [](mxArray const* a) {
    return mxIsDouble(a) && mxGetNumberOfElements(a) == 1;
  };
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    mxArray* o = outputs[k];
    if (o == nullptr) continue;
    ++r.filled;
    if (k == 0) {
      r.shapesRight &= mxIsDouble(o) && mxGetM(o) == 3 && mxGetN(o) == 3;
      std::copy(mxGetPr(o), mxGetPr(o) + 9, r.R.begin());
    } else if (k == 1) {
      r.shapesRight &= mxGetClassID(o) == mxUINT32_CLASS && mxGetN(o) == 1;
      auto* v = static_cast<std::uint32_t*>(mxGetData(o));
      r.inliers.assign(v, v + mxGetM(o));
    } else {
      r.shapesRight &= isDoubleScalar(o);
      (k == 2 ? r.count : r.upperBound) = mxGetScalar(o);
    }
    mxDestroyArray(o);
  }
  return r;
}

struct Inputs {
  Array X, Y, eps;
  std::vector<mxArray*> all() const { return {X.a, Y.a, eps.a}; }
};

Inputs inputsOf(Problem const& p) {
  const auto n = static_cast<std::size_t>(p.count());
  return {doubles(3, n, p.X), doubles(3, n, p.Y), doubles(1, 1, {p.recipe.eps})};
}

Problem plantedProblem(std::int32_t count, double inlierFraction, double epsDegrees,
                       std::uint64_t seed) {
  Recipe recipe;
  recipe.count = count;
  recipe.inlierFraction = inlierFraction;
  recipe.eps = epsDegrees * kPi / 180.0;
  recipe.maxNoise = 0.9 * recipe.eps;
  return problems::makeProblem(recipe, seed);
}

// The 1-based columns that R makes inliers, counted here on the unit copies.
std::vector<std::uint32_t> inliersOf(Mat3 const& R, Problem const& p) {
  const std::vector<double> ux = planted::unitCopies(p.X), uy = planted::unitCopies(p.Y);
  const double h = std::sin(p.recipe.eps * 0.5);
  const std::vector<bool> mask = problems::inlierMask(R, ux.data(), uy.data(), p.count(), (4.0 * h) * h);
  std::vector<std::uint32_t> columns;
  for (std::size_t k = 0; k < mask.size(); ++k)
    if (mask[k]) columns.push_back(static_cast<std::uint32_t>(k + 1));
  return columns;
}

TEST(CullSolvePlugin, LoadsByPathAndExportsMexFunction) {
  ASSERT_EQ(plugin().status, standin::LoadStatus::Loaded) << plugin().error;
}

// Planted problems: a certified optimum, its inliers as 1-based ascending
// columns that a recount confirms, the host's arrays untouched.
TEST(CullSolvePlugin, ReturnsCertifiedOptimaWithTheirInliers) {
  struct Case {
    std::int32_t count;
    double inlierFraction, epsDegrees;
  } const cases[] = {{1000, 0.01, 1.0}, {1000, 0.1, 1.0}, {400, 0.5, 10.0}, {600, 0.05, 0.1}};
  for (Case const& c : cases) {
    Problem p = plantedProblem(c.count, c.inlierFraction, c.epsDegrees, 31);
    for (double& v : p.Y) v *= 2.5;  // not unit length
    const std::string what = p.describe();
    const Inputs in = inputsOf(p);
    const Result r = call(in.all());
    ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << what << ": " << r.report.message;
    expectClean(r.report);
    EXPECT_EQ(r.filled, 4u) << what;
    EXPECT_TRUE(r.shapesRight) << what;
    EXPECT_THAT(r.R, problems::IsRotation(1e-13)) << what;
    EXPECT_EQ(r.inliers, inliersOf(r.R, p)) << what;
    EXPECT_EQ(r.count, static_cast<double>(r.inliers.size())) << what;
    EXPECT_EQ(r.upperBound, r.count) << what << ": not certified";
    EXPECT_GE(r.count, static_cast<double>(inliersOf(p.Q, p).size())) << what;
    EXPECT_EQ(0, std::memcmp(mxGetPr(in.X.a), p.X.data(), p.X.size() * sizeof(double))) << what;
    EXPECT_EQ(0, std::memcmp(mxGetPr(in.Y.a), p.Y.data(), p.Y.size() * sizeof(double))) << what;
  }
}

// Fewer outputs give the first ones of the full call, and no more; a single
// eps and a wider Y are read as cull reads them.
TEST(CullSolvePlugin, FewerOutputsAndOtherArgumentFormsGiveTheSameAnswer) {
  const Problem p = plantedProblem(300, 0.2, 2.0, 5);
  const Inputs in = inputsOf(p);
  const Result full = call(in.all());
  ASSERT_EQ(full.report.status, standin::CallStatus::Returned);
  for (int nlhs : {0, 1, 2, 3}) {
    SCOPED_TRACE(nlhs);
    const Result r = call(in.all(), nlhs);
    ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << r.report.message;
    expectClean(r.report);
    EXPECT_EQ(r.filled, static_cast<std::size_t>(std::max(nlhs, 1)));
    EXPECT_EQ(r.R, full.R);
    if (nlhs >= 2) {
      EXPECT_EQ(r.inliers, full.inliers);
    }
    if (nlhs >= 3) {
      EXPECT_EQ(r.count, full.count);
    }
  }

  std::vector<double> wide = p.Y;
  for (int k = 0; k < 3 * 5; ++k) wide.push_back(0.5 * k);
  const Array Y = doubles(3, static_cast<std::size_t>(p.count()) + 5, wide);
  const Result wider = call({in.X.a, Y.a, in.eps.a});
  EXPECT_EQ(wider.R, full.R);
  EXPECT_EQ(wider.inliers, full.inliers);

  Array epsInt(standinCreateArray(mxINT32_CLASS, 1, 1, mxREAL));
  *static_cast<std::int32_t*>(mxGetData(epsInt.a)) = 1;
  const Array epsOne = doubles(1, 1, {1.0});
  const Result fromInt = call({in.X.a, in.Y.a, epsInt.a});
  const Result fromDouble = call({in.X.a, in.Y.a, epsOne.a});
  ASSERT_EQ(fromInt.report.status, standin::CallStatus::Returned);
  EXPECT_EQ(fromInt.R, fromDouble.R);
  EXPECT_EQ(fromInt.inliers, fromDouble.inliers);
}

// CULL_NUM_THREADS shares the pruning as it does for cull: the same answer
// for every accepted value, any other refused after the arguments' checks.
TEST(CullSolvePlugin, ThreadsGiveTheSameAnswerAndOtherValuesAreRefused) {
  const Problem p = plantedProblem(2000, 0.05, 1.0, 17);
  const Inputs in = inputsOf(p);
  threadsVariable::set(nullptr);
  const Result alone = call(in.all());
  ASSERT_EQ(alone.report.status, standin::CallStatus::Returned) << alone.report.message;
  for (const char* value : {"1", "2", "8"}) {
    threadsVariable::set(value);
    const Result r = call(in.all());
    threadsVariable::set(nullptr);
    SCOPED_TRACE(std::string("CULL_NUM_THREADS=") + value);
    ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << r.report.message;
    expectClean(r.report);
    EXPECT_EQ(0, std::memcmp(r.R.data(), alone.R.data(), sizeof r.R));
    EXPECT_EQ(r.inliers, alone.inliers);
    EXPECT_EQ(r.upperBound, alone.upperBound);
  }
  threadsVariable::set("-1");
  const Result refused = call(in.all());
  const Inputs narrow{doubles(3, 4), doubles(3, 3), doubles(1, 1, {0.1})};
  const Result wrongCall = call(narrow.all());
  threadsVariable::set(nullptr);
  EXPECT_EQ(refused.report.status, standin::CallStatus::Raised);
  EXPECT_EQ(refused.report.message, threadsVariable::kRefused);
  expectClean(refused.report);
  EXPECT_EQ(wrongCall.report.message, "Invalid input. Y must have at least as many columns as X.");
}

TEST(CullSolvePlugin, EmptyProblemGivesTheIdentityAndNoInliers) {
  const Array X = doubles(3, 0), Y = doubles(3, 0), eps = doubles(1, 1, {0.1});
  const Result r = call({X.a, Y.a, eps.a});
  ASSERT_EQ(r.report.status, standin::CallStatus::Returned);
  expectClean(r.report);
  EXPECT_TRUE(r.shapesRight);
  EXPECT_EQ(r.R, (Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_TRUE(r.inliers.empty());
  EXPECT_EQ(r.count, 0.0);
  EXPECT_EQ(r.upperBound, 0.0);
}

const char* const kOutputs = "Invalid number of output variables. Expected at most 4 LHS vars.";
const char* const kInputs = "Invalid number of parameters. Expected 3 parameters.";
const char* const kScalar = "Invalid input. eps must be a real numeric scalar.";
const char* const kEpsRange = "Invalid input. eps must be between 0 and pi.";
const char* const kDouble = "Input argument must be of type double.";
const char* const kRows = "Invalid input. Expected 3xn matrices";
const char* const kRealFull = "Input argument must be a real, full double matrix.";
const char* const kTooMany = "Invalid input. At most 2147483647 correspondences are supported.";
const char* const kYColumns = "Invalid input. Y must have at least as many columns as X.";

TEST(CullSolvePlugin, EachWrongCallRaisesItsMessageAndLeavesNothing) {
  struct Case {
    const char* what;
    std::vector<mxArray*> inputs;
    const char* message;
    int nlhs;
  };
  auto d = [](std::size_t m, std::size_t n) { return standinCreateArray(mxDOUBLE_CLASS, m, n, mxREAL); };
  auto of = [](mxClassID c, std::size_t m, std::size_t n) { return standinCreateArray(c, m, n, mxREAL); };
  auto one = [](double v) {
    mxArray* a = standinCreateArray(mxDOUBLE_CLASS, 1, 1, mxREAL);
    *mxGetPr(a) = v;
    return a;
  };
  std::vector<Case> cases = {
      {"five outputs", {d(3, 4), d(3, 4), one(0.1)}, kOutputs, 5},
      {"five outputs, no inputs", {}, kOutputs, 5},
      {"two inputs", {d(3, 4), d(3, 4)}, kInputs, 4},
      {"four inputs (cull's lowerBound)", {d(3, 4), d(3, 4), one(0.1), one(0)}, kInputs, 4},
      {"no inputs", {}, kInputs, 1},
      {"empty eps", {d(3, 4), d(3, 4), d(0, 0)}, kScalar, 4},
      {"char eps", {d(3, 4), d(3, 4), of(mxCHAR_CLASS, 1, 1)}, kScalar, 4},
      {"cell eps", {d(3, 4), d(3, 4), of(mxCELL_CLASS, 1, 1)}, kScalar, 4},
      {"complex eps", {d(3, 4), d(3, 4), standinCreateArray(mxDOUBLE_CLASS, 1, 1, mxCOMPLEX)}, kScalar, 4},
      {"sparse eps", {d(3, 4), d(3, 4), standinCreateSparse(1, 1, mxREAL)}, kScalar, 4},
      {"negative eps", {d(3, 4), d(3, 4), one(-1e-300)}, kEpsRange, 4},
      {"eps above pi", {d(3, 4), d(3, 4), one(3.1415926535897936)}, kEpsRange, 4},
      {"NaN eps", {d(3, 4), d(3, 4), one(std::nan(""))}, kEpsRange, 4},
      // The eps checks come before the checks of X and Y.
      {"empty eps and single X", {of(mxSINGLE_CLASS, 3, 4), d(3, 4), d(1, 0)}, kScalar, 4},
      {"eps of 4 and X with 2 rows", {d(2, 4), d(3, 4), one(4.0)}, kEpsRange, 4},
      {"single X", {of(mxSINGLE_CLASS, 3, 4), d(3, 4), one(0.1)}, kDouble, 4},
      {"int32 X with wrong rows", {of(mxINT32_CLASS, 2, 4), d(3, 4), one(0.1)}, kDouble, 4},
      {"uint8 Y", {d(3, 4), of(mxUINT8_CLASS, 3, 4), one(0.1)}, kDouble, 4},
      {"X with 2 rows", {d(2, 4), d(3, 4), one(0.1)}, kRows, 4},
      {"Y with 4 rows and too few columns", {d(3, 4), d(4, 2), one(0.1)}, kRows, 4},
      {"complex X", {standinCreateArray(mxDOUBLE_CLASS, 3, 4, mxCOMPLEX), d(3, 4), one(0.1)}, kRealFull, 4},
      {"sparse Y", {d(3, 4), standinCreateSparse(3, 4, mxREAL), one(0.1)}, kRealFull, 4},
      {"narrower Y", {d(3, 4), d(3, 3), one(0.1)}, kYColumns, 4},
      {"X of 2^31 columns", {standinCreateHollowArray(mxDOUBLE_CLASS, 3, std::size_t{1} << 31), d(3, 4), one(0.1)}, kTooMany, 4},
  };
  for (Case& c : cases) {
    const Result r = call(c.inputs, c.nlhs);
    EXPECT_EQ(r.report.status, standin::CallStatus::Raised) << c.what;
    EXPECT_EQ(r.report.message, c.message) << c.what;
    expectClean(r.report);
    for (mxArray* a : c.inputs) mxDestroyArray(a);
  }
  EXPECT_EQ(standinLiveArrays(), 0u);
}

// Every host allocation of a call, failed in turn: the call ends with
// "Out of memory.", everything it took is released, the inputs are intact.
TEST(CullSolvePlugin, HostAllocationFailureAnywhereEndsTheCallCleanly) {
  const Problem p = plantedProblem(200, 0.2, 1.0, 9);
  const Inputs in = inputsOf(p);
  const unsigned long long before = standinAllocationCount();
  ASSERT_EQ(call(in.all()).report.status, standin::CallStatus::Returned);
  const auto hostAllocations = static_cast<long>(standinAllocationCount() - before);
  ASSERT_GE(hostAllocations, 7);  // ids, two unit copies, four outputs, and the pruning's if it runs

  for (long k = 1; k <= hostAllocations; ++k) {
    standinFailAllocation(k);
    const Result r = call(in.all());
    standinFailAllocation(0);
    ASSERT_EQ(r.report.status, standin::CallStatus::Raised) << "host allocation " << k;
    EXPECT_EQ(r.report.message, "Out of memory.") << "host allocation " << k;
    EXPECT_EQ(r.report.leakedBlocks, 0u) << "host allocation " << k;
    EXPECT_EQ(r.report.leakedArrays, 0u) << "host allocation " << k;
  }
  EXPECT_EQ(0, std::memcmp(mxGetPr(in.X.a), p.X.data(), p.X.size() * sizeof(double)));
  EXPECT_EQ(0, std::memcmp(mxGetPr(in.Y.a), p.Y.data(), p.Y.size() * sizeof(double)));
}

}  // namespace
