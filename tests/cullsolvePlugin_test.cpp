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
using pluginCalls::chars;
using pluginCalls::doubles;
using pluginCalls::expectClean;
using pluginCalls::expectRaised;
using pluginCalls::Message;
using pluginCalls::Variable;
namespace messages = pluginCalls;

// The fifth output.
struct Info {
  std::vector<std::string> fields;  // in order
  std::string status, road;
  double nodes = -1.0, survivors = -1.0, seconds = -1.0;
};

struct Result {
  standin::CallReport report;
  std::size_t filled = 0;  // outputs the call filled
  Mat3 R{};
  std::vector<std::uint32_t> inliers;
  double count = -1.0;
  double upperBound = -1.0;
  Info info;
  bool shapesRight = true;  // of every output it filled
};

// A char row's text; "?" for anything else.
std::string textOf(mxArray const* a) {
  char buffer[64];
  if (a == nullptr || !mxIsChar(a) || mxGetM(a) != 1 || mxGetString(a, buffer, sizeof buffer) != 0)
    return "?";
  return buffer;
}

// A double scalar's value; NaN for anything else.
double numberOf(mxArray const* a) {
  return a != nullptr && mxIsDouble(a) && mxGetNumberOfElements(a) == 1 ? mxGetScalar(a) : std::nan("");
}

// Calls cullsolve with nlhs outputs and unpacks what came back.
Result call(std::vector<mxArray*> const& inputs, int nlhs = 5) {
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
    } else if (k < 4) {
      r.shapesRight &= isDoubleScalar(o);
      (k == 2 ? r.count : r.upperBound) = mxGetScalar(o);
    } else {
      r.shapesRight &= mxIsStruct(o) && mxGetNumberOfElements(o) == 1;
      for (int f = 0; f < mxGetNumberOfFields(o); ++f) r.info.fields.push_back(mxGetFieldNameByNumber(o, f));
      r.info.status = textOf(mxGetField(o, 0, "status"));
      r.info.road = textOf(mxGetField(o, 0, "road"));
      r.info.nodes = numberOf(mxGetField(o, 0, "nodes"));
      r.info.survivors = numberOf(mxGetField(o, 0, "survivors"));
      r.info.seconds = numberOf(mxGetField(o, 0, "seconds"));
    }
    mxDestroyArray(o);
  }
  return r;
}

struct Inputs {
  Array X, Y, eps;
  std::vector<mxArray*> all() const { return {X.a, Y.a, eps.a}; }
  // The three, then Name, Value pairs, which the caller owns.
  std::vector<mxArray*> with(std::vector<mxArray*> const& pairs) const {
    std::vector<mxArray*> in = all();
    in.insert(in.end(), pairs.begin(), pairs.end());
    return in;
  }
};

mxArray* one(double v) { return mxCreateDoubleScalar(v); }

// Arrays made for one call, destroyed with it.
struct Made {
  std::vector<mxArray*> arrays;
  ~Made() {
    for (mxArray* a : arrays) mxDestroyArray(a);
  }
  mxArray* operator()(mxArray* a) {
    arrays.push_back(a);
    return a;
  }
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
    EXPECT_EQ(r.filled, 5u) << what;
    EXPECT_TRUE(r.shapesRight) << what;
    EXPECT_EQ(r.info.fields, (std::vector<std::string>{"status", "nodes", "road", "survivors", "seconds"}))
        << what;
    EXPECT_EQ(r.info.status, "certified") << what;
    EXPECT_TRUE(r.info.road == "search" || r.info.road == "prune") << what << ": " << r.info.road;
    EXPECT_GT(r.info.nodes, 0.0) << what;
    EXPECT_LE(r.info.survivors, static_cast<double>(c.count)) << what;
    EXPECT_GE(r.info.seconds, 0.0) << what;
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
  for (int nlhs : {0, 1, 2, 3, 4}) {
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
    if (nlhs >= 4) {
      EXPECT_EQ(r.upperBound, full.upperBound);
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

// The threads, from CULL_NUM_THREADS or the name Threads, which wins over
// it: the same answer for every accepted count. A name's value wins over a
// variable's, even one that would be refused.
TEST(CullSolvePlugin, ThreadsGiveTheSameAnswerWhereverTheyAreAsked) {
  const Problem p = plantedProblem(2000, 0.05, 1.0, 17);
  const Inputs in = inputsOf(p);
  const Result alone = call(in.all());
  ASSERT_EQ(alone.report.status, standin::CallStatus::Returned) << alone.report.message;
  Made made;
  mxArray* name = made(chars("Threads"));
  const struct {
    const char* variable;   // CULL_NUM_THREADS; null: unset
    double named;           // Threads; negative: not named
  } cases[] = {{"1", -1}, {"2", -1}, {"8", -1}, {nullptr, 2}, {nullptr, 8}, {"abc", 4}, {"3", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("CULL_NUM_THREADS=") + (c.variable ? c.variable : "(unset)") +
                 ", Threads " + std::to_string(c.named));
    Variable variable("CULL_NUM_THREADS", c.variable);
    const Result r = call(c.named < 0 ? in.all() : in.with({name, made(one(c.named))}));
    ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << r.report.message;
    expectClean(r.report);
    EXPECT_EQ(0, std::memcmp(r.R.data(), alone.R.data(), sizeof r.R));
    EXPECT_EQ(r.inliers, alone.inliers);
    EXPECT_EQ(r.upperBound, alone.upperBound);
    EXPECT_EQ(r.info.nodes, alone.info.nodes);
  }
  Variable variable("CULL_NUM_THREADS", "-1");
  expectRaised(call(in.all()).report, messages::kThreadsVariable, "CULL_NUM_THREADS is '-1'.");
  const Inputs narrow{doubles(3, 4), doubles(3, 3), doubles(1, 1, {0.1})};
  expectRaised(call(narrow.all()).report, messages::kYColumns);
}

// The roads and the limits as the names set them, in any case; a later
// pair overrides an earlier one.
TEST(CullSolvePlugin, NamesSetTheRoadAndTheLimits) {
  const Problem p = plantedProblem(600, 0.9, 2.0, 23);
  const Inputs in = inputsOf(p);
  const Result plain = call(in.all());
  ASSERT_EQ(plain.report.status, standin::CallStatus::Returned) << plain.report.message;
  Made m;
  const struct {
    const char* what;
    std::vector<mxArray*> pairs;
    const char* status;  // null: any
    const char* road;    // null: any
    bool samePlain;      // R, inliers and upper bound are the three-argument call's
  } cases[] = {
      {"road search", {m(chars("Road")), m(chars("search"))}, "certified", "search", false},
      {"road prune", {m(chars("road")), m(chars("PRUNE"))}, "certified", "prune", false},
      {"road auto", {m(chars("ROAD")), m(chars("Auto"))}, "certified", nullptr, true},
      {"the last road wins", {m(chars("Road")), m(chars("prune")), m(chars("Road")), m(chars("search"))},
       "certified", "search", false},
      {"no limits", {m(chars("maxNodes")), m(one(INFINITY)), m(chars("MAXMEMORY")), m(one(INFINITY)),
                     m(chars("TimeLimit")), m(one(INFINITY))}, "certified", nullptr, true},
      {"a node limit of 2", {m(chars("Road")), m(chars("search")), m(chars("MaxNodes")), m(one(2))},
       "node limit", "search", false},
      {"no time", {m(chars("Road")), m(chars("search")), m(chars("TimeLimit")), m(one(0))}, "time limit",
       "search", false},
      {"no memory", {m(chars("MaxMemory")), m(one(0))}, nullptr, nullptr, false},
      {"progress off", {m(chars("Progress")), m(standinCreateArray(mxLOGICAL_CLASS, 1, 1, mxREAL))},
       "certified", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = call(in.with(c.pairs));
    ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << r.report.message;
    expectClean(r.report);
    if (c.status != nullptr) {
      EXPECT_EQ(r.info.status, c.status);
    }
    if (c.road != nullptr) {
      EXPECT_EQ(r.info.road, c.road);
    }
    EXPECT_GE(r.upperBound, r.count);
    EXPECT_EQ(r.inliers, inliersOf(r.R, p));
    if (r.info.road == "search") {
      EXPECT_EQ(r.info.survivors, static_cast<double>(p.count()));
    }
    if (r.info.status == "certified") {
      EXPECT_EQ(r.count, plain.count);
    }
    if (c.samePlain) {
      EXPECT_EQ(r.R, plain.R);
      EXPECT_EQ(r.inliers, plain.inliers);
      EXPECT_EQ(r.upperBound, plain.upperBound);
    }
  }
}

// Progress, named, wins over CULL_PROGRESS, even one that would be refused;
// either gives a line on stderr, ended by a line end, and the same answer.
TEST(CullSolvePlugin, ProgressShowsTheSearchWhereverItIsAsked) {
  const Problem p = plantedProblem(600, 0.9, 2.0, 23);
  const Inputs in = inputsOf(p);
  const Result quiet = call(in.all());
  Made m;
  mxArray* name = m(chars("Progress"));
  mxArray* on = m(one(1.0));
  mxArray* off = m(one(0.0));
  const struct {
    const char* variable;
    std::vector<mxArray*> pairs;
    bool shown;
  } cases[] = {{"1", {}, true}, {nullptr, {name, on}, true}, {"yes", {name, on}, true}, {"1", {name, off}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("CULL_PROGRESS=") + (c.variable ? c.variable : "(unset)") + ", " +
                 std::to_string(c.pairs.size()) + " options");
    Variable variable("CULL_PROGRESS", c.variable);
    testing::internal::CaptureStderr();
    const Result r = call(in.with(c.pairs));
    const std::string shown = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.report.status, standin::CallStatus::Returned) << r.report.message;
    EXPECT_EQ(r.R, quiet.R);
    EXPECT_EQ(r.inliers, quiet.inliers);
    if (!c.shown) {
      EXPECT_EQ(shown, "");
      continue;
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), '\r');
    EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;
    EXPECT_NE(shown.find("cull: "), std::string::npos) << shown;
  }
}

// A host interrupt pending at the first poll, or a later one, ends the call
// at that poll with cull:interrupted and nothing left behind, on either
// road and on several threads. The problem takes seconds on the road
// search and far longer on the road prune: its calls last until the third
// poll, some 0.1 s, on any machine.
TEST(CullSolvePlugin, InterruptStopsTheCallAtThePollWhereItIsPending) {
  const Problem p = plantedProblem(50000, 0.01, 10.0, 41);
  const Inputs in = inputsOf(p);
  Made m;
  for (const char* road : {"search", "prune"}) {
    for (const char* threads : {"1", "4"}) {
      Variable variable("CULL_NUM_THREADS", threads);
      for (long at : {1, 3}) {
        SCOPED_TRACE(std::string("road ") + road + ", threads " + threads + ", pending from poll " +
                     std::to_string(at));
        const unsigned long long before = standinInterruptPolls();
        standinInterruptAtPoll(at);
        const Result r = call(in.with({m(chars("Road")), m(chars(road))}));
        standinInterruptAtPoll(0);
        expectRaised(r.report, messages::kInterrupted, "");
        expectClean(r.report);
        EXPECT_EQ(standinInterruptPolls() - before, static_cast<unsigned long long>(at));
      }
    }
  }
  EXPECT_EQ(0, std::memcmp(mxGetPr(in.X.a), p.X.data(), p.X.size() * sizeof(double)));
  EXPECT_EQ(0, std::memcmp(mxGetPr(in.Y.a), p.Y.data(), p.Y.size() * sizeof(double)));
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

TEST(CullSolvePlugin, EachWrongCallRaisesItsMessageAndLeavesNothing) {
  struct Case {
    const char* what;
    std::vector<mxArray*> inputs;
    Message message;
    const char* detail;  // the second line; null: not checked here
    int nlhs;
  };
  auto d = [](std::size_t m, std::size_t n) { return standinCreateArray(mxDOUBLE_CLASS, m, n, mxREAL); };
  auto of = [](mxClassID c, std::size_t m, std::size_t n) { return standinCreateArray(c, m, n, mxREAL); };
  auto x = [&d] { return d(3, 4); };
  using namespace messages;
  std::vector<Case> cases = {
      {"six outputs", {x(), x(), one(0.1)}, kSolveOutputs, "Outputs requested: 6.", 6},
      {"six outputs, no inputs", {}, kSolveOutputs, nullptr, 6},
      {"two inputs", {x(), x()}, kThreeInputs,
       "Inputs given: 2; cullsolve takes X, Y and eps, then Name, Value pairs.", 4},
      {"no inputs", {}, kThreeInputs, nullptr, 1},
      {"a name without its value", {x(), x(), one(0.1), chars("Road")}, kOptionPairs,
       "The last name, 'Road', has no value.", 4},
      {"a value without its name", {x(), x(), one(0.1), chars("Road"), chars("search"), one(3)}, kOptionPairs,
       "Argument 6 has no value.", 4},
      // The count of the pairs is checked with the other counts, before eps.
      {"eps of 4 and a name without its value", {x(), x(), one(4.0), chars("Road")}, kOptionPairs, nullptr, 4},
      {"empty eps", {x(), x(), d(0, 0)}, kSolveScalar, "eps is a 0x0 double array.", 4},
      {"char eps", {x(), x(), of(mxCHAR_CLASS, 1, 1)}, kSolveScalar, nullptr, 4},
      {"cell eps", {x(), x(), of(mxCELL_CLASS, 1, 1)}, kSolveScalar, nullptr, 4},
      {"complex eps", {x(), x(), standinCreateArray(mxDOUBLE_CLASS, 1, 1, mxCOMPLEX)}, kSolveScalar, nullptr, 4},
      {"sparse eps", {x(), x(), standinCreateSparse(1, 1, mxREAL)}, kSolveScalar, nullptr, 4},
      {"negative eps", {x(), x(), one(-1e-300)}, kEpsRange, "eps is -1e-300.", 4},
      {"eps above pi", {x(), x(), one(3.1415926535897936)}, kEpsRange, nullptr, 4},
      {"NaN eps", {x(), x(), one(std::nan(""))}, kEpsRange, nullptr, 4},
      // The eps checks come before the checks of X and Y.
      {"empty eps and single X", {of(mxSINGLE_CLASS, 3, 4), x(), d(1, 0)}, kSolveScalar, nullptr, 4},
      {"eps of 4 and X with 2 rows", {d(2, 4), x(), one(4.0)}, kEpsRange, nullptr, 4},
      {"single X", {of(mxSINGLE_CLASS, 3, 4), x(), one(0.1)}, kDouble, "X is a 3x4 single array: pass double(X).", 4},
      {"int32 X with wrong rows", {of(mxINT32_CLASS, 2, 4), x(), one(0.1)}, kDouble, nullptr, 4},
      {"uint8 Y", {x(), of(mxUINT8_CLASS, 3, 4), one(0.1)}, kDouble, nullptr, 4},
      {"X with 2 rows", {d(2, 4), x(), one(0.1)}, kRows, nullptr, 4},
      {"directions as rows", {d(7, 3), d(7, 3), one(0.1)}, kRows, "X and Y are 7x3 and 7x3: pass X' and Y'.", 4},
      {"Y with 4 rows and too few columns", {x(), d(4, 2), one(0.1)}, kRows, nullptr, 4},
      {"complex X", {standinCreateArray(mxDOUBLE_CLASS, 3, 4, mxCOMPLEX), x(), one(0.1)}, kRealFull, nullptr, 4},
      {"sparse Y", {x(), standinCreateSparse(3, 4, mxREAL), one(0.1)}, kRealFull, nullptr, 4},
      {"narrower Y", {x(), d(3, 3), one(0.1)}, kYColumns, nullptr, 4},
      {"X of 2^31 columns", {standinCreateHollowArray(mxDOUBLE_CLASS, 3, std::size_t{1} << 31), x(), one(0.1)}, kTooMany, nullptr, 4},
      // The options come after X and Y.
      {"narrower Y and an unknown name", {x(), d(3, 3), one(0.1), chars("Speed"), one(1)}, kYColumns, nullptr, 4},
      {"a number for a name", {x(), x(), one(0.1), one(5), one(5)}, kOptionName, "Argument 4 is a 1x1 double array.", 4},
      {"a cell for a name", {x(), x(), one(0.1), chars("Road"), chars("auto"), of(mxCELL_CLASS, 1, 1), one(1)},
       kOptionName, "Argument 6 is a 1x1 cell array.", 4},
      {"a char matrix for a name", {x(), x(), one(0.1), of(mxCHAR_CLASS, 2, 4), one(1)}, kOptionName, nullptr, 4},
      {"an unknown name", {x(), x(), one(0.1), chars("MaxNode"), one(1)}, kUnknownOption,
       "'MaxNode' is none of MaxNodes, MaxMemory, TimeLimit, Road, Threads and Progress.", 4},
      {"a name too long to be one", {x(), x(), one(0.1), chars("MaxNodesMaxNodesMaxNodesMaxNodes"), one(1)},
       kUnknownOption, "Argument 4 is none of MaxNodes, MaxMemory, TimeLimit, Road, Threads and Progress.", 4},
      {"an empty name", {x(), x(), one(0.1), chars(""), one(1)}, kUnknownOption, nullptr, 4},
      {"negative MaxNodes", {x(), x(), one(0.1), chars("MaxNodes"), one(-1)}, kMaxNodes, "MaxNodes is -1.", 4},
      {"fractional MaxNodes", {x(), x(), one(0.1), chars("maxnodes"), one(1.5)}, kMaxNodes, "MaxNodes is 1.5.", 4},
      {"NaN MaxNodes", {x(), x(), one(0.1), chars("MaxNodes"), one(std::nan(""))}, kMaxNodes, nullptr, 4},
      {"MaxNodes of 2^63", {x(), x(), one(0.1), chars("MaxNodes"), one(9223372036854775808.0)}, kMaxNodes, nullptr, 4},
      {"two MaxNodes", {x(), x(), one(0.1), chars("MaxNodes"), d(1, 2)}, kMaxNodes, "MaxNodes is a 1x2 double array.", 4},
      {"MaxNodes as text", {x(), x(), one(0.1), chars("MaxNodes"), chars("many")}, kMaxNodes, "MaxNodes is 'many'.", 4},
      {"negative MaxMemory", {x(), x(), one(0.1), chars("MaxMemory"), one(-INFINITY)}, kMaxMemory, "MaxMemory is -inf.", 4},
      {"negative TimeLimit", {x(), x(), one(0.1), chars("TimeLimit"), one(-0.5)}, kTimeLimit, "TimeLimit is -0.5.", 4},
      {"NaN TimeLimit", {x(), x(), one(0.1), chars("TimeLimit"), one(std::nan(""))}, kTimeLimit, nullptr, 4},
      {"complex TimeLimit", {x(), x(), one(0.1), chars("TimeLimit"), standinCreateArray(mxDOUBLE_CLASS, 1, 1, mxCOMPLEX)},
       kTimeLimit, "TimeLimit is a complex 1x1 double array.", 4},
      {"an unknown road", {x(), x(), one(0.1), chars("Road"), chars("fast")}, kRoad, "Road is 'fast'.", 4},
      {"a number for a road", {x(), x(), one(0.1), chars("Road"), one(1)}, kRoad, "Road is 1.", 4},
      {"an empty road", {x(), x(), one(0.1), chars("Road"), chars("")}, kRoad, "Road is ''.", 4},
      {"65 threads", {x(), x(), one(0.1), chars("Threads"), one(65)}, kThreadsOption, "Threads is 65.", 4},
      {"negative threads", {x(), x(), one(0.1), chars("Threads"), one(-1)}, kThreadsOption, nullptr, 4},
      {"fractional threads", {x(), x(), one(0.1), chars("Threads"), one(2.5)}, kThreadsOption, nullptr, 4},
      {"progress of 2", {x(), x(), one(0.1), chars("Progress"), one(2)}, kProgressOption, "Progress is 2.", 4},
      {"progress as text", {x(), x(), one(0.1), chars("Progress"), chars("on")}, kProgressOption, nullptr, 4},
      // Each pair in turn: the first wrong one is reported.
      {"a wrong road after a wrong limit", {x(), x(), one(0.1), chars("MaxNodes"), one(-1), chars("Road"), one(1)},
       kMaxNodes, nullptr, 4},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned long long before = standinAllocationCount();
    const Result r = call(c.inputs, c.nlhs);
    EXPECT_EQ(standinAllocationCount() - before, 0u) << "allocated before its checks were done";
    expectRaised(r.report, c.message, c.detail);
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
  // ids, two unit copies, five outputs and info's fields, and the
  // pruning's distances for each pass when its road runs.
  ASSERT_GE(hostAllocations, 9);

  for (long k = 1; k <= hostAllocations; ++k) {
    standinFailAllocation(k);
    const Result r = call(in.all());
    standinFailAllocation(0);
    SCOPED_TRACE("host allocation " + std::to_string(k));
    expectRaised(r.report, messages::kOutOfMemory, "");
    EXPECT_EQ(r.report.leakedBlocks, 0u) << "host allocation " << k;
    EXPECT_EQ(r.report.leakedArrays, 0u) << "host allocation " << k;
  }
  EXPECT_EQ(0, std::memcmp(mxGetPr(in.X.a), p.X.data(), p.X.size() * sizeof(double)));
  EXPECT_EQ(0, std::memcmp(mxGetPr(in.Y.a), p.Y.data(), p.Y.size() * sizeof(double)));
}

}  // namespace
