// The plug-in file, loaded and called by the stand-in host exactly as a host
// does: by its path, through mexFunction, with host arrays.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "problems.h"
#include "pluginCalls.h"
#include "standin.h"

// Heap allocation failure on demand, for the engine's own blocks: the
// plug-in's operator new binds to this executable's. A request of exactly
// failHeapRequest bytes fails, once.
namespace {
std::size_t failHeapRequest = 0;
}  // namespace

// malloc and free stand behind every replacement, so they do match; GCC
// cannot see that across the replaced operators.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Zero in failHeapRequest means no failure is armed, so the size comparison is made just for a
// nonzero value.
void* operator new(std::size_t bytes) {
  if (failHeapRequest != 0 && bytes == failHeapRequest) {
    // Disarmed before the throw, so that later requests of the same size succeed. The zero also
    // tells the test that the failure took place.
    failHeapRequest = 0;
    throw std::bad_alloc();
  }
  // malloc may return null for zero bytes, which would look like a failure, while operator new
  // must return a usable pointer; hence at least one byte.
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}
// Goes through the operator above, so an array allocation can trip the armed failure as well.
void* operator new[](std::size_t bytes) { return operator new(bytes); }
// This and the three deletes below must all end in free, because the memory comes from malloc
// whichever form of new was used.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using problems::makeProblem;
using problems::Problem;
using problems::Recipe;
using problems::sameBits;

// The plug-in is loaded at the first call and the same handle is used from then on. A failed load
// is kept in status and error and is not tried again.
const standin::Plugin& plugin() {
  static const standin::Plugin loaded = standin::loadPlugin(CULL_PLUGIN_PATH);
  return loaded;
}

using pluginCalls::Array;
using pluginCalls::doubles;
using pluginCalls::expectClean;
using pluginCalls::expectRaised;
using pluginCalls::Message;
using pluginCalls::Variable;
namespace messages = pluginCalls;

Array scalar(double value) { return doubles(1, 1, {value}); }

// The fields after the report are filled only when the call returned with three outputs; otherwise
// they keep their empty or false defaults. They are copies, since call destroys the output arrays
// before returning.
struct Result {
  standin::CallReport report;
  std::vector<std::uint32_t> kept;
  std::vector<double> R;
  double lowerBound = 0.0;
  bool keptIsUint32Column = false;
  bool rIsDouble3x3 = false;
  bool boundIsDoubleScalar = false;
};

// Calls cull with nlhs outputs on the given inputs and unpacks what came back.
Result call(std::vector<mxArray*> inputs, int nlhs = 3) {
  // Keeps one slot even for nlhs = 0, because a MEX function may set its first output when none is
  // requested.
  std::vector<mxArray*> outputs(static_cast<std::size_t>(std::max(nlhs, 1)), nullptr);
  std::vector<const mxArray*> in(inputs.begin(), inputs.end());
  Result r;
  r.report = standin::callPlugin(plugin(), nlhs, outputs.data(), static_cast<int>(in.size()),
                                 in.data());
  // With another nlhs there are not three arrays to unpack, so such a Result carries little more
  // than the report.
  if (r.report.status == standin::CallStatus::Returned && nlhs == 3) {
    mxArray* kept = outputs[0];
    r.keptIsUint32Column = mxGetClassID(kept) == mxUINT32_CLASS && mxGetN(kept) == 1;
    auto* k = static_cast<std::uint32_t*>(mxGetData(kept));
    r.kept.assign(k, k + mxGetM(kept));
    r.rIsDouble3x3 = mxIsDouble(outputs[1]) && mxGetM(outputs[1]) == 3 && mxGetN(outputs[1]) == 3;
    r.R.assign(mxGetPr(outputs[1]), mxGetPr(outputs[1]) + 9);
    r.boundIsDoubleScalar = mxIsDouble(outputs[2]) && mxGetNumberOfElements(outputs[2]) == 1;
    r.lowerBound = mxGetScalar(outputs[2]);
  }
  // Outputs belong to call and end here. The inputs stay with the caller, who must destroy them.
  for (mxArray* o : outputs) {
    if (o != nullptr) mxDestroyArray(o);
  }
  return r;
}

// Owns the five arguments in the order cull takes them. The pointers from all() are borrowed and
// stay valid only as long as this object lives.
struct Inputs {
  Array X, Y, eps, lowerBound, repeat;
  std::vector<mxArray*> all() const { return {X.a, Y.a, eps.a, lowerBound.a, repeat.a}; }
};

// The angle is read from the recipe at this moment, so a test can change p.recipe.eps after
// makeProblem and get the same points with another eps.
Inputs inputsOf(Problem const& p, double lowerBound, double repeat) {
  const auto n = static_cast<std::size_t>(p.count());
  return {doubles(3, n, p.X), doubles(3, n, p.Y), scalar(p.recipe.eps), scalar(lowerBound),
          scalar(repeat)};
}

Problem typicalProblem(std::uint64_t seed = 11) {
  Recipe recipe;
  recipe.count = 150;
  recipe.inlierFraction = 0.2;
  recipe.eps = 0.02;
  recipe.maxNoise = 0.018;
  recipe.duplicates = 4;
  recipe.antipodes = 3;
  return makeProblem(recipe, seed);
}

TEST(Plugin, LoadsByPathAndExportsMexFunction) {
  // Any load failure shows here with the loader's own text, which the other tests do not print.
  ASSERT_EQ(plugin().status, standin::LoadStatus::Loaded) << plugin().error;
}

// Needs no stored reference: the outputs are checked against the problem itself. The kept columns
// must be distinct and in range, R must be a rotation, the bound must match a fresh count, and
// inliers of the true rotation must survive where that can be demanded.
TEST(Plugin, ReturnsSurvivorsRotationAndBoundOfTheRightClassesAndShapes) {
  const Problem p = typicalProblem();
  const Inputs in = inputsOf(p, 0, 1);
  const Result r = call(in.all());
  ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << r.report.message;
  expectClean(r.report);
  EXPECT_TRUE(r.keptIsUint32Column);
  EXPECT_TRUE(r.rIsDouble3x3);
  EXPECT_TRUE(r.boundIsDoubleScalar);

  std::vector<bool> seen(static_cast<std::size_t>(p.count()), false);
  for (std::uint32_t k : r.kept) {
    // Kept columns are numbered from 1 and the vector from 0, hence k - 1. The two range checks
    // stop the test before a bad k could index outside the vector.
    ASSERT_GE(k, 1u);
    ASSERT_LE(k, static_cast<std::uint32_t>(p.count()));
    ASSERT_FALSE(seen[k - 1]) << "column " << k << " kept twice";
    seen[k - 1] = true;
  }
  problems::Mat3 R;
  std::copy(r.R.begin(), r.R.end(), R.begin());
  EXPECT_THAT(R, problems::IsRotation(1e-12));
  // Two unit vectors at angle eps are 2 sin(eps/2) apart, so the square is 4 sin²(eps/2); for eps
  // = 0.02 that is about 0.0004. Counting by this squared distance needs no inverse cosine for
  // each pair.
  const double chordSq = (4.0 * std::sin(p.recipe.eps * 0.5)) * std::sin(p.recipe.eps * 0.5);
  // The call started from a bound of 0, so the bound it returns must be one its own R reaches,
  // exactly.
  EXPECT_EQ(problems::countInliers(R, p.X.data(), p.Y.data(), p.count(), chordSq), r.lowerBound);
  // Columns may be removed when they cannot belong to a solution at least as good as the bound. If
  // the true rotation Q has fewer inliers than the bound, its inliers carry no such protection and
  // nothing is demanded of them.
  if (problems::countInliers(p.Q, p.X.data(), p.Y.data(), p.count(), chordSq) >= r.lowerBound) {
    const std::vector<bool> inliers = problems::inlierMask(p.Q, p.X.data(), p.Y.data(), p.count(), chordSq);
    for (std::size_t k = 0; k < inliers.size(); ++k) {
      if (inliers[k]) {
        EXPECT_TRUE(seen[k]) << "true inlier " << k + 1 << " removed";
      }
    }
  }
}

TEST(Plugin, NeverWritesTheHostsArrays) {
  Problem p = typicalProblem();
  // A plug-in that normalized its columns in place would be caught by this scaling; with unit
  // columns such a write could go unnoticed.
  for (std::size_t k = 0; k < p.X.size(); ++k) p.X[k] *= 3.0;  // not unit length
  const Inputs in = inputsOf(p, 0, 1);
  const Result r = call(in.all());
  ASSERT_EQ(r.report.status, standin::CallStatus::Returned);
  // p still holds the values that doubles() copied into the host array, so a byte comparison shows
  // any change made by the call.
  EXPECT_EQ(0, std::memcmp(mxGetPr(in.X.a), p.X.data(), p.X.size() * sizeof(double)));
  EXPECT_EQ(0, std::memcmp(mxGetPr(in.Y.a), p.Y.data(), p.Y.size() * sizeof(double)));
}

TEST(Plugin, EmptyProblemReturnsTheConvertedLowerBound) {
  struct Case {
    double given;
    double expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Fractions are cut towards zero: 7.9 gives 7 and -2.9 gives -2. NaN, the infinities and values
  // beyond 32 bits, such as 3e9, all give -2147483648. The two ends of the 32-bit range come
  // through unchanged.
  const Case cases[] = {{7.9, 7},           {-2.9, -2},          {-0.5, 0},
                        {std::nan(""), -2147483648.0}, {inf, -2147483648.0},
                        {-inf, -2147483648.0}, {3e9, -2147483648.0}, {-3e9, -2147483648.0},
                        {2147483647.0, 2147483647.0}, {-2147483648.0, -2147483648.0}};
  for (Case const& c : cases) {
    // The matrices have no columns but still three rows, so the check of the rows is met.
    const Array X = doubles(3, 0);
    const Array Y = doubles(3, 0);
    const Array eps = scalar(0.1);
    const Array bound = scalar(c.given);
    const Array repeat = scalar(1);
    const Result r = call({X.a, Y.a, eps.a, bound.a, repeat.a});
    ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << c.given;
    expectClean(r.report);
    EXPECT_TRUE(r.keptIsUint32Column);
    EXPECT_TRUE(r.kept.empty());
    // Without any pair R comes back as nine zeros, not as the identity.
    EXPECT_EQ(r.R, std::vector<double>(9, 0.0));
    EXPECT_EQ(r.lowerBound, c.expected) << "lowerBound given as " << c.given;
  }
}

// Runs one problem twice with the same values, first as double scalars and then as an int32 bound,
// a logical repeat and a wider eps array, and expects equal results.
TEST(Plugin, ScalarArgumentsOfOtherClassesAreReadAsElementZero) {
  const Problem p = typicalProblem();
  const Inputs reference = inputsOf(p, 5, 1);
  const Result expected = call(reference.all());
  ASSERT_EQ(expected.report.status, standin::CallStatus::Returned);

  Array bound(standinCreateArray(mxINT32_CLASS, 1, 1, mxREAL));
  *static_cast<std::int32_t*>(mxGetData(bound.a)) = 5;
  Array repeat(standinCreateArray(mxLOGICAL_CLASS, 1, 1, mxREAL));
  *static_cast<bool*>(mxGetData(repeat.a)) = true;
  // Both 99 and -1 lie outside 0 to pi, so reading a wrong element would end in an error rather
  // than pass unnoticed.
  Array epsWide = doubles(1, 3, {p.recipe.eps, 99.0, -1.0});  // a larger array: element 0
  const Result r = call({reference.X.a, reference.Y.a, epsWide.a, bound.a, repeat.a});
  ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << r.report.message;
  EXPECT_EQ(r.kept, expected.kept);
  EXPECT_EQ(r.R, expected.R);
  EXPECT_EQ(r.lowerBound, expected.lowerBound);

  // A single eps is used at its own value.
  Array epsSingle(standinCreateArray(mxSINGLE_CLASS, 1, 1, mxREAL));
  *static_cast<float*>(mxGetData(epsSingle.a)) = static_cast<float>(p.recipe.eps);
  // 0.02 as a float is about 0.01999999955, not the double 0.02. The reference therefore has to be
  // the float widened back to double, since another eps could give other results.
  const Array epsAsDouble = scalar(static_cast<double>(static_cast<float>(p.recipe.eps)));
  const Result s = call({reference.X.a, reference.Y.a, epsSingle.a, reference.lowerBound.a, reference.repeat.a});
  const Result d = call({reference.X.a, reference.Y.a, epsAsDouble.a, reference.lowerBound.a, reference.repeat.a});
  ASSERT_EQ(s.report.status, standin::CallStatus::Returned);
  EXPECT_EQ(s.kept, d.kept);
  EXPECT_EQ(s.lowerBound, d.lowerBound);
}

TEST(Plugin, RepeatIsTrueForEveryValueButZero) {
  // A problem where repeated passes remove more than one pass does.
  const Problem p = typicalProblem(5);
  const Inputs once = inputsOf(p, 0, 0);
  const Inputs again = inputsOf(p, 0, 1);
  const Result single = call(once.all());
  const Result repeated = call(again.all());
  // If one pass and repeated passes agreed here, the checks below would pass however repeat was
  // read.
  ASSERT_NE(single.kept, repeated.kept) << "the problem must tell the two apart";

  const double nan = std::nan("");
  // NaN compares unequal to zero, and 1e-300 would turn into zero if it were narrowed to float or
  // cut to an integer on the way.
  for (double value : {nan, -1.0, 1e-300}) {
    const Inputs in = inputsOf(p, 0, value);
    EXPECT_EQ(call(in.all()).kept, repeated.kept) << value;
  }
  // -0.0 has its sign bit set but equals zero, so it must count as false.
  const Inputs negativeZero = inputsOf(p, 0, -0.0);
  EXPECT_EQ(call(negativeZero.all()).kept, single.kept);
}

TEST(Plugin, WiderYUsesItsFirstColumns) {
  const Problem p = typicalProblem();
  const Inputs in = inputsOf(p, 0, 1);
  std::vector<double> wide = p.Y;
  // Adds 21 numbers, which are seven whole columns. As storage is column by column, they lie
  // behind the columns that match X, and reading any of them would disturb the result.
  for (int k = 0; k < 3 * 7; ++k) wide.push_back(0.25 * k);
  const Array Y = doubles(3, static_cast<std::size_t>(p.count()) + 7, wide);
  const Result expected = call(in.all());
  const Result r = call({in.X.a, Y.a, in.eps.a, in.lowerBound.a, in.repeat.a});
  ASSERT_EQ(r.report.status, standin::CallStatus::Returned);
  EXPECT_EQ(r.kept, expected.kept);
  EXPECT_EQ(r.R, expected.R);
}

TEST(Plugin, NothingRemovedKeepsColumnsInAscendingOrder) {
  Problem p = typicalProblem();
  // Set after makeProblem, so X and Y are those of the usual problem and only the angle handed to
  // cull changes.
  p.recipe.eps = problems::kPi;  // every pair counts at every angle
  const Inputs in = inputsOf(p, 0, 0);
  const Result r = call(in.all());
  ASSERT_EQ(r.report.status, standin::CallStatus::Returned);
  ASSERT_EQ(r.kept.size(), static_cast<std::size_t>(p.count()));
  for (std::size_t k = 0; k < r.kept.size(); ++k) EXPECT_EQ(r.kept[k], k + 1);
}

TEST(Plugin, EachWrongCallRaisesItsMessageAndLeavesNothing) {
  struct Case {
    const char* what;
    // These arrays are made when the table is built and all stay alive until their turn in the
    // loop, which destroys them. A new row must make its own arrays and not share one with another
    // row, or it would be destroyed twice.
    std::vector<mxArray*> inputs;
    Message message;
    const char* detail;  // the second line; null: not checked here
  };
  auto d = [](std::size_t m, std::size_t n) { return standinCreateArray(mxDOUBLE_CLASS, m, n, mxREAL); };
  auto of = [](mxClassID c, std::size_t m, std::size_t n) { return standinCreateArray(c, m, n, mxREAL); };
  auto one = [](double v) {
    mxArray* a = standinCreateArray(mxDOUBLE_CLASS, 1, 1, mxREAL);
    *mxGetPr(a) = v;
    return a;
  };
  // pi as a float is about 3.14159274, larger than pi as a double, so one row uses this to pass a
  // single that is just out of range.
  auto single = [](float v) {
    mxArray* a = standinCreateArray(mxSINGLE_CLASS, 1, 1, mxREAL);
    *static_cast<float*>(mxGetData(a)) = v;
    return a;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  using namespace messages;
  // Rows with two faults fix the order of the checks. An int32 X with two rows must report its
  // class, so class comes before rows; a Y of 4 rows and too few columns must report rows, so rows
  // come before columns. Reordering checks in the plug-in changes which message these rows get.
  // 2^31 columns is one more than the limit.
  std::vector<Case> cases = {
      {"four inputs", {d(3, 4), d(3, 4), one(0.1), one(0)}, kCullInputs, "Inputs given: 4."},
      {"six inputs", {d(3, 4), d(3, 4), one(0.1), one(0), one(0), one(0)}, kCullInputs, nullptr},
      {"no inputs", {}, kCullInputs, "Inputs given: 0."},
      {"empty eps", {d(3, 4), d(3, 4), d(0, 0), one(0), one(0)}, kCullScalars, "eps is a 0x0 double array."},
      {"char lowerBound", {d(3, 4), d(3, 4), one(0.1), of(mxCHAR_CLASS, 1, 1), one(0)}, kCullScalars,
       "lowerBound is a 1x1 char array."},
      {"cell repeat", {d(3, 4), d(3, 4), one(0.1), one(0), of(mxCELL_CLASS, 1, 1)}, kCullScalars,
       "repeat is a 1x1 cell array."},
      {"complex eps", {d(3, 4), d(3, 4), standinCreateArray(mxDOUBLE_CLASS, 1, 1, mxCOMPLEX), one(0), one(0)},
       kCullScalars, "eps is a complex 1x1 double array."},
      {"sparse repeat", {d(3, 4), d(3, 4), one(0.1), one(0), standinCreateSparse(1, 1, mxREAL)}, kCullScalars,
       "repeat is a sparse 1x1 double array."},
      // The scalar checks come before the checks of X and Y.
      {"empty eps and single X", {of(mxSINGLE_CLASS, 3, 4), d(3, 4), d(1, 0), one(0), one(0)}, kCullScalars, nullptr},
      {"negative eps", {d(3, 4), d(3, 4), one(-0.1), one(0), one(0)}, kEpsRange, "eps is -0.10000000000000001."},
      {"smallest negative eps", {d(3, 4), d(3, 4), one(-std::numeric_limits<double>::denorm_min()), one(0), one(0)}, kEpsRange, nullptr},
      {"eps one ulp above pi", {d(3, 4), d(3, 4), one(std::nextafter(problems::kPi, 4.0)), one(0), one(0)}, kEpsRange,
       "eps is 3.1415926535897936, above pi = 3.141592653589793."},
      {"eps NaN", {d(3, 4), d(3, 4), one(nan), one(0), one(0)}, kEpsRange, "eps is nan."},
      {"eps Inf", {d(3, 4), d(3, 4), one(inf), one(0), one(0)}, kEpsRange, "eps is inf."},
      {"eps in degrees", {d(3, 4), d(3, 4), one(5.0), one(0), one(0)}, kEpsRange,
       "eps is 5 (radians); 5 degrees is 5*pi/180."},
      {"single eps of pi, which rounds above it", {d(3, 4), d(3, 4), single(static_cast<float>(problems::kPi)), one(0), one(0)}, kEpsRange, nullptr},
      // eps is checked as soon as it is read: before lowerBound, repeat, X and Y.
      {"eps out of range and char lowerBound", {d(3, 4), d(3, 4), one(4.0), of(mxCHAR_CLASS, 1, 1), one(0)}, kEpsRange, nullptr},
      {"eps out of range and cell repeat", {d(3, 4), d(3, 4), one(-1.0), one(0), of(mxCELL_CLASS, 1, 1)}, kEpsRange, nullptr},
      {"eps out of range and single X", {of(mxSINGLE_CLASS, 3, 4), d(2, 4), one(nan), one(0), one(0)}, kEpsRange, nullptr},
      {"single X", {of(mxSINGLE_CLASS, 3, 4), d(3, 4), one(0.1), one(0), one(0)}, kDouble,
       "X is a 3x4 single array: pass double(X)."},
      {"int32 X with wrong rows", {of(mxINT32_CLASS, 2, 4), d(3, 4), one(0.1), one(0), one(0)}, kDouble, nullptr},
      {"logical X", {of(mxLOGICAL_CLASS, 3, 4), d(3, 4), one(0.1), one(0), one(0)}, kDouble, nullptr},
      {"uint8 Y", {d(3, 4), of(mxUINT8_CLASS, 3, 4), one(0.1), one(0), one(0)}, kDouble,
       "Y is a 3x4 uint8 array: pass double(Y)."},
      {"cell Y", {d(3, 4), of(mxCELL_CLASS, 1, 2), one(0.1), one(0), one(0)}, kDouble, "Y is a 1x2 cell array."},
      {"X with 2 rows", {d(2, 4), d(3, 4), one(0.1), one(0), one(0)}, kRows,
       "X is 2x4: each column must be one 3-D direction."},
      {"Y with 4 rows", {d(3, 4), d(4, 4), one(0.1), one(0), one(0)}, kRows, nullptr},
      {"Y with 4 rows and too few columns", {d(3, 4), d(4, 2), one(0.1), one(0), one(0)}, kRows, nullptr},
      {"X and Y of directions as rows", {d(5, 3), d(5, 3), one(0.1), one(0), one(0)}, kRows,
       "X and Y are 5x3 and 5x3: pass X' and Y'."},
      {"Y of directions as rows", {d(3, 5), d(5, 3), one(0.1), one(0), one(0)}, kRows, "Y is 5x3: pass Y'."},
      {"complex X", {standinCreateArray(mxDOUBLE_CLASS, 3, 4, mxCOMPLEX), d(3, 4), one(0.1), one(0), one(0)}, kRealFull,
       "X is a complex 3x4 double array."},
      {"sparse Y", {d(3, 4), standinCreateSparse(3, 4, mxREAL), one(0.1), one(0), one(0)}, kRealFull, nullptr},
      {"narrower Y", {d(3, 4), d(3, 3), one(0.1), one(0), one(0)}, kYColumns, "X has 4 columns and Y 3."},
      {"X of 2^31 columns", {standinCreateHollowArray(mxDOUBLE_CLASS, 3, std::size_t{1} << 31), d(3, 4), one(0.1), one(0), one(0)}, kTooMany,
       "X has 2147483648 columns."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = call(c.inputs);
    // A null detail leaves the second line unchecked; see the rows that give nullptr.
    expectRaised(r.report, c.message, c.detail);
    expectClean(r.report);
    for (mxArray* a : c.inputs) mxDestroyArray(a);
  }
  // Taken after the loop has destroyed the table's arrays, so anything still alive was left over
  // by something else.
  EXPECT_EQ(standinLiveArrays(), 0u);
}

// The ends of the range are inlier angles like any other.
TEST(Plugin, EpsFromZeroToPiInclusiveIsAccepted) {
  const Problem p = typicalProblem();
  // -0.0 is not less than zero and passes, while the negative of denorm_min is refused in the
  // table above; the lower end of the range is thus tested on both sides of zero.
  for (double eps : {0.0, -0.0, std::numeric_limits<double>::denorm_min(), problems::kPi}) {
    const Inputs in = inputsOf(p, 0, 1);
    // Replaces the eps made by inputsOf; the other four arguments are used as they are.
    const Array e = scalar(eps);
    const Result r = call({in.X.a, in.Y.a, e.a, in.lowerBound.a, in.repeat.a});
    EXPECT_EQ(r.report.status, standin::CallStatus::Returned) << eps << ": " << r.report.message;
    expectClean(r.report);
  }
}

TEST(Plugin, AnyOutputCountButThreeIsRefusedWhateverTheInputs) {
  const Problem p = typicalProblem();
  const Inputs good = inputsOf(p, 0, 1);
  for (int nlhs : {0, 1, 2, 4}) {
    // The empty list also has a wrong number of inputs, yet the message about outputs is expected,
    // so the output count has to be checked first.
    for (std::vector<mxArray*> const& inputs : {good.all(), std::vector<mxArray*>{}}) {
      SCOPED_TRACE(nlhs);
      const Result r = call(inputs, nlhs);
      // The temporary string lives until the end of this statement, so the pointer is valid
      // throughout the check.
      expectRaised(r.report, messages::kCullOutputs, ("Outputs requested: " + std::to_string(nlhs) + ".").c_str());
      expectClean(r.report);
    }
  }
}

// Every host allocation of a call, failed in turn: the call ends with
// "Out of memory.", everything it took is released, the inputs are intact.
TEST(Plugin, HostAllocationFailureAnywhereEndsTheCallCleanly) {
  const Problem p = typicalProblem();
  const Inputs in = inputsOf(p, 0, 1);
  // An undisturbed call is measured first, and its number of allocations sets how far the loop
  // below must go. This relies on the call making the same allocations each time it gets these
  // inputs.
  const unsigned long long before = standinAllocationCount();
  const Result ok = call(in.all());
  ASSERT_EQ(ok.report.status, standin::CallStatus::Returned);
  const auto hostAllocations = static_cast<long>(standinAllocationCount() - before);
  ASSERT_GE(hostAllocations, 6);  // R, ids, two unit copies, dist per pass, two outputs

  for (long k = 1; k <= hostAllocations; ++k) {
    // Arms the failure of the k-th host allocation. It is switched off right after the call, so
    // that it cannot hit a later one.
    standinFailAllocation(k);
    const Result r = call(in.all());
    standinFailAllocation(0);
    SCOPED_TRACE("host allocation " + std::to_string(k));
    // The empty detail demands that there is no second line; a null would leave it unchecked.
    expectRaised(r.report, messages::kOutOfMemory, "");
    // Blocks and arrays are checked one by one instead of through expectClean, which would also
    // demand that no output was discarded.
    EXPECT_EQ(r.report.leakedBlocks, 0u) << "host allocation " << k;
    EXPECT_EQ(r.report.leakedArrays, 0u) << "host allocation " << k;
  }
  // Checked once after the loop, which is enough: a write by any of the failed calls would still
  // be visible.
  EXPECT_EQ(0, std::memcmp(mxGetPr(in.X.a), p.X.data(), p.X.size() * sizeof(double)));
  EXPECT_EQ(0, std::memcmp(mxGetPr(in.Y.a), p.Y.data(), p.Y.size() * sizeof(double)));
}

// A Windows DLL keeps its own operator new, which this program cannot replace.
#if !defined(_WIN32)
TEST(Plugin, HeapFailureInTheEngineEndsTheCallCleanly) {
  const Problem p = typicalProblem();
  const Inputs in = inputsOf(p, 0, 1);
  // The engine's label buffer comes from the C++ heap: four interval ends of
  // 16 bytes per correspondence, a size nothing else here asks for.
  failHeapRequest = 4 * sizeof(double[2]) * static_cast<std::size_t>(p.count());
  const Result r = call(in.all());
  // operator new sets this to zero when it refuses the request. For 150 pairs the size is 4 * 16 *
  // 150 = 9600 bytes. If the engine's buffer changes size, nothing fails and this line reports it;
  // the formula above must then follow.
  ASSERT_EQ(failHeapRequest, 0u) << "the label buffer was not requested";
  expectRaised(r.report, messages::kOutOfMemory, "");
  EXPECT_EQ(r.report.leakedBlocks, 0u);
  EXPECT_EQ(r.report.leakedArrays, 0u);
  EXPECT_EQ(0, std::memcmp(mxGetPr(in.X.a), p.X.data(), p.X.size() * sizeof(double)));
}
#endif

// Large enough that every thread gets shares of its own.
Problem threadedProblem() {
  Recipe recipe;
  recipe.count = 2000;
  recipe.inlierFraction = 0.1;
  recipe.eps = 0.02;
  recipe.maxNoise = 0.018;
  recipe.duplicates = 20;
  recipe.antipodes = 10;
  return makeProblem(recipe, 31);
}

// Every accepted value gives the results of the calling thread alone, bit
// for bit, in one pass and in repeated passes. (0, one thread per core, is
// left out: tests use at most 8 threads.)
TEST(PluginThreads, EveryAcceptedThreadCountGivesTheSameBits) {
  const Problem p = threadedProblem();
  for (double repeat : {0.0, 1.0}) {
    const Inputs in = inputsOf(p, 0, repeat);
    // Unset to begin with, so the reference run uses the calling thread alone even if the variable
    // was set outside the test.
    Variable threads("CULL_NUM_THREADS", nullptr);
    const Result alone = call(in.all());
    ASSERT_EQ(alone.report.status, standin::CallStatus::Returned);
    // Guards the problem itself: with few inliers, agreement between thread counts would show
    // little.
    ASSERT_GT(alone.lowerBound, 100.0);
    // The leading zeros must be read as decimal; 0008 is not a valid octal number.
    std::vector<const char*> values = {"1", "2", "4", "8", "0008"};
#if !defined(_WIN32)
    // Left out on Windows, where setting an empty value removes the variable and would repeat the
    // reference run.
    values.push_back("");
#endif
    for (const char* value : values) {
      // The same object is set again for each value, and the variable is unset once, when the
      // object goes out of scope.
      threads.set(value);
      const Result r = call(in.all());
      SCOPED_TRACE(std::string("CULL_NUM_THREADS=") + value + ", repeat " + std::to_string(repeat));
      ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << r.report.message;
      expectClean(r.report);
      EXPECT_EQ(r.kept, alone.kept);
      EXPECT_EQ(r.lowerBound, alone.lowerBound);
      for (int j = 0; j < 9; ++j) EXPECT_TRUE(sameBits(r.R[j], alone.R[j])) << "R[" << j << "]";
    }
  }
}

// Any other value of either variable is refused with a message naming the
// variable and its value, after the checks of the arguments and before
// anything is allocated.
TEST(PluginThreads, OtherValuesOfTheVariablesAreRefused) {
  const Problem p = typicalProblem();
  const Inputs in = inputsOf(p, 0, 1);
  // The refused thread counts include signs, blanks on either side, a fraction and a hex form,
  // which a lenient number parser would accept at least in part. 2147483648 is one above the
  // largest 32-bit signed integer, and the twenty nines exceed 64 bits.
  const struct {
    const char* variable;
    std::vector<const char*> values;
    Message message;
  } cases[] = {
      {"CULL_NUM_THREADS",
       {"abc", "-1", "+2", "1.5", " 2", "2 ", "0x4", "2147483648", "99999999999999999999"},
       messages::kThreadsVariable},
      {"CULL_PROGRESS", {"2", "yes", "-1", " 1", "true", "01x"}, messages::kProgressVariable},
  };
  for (const auto& c : cases) {
    for (const char* value : c.values) {
      Variable variable(c.variable, value);
      // The count is taken after the inputs exist, so the difference covers the call alone. Zero
      // shows that the variable is refused before the plug-in allocates from the host.
      const unsigned long long before = standinAllocationCount();
      const Result r = call(in.all());
      const unsigned long long allocations = standinAllocationCount() - before;
      SCOPED_TRACE(std::string(c.variable) + "=" + value);
      expectRaised(r.report, c.message, (std::string(c.variable) + " is '" + value + "'.").c_str());
      EXPECT_EQ(allocations, 0u);
      expectClean(r.report);
    }
    // A wrong call is reported as such first.
    Variable variable(c.variable, "abc");
    // Both faults are present at once: Y is narrower than X and the variable holds abc. The
    // message about the columns must win.
    const Inputs narrow{doubles(3, 4), doubles(3, 3), scalar(0.1), scalar(0), scalar(0)};
    expectRaised(call(narrow.all()).report, messages::kYColumns);
  }
}

// A problem whose repeated passes take some 0.1 to 0.5 s on one thread:
// several polls of the host's interrupt, about one in 50 ms.
Problem longProblem() {
  Recipe recipe;
  recipe.count = 3000;
  recipe.inlierFraction = 0.02;
  recipe.eps = 0.05;
  recipe.maxNoise = 0.045;
  return makeProblem(recipe, 41);
}

// An interrupt pending at the first poll, or at a later one, ends the call
// at that poll with cull:interrupted: nothing left behind, the host's
// arrays untouched, on one thread and on several. One never reached
// changes nothing.
TEST(PluginInterrupt, StopsTheCallAtThePollWhereItIsPending) {
  const Problem p = longProblem();
  const Inputs in = inputsOf(p, 0, 1);
  // The undisturbed result, used at the end to show that an interrupt which is never reached has
  // no effect.
  const Result plain = call(in.all());
  ASSERT_EQ(plain.report.status, standin::CallStatus::Returned);
  for (const char* threads : {"1", "4"}) {
    Variable variable("CULL_NUM_THREADS", threads);
    // With 3, two polls have to pass without effect and the third ends the call. The problem must
    // run long enough to reach a third poll, so making it smaller or the engine faster can break
    // this case.
    for (long at : {1, 3}) {
      SCOPED_TRACE(std::string("threads ") + threads + ", pending from poll " + std::to_string(at));
      const unsigned long long before = standinInterruptPolls();
      standinInterruptAtPoll(at);
      const Result r = call(in.all());
      // Switched off before the checks, so that the next call does not stop as well.
      standinInterruptAtPoll(0);
      expectRaised(r.report, messages::kInterrupted, "");
      expectClean(r.report);
      // Equality shows two things: the call did not end before the chosen poll, and it did not
      // poll again once it had seen the interrupt, with one thread or with four.
      EXPECT_EQ(standinInterruptPolls() - before, static_cast<unsigned long long>(at));
      EXPECT_EQ(0, std::memcmp(mxGetPr(in.X.a), p.X.data(), p.X.size() * sizeof(double)));
      EXPECT_EQ(0, std::memcmp(mxGetPr(in.Y.a), p.Y.data(), p.Y.size() * sizeof(double)));
    }
  }
  // A poll number far beyond what this call reaches, so the interrupt is armed but never pending.
  standinInterruptAtPoll(1000000000);
  const Result r = call(in.all());
  standinInterruptAtPoll(0);
  ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << r.report.message;
  EXPECT_EQ(r.kept, plain.kept);
  EXPECT_EQ(r.R, plain.R);
}

// CULL_PROGRESS=1: one line on stderr, rewritten in place (each update
// starts with a carriage return) and ended by a line end, with the same
// results as without it.
TEST(PluginProgress, ReportsOnStderrAndChangesNothing) {
  const Problem p = longProblem();
  const Inputs in = inputsOf(p, 0, 1);
  const Result quiet = call(in.all());
  std::string shown;
  Result r;
  {
    // The inner block limits the variable to this one call, so it is unset again before the
    // checks.
    Variable progress("CULL_PROGRESS", "1");
    // Everything written to stderr until the matching Get call is collected, so the capture
    // encloses nothing but the plug-in call.
    testing::internal::CaptureStderr();
    r = call(in.all());
    shown = testing::internal::GetCapturedStderr();
  }
  ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << r.report.message;
  EXPECT_EQ(r.kept, quiet.kept);
  EXPECT_EQ(r.R, quiet.R);
  EXPECT_EQ(r.lowerBound, quiet.lowerBound);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), '\r');
  EXPECT_EQ(shown.back(), '\n');
  // The first line end is also the last character, so all updates shared one line.
  EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;
  // The first report comes before any candidate is handled, which makes its text predictable; 3000
  // is the count in longProblem.
  EXPECT_NE(shown.find("cull: pass 1, candidate 0 of 3000, 3000 left, bound 0"), std::string::npos) << shown;

  // 0 or unset: nothing at all.
  const Inputs small = inputsOf(typicalProblem(), 0, 1);
  // The cast gives both list elements the type const char*; a bare nullptr would leave the type of
  // the list undeduced.
  for (const char* off : {"0", static_cast<const char*>(nullptr)}) {
    Variable progress("CULL_PROGRESS", off);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(small.all()).report.status, standin::CallStatus::Returned);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

#ifdef CULL_OCTAVE_RESULTS
// The Octave build, run by Octave on the same problems, wrote its results;
// the stand-in build must agree with them bit for bit.
TEST(Plugin, AgreesBitForBitWithTheOctaveBuild) {
  // The file is a plain run of doubles without a header. Each record holds n, eps, bound, repeat,
  // X, Y, the number kept, the kept columns, R and the lower bound, and the reads below must keep
  // this order.
  std::ifstream file(CULL_OCTAVE_RESULTS, std::ios::binary);
  ASSERT_TRUE(file) << "no results from Octave at " << CULL_OCTAVE_RESULTS;
  auto next = [&file]() {
    double v = 0.0;
    // Copies eight raw bytes, so the file must use this machine's byte order. A short read is not
    // noticed here but sets the stream's failed state, which is checked once per record.
    file.read(reinterpret_cast<char*>(&v), sizeof v);
    return v;
  };
  int problemsCompared = 0;
  // Looks ahead without consuming anything, so the loop ends cleanly between two records.
  while (file.peek() != std::char_traits<char>::eof()) {
    const auto n = static_cast<std::size_t>(next());
    const double eps = next();
    const double bound = next();
    const double repeat = next();
    std::vector<double> X(3 * n), Y(3 * n);
    for (double& v : X) v = next();
    for (double& v : Y) v = next();
    // Counts and column numbers are stored as doubles as well; every 32-bit integer fits in a
    // double exactly, so the casts lose nothing.
    std::vector<std::uint32_t> kept(static_cast<std::size_t>(next()));
    for (std::uint32_t& k : kept) k = static_cast<std::uint32_t>(next());
    std::vector<double> R(9);
    for (double& v : R) v = next();
    const double lowerBound = next();
    // Comes before the plug-in is called, so values from an incomplete record are not compared.
    ASSERT_TRUE(file) << "truncated results file";

    const Array xa = doubles(3, n, X), ya = doubles(3, n, Y);
    const Array e = scalar(eps), b = scalar(bound), rep = scalar(repeat);
    // One stored result serves all four thread counts, since the number of threads must not change
    // a bit.
    for (const char* threads : {"1", "2", "4", "8"}) {
      Variable variable("CULL_NUM_THREADS", threads);
      const Result r = call({xa.a, ya.a, e.a, b.a, rep.a});
      SCOPED_TRACE(std::string("problem ") + std::to_string(problemsCompared) + ", threads " + threads);
      ASSERT_EQ(r.report.status, standin::CallStatus::Returned);
      EXPECT_EQ(r.kept, kept);
      for (int j = 0; j < 9; ++j) EXPECT_TRUE(sameBits(r.R[j], R[j])) << "R[" << j << "]";
      EXPECT_EQ(r.lowerBound, lowerBound);
    }
    ++problemsCompared;
  }
  // An empty file would skip the loop and pass without having compared anything.
  EXPECT_GT(problemsCompared, 0);
}
#endif

}  // namespace
