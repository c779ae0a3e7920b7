// libFuzzer target: each input becomes one MEX call of the plug-in file
// cullsolve or cullrefine, with Name, Value pairs for cullsolve, made
// through the stand-in host exactly as a host makes it, and the call is held
// to what their help texts promise. Any broken promise aborts, so libFuzzer
// keeps the input; the sanitizers abort on their own findings.
//
// An input is read front to back, a byte at a time (missing bytes read as
// 0, so the empty input is a plain cullsolve call on an empty problem):
//   the plug-in, nlhs, a cut of the arguments, N, the forms of X and Y,
//   then for cullsolve the form and value of eps and the options (their
//   number, then a name and a value byte each), for cullrefine the form of
//   the inliers and a byte per index; an allocation to fail, whether to call
//   twice, a seed (8 bytes) for the random rotation and unit vectors, the
//   inlier noise, one byte per column (see makeColumns), and whether the
//   host's interrupt is pending from one of the first polls.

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

#include "fuzzMex.h"
#include "standin.h"

namespace {

using namespace fuzzmex;

standin::Plugin* gSolve = nullptr;
standin::Plugin* gRefine = nullptr;

// ------------------------------------------------------------ options ---

// What an option argument is made as.
enum class Kind { Number, Text, Matrix, Cell, Complex, Logical, CharMatrix };

struct Argument {
  Kind kind = Kind::Number;
  double number = 0.0;
  std::string text;
};

Argument number(double v) { return {Kind::Number, v, {}}; }
Argument text(std::string t) { return {Kind::Text, 0.0, std::move(t)}; }
Argument made(Kind kind, double v = 1.0) { return {kind, v, {}}; }

mxArray* makeArgument(Argument const& a) {
  switch (a.kind) {
    case Kind::Number: return mxCreateDoubleScalar(a.number);
    case Kind::Text: return mxCreateString(a.text.c_str());
    case Kind::Matrix: return standinCreateArray(mxDOUBLE_CLASS, 1, 2, mxREAL);
    case Kind::Cell: return standinCreateArray(mxCELL_CLASS, 1, 1, mxREAL);
    case Kind::Complex: return standinCreateArray(mxDOUBLE_CLASS, 1, 1, mxCOMPLEX);
    case Kind::Logical: {
      mxArray* l = standinCreateArray(mxLOGICAL_CLASS, 1, 1, mxREAL);
      if (l != nullptr) *static_cast<mxLogical*>(mxGetData(l)) = a.number != 0.0;
      return l;
    }
    case Kind::CharMatrix: return standinCreateArray(mxCHAR_CLASS, 2, 4, mxREAL);
  }
  return nullptr;
}

enum Name { kNameMaxNodes, kNameMaxMemory, kNameTimeLimit, kNameRoad, kNameThreads, kNameProgress, kNameCount };

// A name argument: one of the six in some case, or something else.
struct NameChoice {
  Argument argument;
  int name;          // kNameCount: no option's name
  Message const* refused;  // when it names none: the message
};

const NameChoice kNameChoices[] = {
    {text("MaxNodes"), kNameMaxNodes, nullptr},     {text("maxnodes"), kNameMaxNodes, nullptr},
    {text("MaxMemory"), kNameMaxMemory, nullptr},   {text("MAXMEMORY"), kNameMaxMemory, nullptr},
    {text("TimeLimit"), kNameTimeLimit, nullptr},   {text("Road"), kNameRoad, nullptr},
    {text("road"), kNameRoad, nullptr},             {text("Threads"), kNameThreads, nullptr},
    {text("threads"), kNameThreads, nullptr},       {text("Progress"), kNameProgress, nullptr},
    {text("MaxNode"), kNameCount, &kUnknownOption},
    {text(""), kNameCount, &kUnknownOption},
    {text("MaxNodesMaxNodesMaxNodesMaxNodes"), kNameCount, &kUnknownOption},
    {number(5), kNameCount, &kOptionName},      {made(Kind::Cell), kNameCount, &kOptionName},
    {made(Kind::CharMatrix), kNameCount, &kOptionName},
};

// A value argument for a name, and whether that name takes it.
struct ValueChoice {
  Argument argument;
  bool valid;
};

const ValueChoice kCountValues[] = {
    {number(0), true},        {number(1), true},       {number(3), true},        {number(40), true},
    {number(2000), true},     {number(4e6), true},     {number(kInf), true},     {made(Kind::Logical), true},
    {number(-1), false},      {number(1.5), false},    {number(kNaN), false},    {number(-kInf), false},
    {number(9223372036854775808.0), false},            {made(Kind::Matrix), false},
    {text("many"), false},    {made(Kind::Complex), false},
};
const ValueChoice kMemoryValues[] = {
    {number(0), true},   {number(64), true},        {number(4096), true},   {number(1e6), true},
    {number(kInf), true}, {number(-64), false},     {number(0.5), false},   {made(Kind::Cell), false},
};
const ValueChoice kTimeValues[] = {
    {number(0), true},     {number(1e-4), true},  {number(2), true},       {number(kInf), true},
    {number(-1), false},   {number(kNaN), false}, {made(Kind::Complex), false}, {text("1"), false},
};
const ValueChoice kRoadValues[] = {
    {text("auto"), true},   {text("search"), true}, {text("prune"), true},    {text("SEARCH"), true},
    {text("Prune"), true},  {text("fast"), false},  {text(""), false},        {text("searches"), false},
    {number(1), false},     {made(Kind::CharMatrix), false},
};
const ValueChoice kThreadValues[] = {
    {number(1), true},   {number(2), true},   {number(3), true},     {number(64), true},
    {number(65), false}, {number(-1), false}, {number(2.5), false},  {text("two"), false},
};
// Progress true would only write to stderr; the plug-in tests see to it.
const ValueChoice kProgressValues[] = {
    {number(0), true},       {made(Kind::Logical, 0.0), true}, {number(2), false},
    {number(-1), false},     {text("on"), false},              {number(kNaN), false},
};

template <std::size_t K>
ValueChoice const& pick(ValueChoice const (&table)[K], std::uint8_t b) {
  return table[b % K];
}

ValueChoice const& valueFor(int name, std::uint8_t b) {
  switch (name) {
    case kNameMaxNodes: return pick(kCountValues, b);
    case kNameMaxMemory: return pick(kMemoryValues, b);
    case kNameTimeLimit: return pick(kTimeValues, b);
    case kNameRoad: return pick(kRoadValues, b);
    case kNameThreads: return pick(kThreadValues, b);
    default: return pick(kProgressValues, b);
  }
}

Message const* refusedValue(int name) {
  static Message const* const kMessages[kNameCount] = {&kMaxNodes,  &kMaxMemory,     &kTimeLimit,
                                                       &kRoad,      &kThreadsOption, &kProgressOption};
  return kMessages[name];
}

// What the options of a call set, as far as the checks care.
struct Chosen {
  std::vector<Argument> arguments;  // names and values in order
  Message const* refused = nullptr;  // the first refusal among the pairs
  bool timeLimited = false;          // a finite TimeLimit: results depend on the clock
  std::string road = "auto";         // the last Road given
};

Chosen chooseOptions(Bytes& in) {
  Chosen c;
  const std::uint8_t b = in.u8();
  // Mostly a node limit first, which later pairs may override: at eps near
  // 0 the search may need its default 4e6 cubes, seconds a call.
  if ((b & 0x38) != 0x38) {
    c.arguments.push_back(text("MaxNodes"));
    c.arguments.push_back(number(20000));
  }
  const int pairs = b % 4;
  for (int p = 0; p < pairs; ++p) {
    NameChoice const& name = kNameChoices[in.u8() % countOf(kNameChoices)];
    const std::uint8_t v = in.u8();
    c.arguments.push_back(name.argument);
    if (name.name == kNameCount) {
      c.arguments.push_back(number(1));
      if (c.refused == nullptr) c.refused = name.refused;
      continue;
    }
    ValueChoice const& value = valueFor(name.name, v);
    c.arguments.push_back(value.argument);
    if (!value.valid) {
      if (c.refused == nullptr) c.refused = refusedValue(name.name);
      continue;
    }
    if (name.name == kNameTimeLimit && value.argument.number < kInf) c.timeLimited = true;
    if (name.name == kNameRoad) {
      c.road = value.argument.text;
      for (char& ch : c.road) ch = static_cast<char>(ch | 0x20);
    }
  }
  // The pairs above check what each option accepts; the search itself is
  // held to a few thousand cubes, so that an input never takes seconds (a
  // depth-first search at a tiny eps can take millions).
  c.arguments.push_back(text("MaxNodes"));
  c.arguments.push_back(number(20000));
  // Now and then a name without its value.
  if (b & 0x40) c.arguments.push_back(text("Road"));
  return c;
}

// ------------------------------------------------------------ the oracle ---

// The message of the first failing check of X and Y, or null.
Message const* directionsRefusal(Form const& fx, Form const& fy) {
  if (fx.cls != mxDOUBLE_CLASS || fy.cls != mxDOUBLE_CLASS) return &kDouble;
  if (fx.m != 3 || fy.m != 3) return &kRows;
  if (fx.complex || fx.sparse || fy.complex || fy.sparse) return &kRealFull;
  if (fx.n > 2147483647u) return &kTooMany;
  if (fy.n < fx.n) return &kYColumns;
  return nullptr;
}

double residual(Mat3 const& R, double const* x, double const* y) {
  const Vec3 u = times(R, Vec3{x[0], x[1], x[2]});
  const double dx = u[0] - y[0], dy = u[1] - y[1], dz = u[2] - y[2];
  return (dx * dx + dy * dy) + dz * dz;
}

bool directed(std::vector<double> const& U, std::vector<double> const& V, std::size_t k) {
  for (int c = 0; c < 3; ++c) {
    if (!std::isfinite(U[3 * k + static_cast<std::size_t>(c)]) ||
        !std::isfinite(V[3 * k + static_cast<std::size_t>(c)]))
      return false;
  }
  return true;
}

// Columns that R makes inliers beyond doubt: within the threshold by more
// than the rounding in which this test's unit copies and product may
// differ from the plug-in's.
constexpr double kMargin = 1e-12;

std::int64_t sureInliers(Mat3 const& R, std::vector<double> const& U, std::vector<double> const& V,
                         std::size_t N, double chordSq) {
  std::int64_t sure = 0;
  for (std::size_t k = 0; k < N; ++k) {
    if (directed(U, V, k) && residual(R, &U[3 * k], &V[3 * k]) <= chordSq - kMargin) ++sure;
  }
  return sure;
}

// The largest |R^T R - I| entry and det R - 1.
void orthonormality(Mat3 const& R, double& worst, double& det) {
  worst = 0.0;
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      double g = 0.0;
      for (int r = 0; r < 3; ++r) g += R[static_cast<std::size_t>(r + 3 * a)] * R[static_cast<std::size_t>(r + 3 * b)];
      worst = std::max(worst, std::fabs(g - (a == b ? 1.0 : 0.0)));
    }
  }
  det = R[0] * (R[4] * R[8] - R[7] * R[5]) - R[3] * (R[1] * R[8] - R[7] * R[2]) +
        R[6] * (R[1] * R[5] - R[4] * R[2]) - 1.0;
}

void expectRotation(Mat3 const& R, std::string const& where) {
  double worst = 0.0, det = 0.0;
  orthonormality(R, worst, det);
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, " (max|R^T R - I| %.3g, det - 1 %.3g)", worst, det);
  PROMISE(worst <= 1e-10 && std::fabs(det) <= 1e-10, std::string("R is not a rotation") + numbers + where);
}

struct SolveOutputs {
  std::size_t filled = 0;
  Mat3 R{};
  std::vector<std::uint32_t> inliers;
  double count = -1.0, upperBound = -1.0;
  std::string status, road;
  double nodes = -1.0, survivors = -1.0, seconds = -1.0;
};

std::string textOf(mxArray const* a) {
  char buffer[32];
  if (a == nullptr || !mxIsChar(a) || mxGetString(a, buffer, sizeof buffer) != 0) return "?";
  return buffer;
}

double scalarOf(mxArray const* a, const char* what) {
  PROMISE(a != nullptr && mxIsDouble(a) && mxGetNumberOfElements(a) == 1 && !mxIsComplex(a),
          std::string(what) + " is not a real double scalar");
  return *mxGetPr(a);
}

SolveOutputs readSolve(mxArray* const plhs[], int nlhs) {
  SolveOutputs o;
  const int slots = std::max(nlhs, 1);
  for (int k = 0; k < slots; ++k) PROMISE(plhs[k] != nullptr, "output " + std::to_string(k) + " missing");
  PROMISE(mxIsDouble(plhs[0]) && mxGetM(plhs[0]) == 3 && mxGetN(plhs[0]) == 3 && !mxIsComplex(plhs[0]),
          "R is not a real 3 x 3 double");
  std::memcpy(o.R.data(), mxGetPr(plhs[0]), sizeof o.R);
  if (nlhs > 1) {
    PROMISE(mxGetClassID(plhs[1]) == mxUINT32_CLASS && mxGetN(plhs[1]) == 1, "inliers is not a uint32 column");
    auto const* k = static_cast<std::uint32_t const*>(mxGetData(plhs[1]));
    if (mxGetM(plhs[1]) > 0) o.inliers.assign(k, k + mxGetM(plhs[1]));
  }
  if (nlhs > 2) o.count = scalarOf(plhs[2], "count");
  if (nlhs > 3) o.upperBound = scalarOf(plhs[3], "upperBound");
  if (nlhs > 4) {
    mxArray const* info = plhs[4];
    PROMISE(mxIsStruct(info) && mxGetNumberOfElements(info) == 1 && mxGetNumberOfFields(info) == 5,
            "info is not a struct with five fields");
    static const char* const kFields[] = {"status", "nodes", "road", "survivors", "seconds"};
    for (int f = 0; f < 5; ++f)
      PROMISE(std::strcmp(mxGetFieldNameByNumber(info, f), kFields[f]) == 0, "info's fields are out of order");
    o.status = textOf(mxGetField(info, 0, "status"));
    o.road = textOf(mxGetField(info, 0, "road"));
    o.nodes = scalarOf(mxGetField(info, 0, "nodes"), "info.nodes");
    o.survivors = scalarOf(mxGetField(info, 0, "survivors"), "info.survivors");
    o.seconds = scalarOf(mxGetField(info, 0, "seconds"), "info.seconds");
  }
  return o;
}

bool sameBits(SolveOutputs const& a, SolveOutputs const& b) {
  return std::memcmp(a.R.data(), b.R.data(), sizeof a.R) == 0 && a.inliers == b.inliers &&
         a.count == b.count && a.upperBound == b.upperBound && a.status == b.status &&
         a.nodes == b.nodes && a.road == b.road && a.survivors == b.survivors;
}

// The promises of a cullsolve call that returned, on N columns of X and Y;
// Q, the planted rotation, and two random ones are rivals that no upper
// bound may fall below.
void checkSolve(SolveOutputs const& o, int nlhs, double const* Xd, double const* Yd, std::size_t N,
                double eps, std::string const& road, Mat3 const& Q, Rng& rng, std::string const& where) {
  const std::vector<double> U = unitCopy(Xd, N);
  const std::vector<double> V = unitCopy(Yd, N);
  std::size_t withDirection = 0;
  for (std::size_t k = 0; k < N; ++k) withDirection += directed(U, V, k) ? 1 : 0;
  const double h = std::sin(eps * 0.5);
  const double chordSq = (4.0 * h) * h;
  gContext = {N, Xd, Yd, "inliers", &o.inliers, o.R.data()};
  expectRotation(o.R, where);
  if (nlhs < 2) return;

  // The inliers: ascending columns 1..N, those of R by the documented test.
  std::vector<bool> listed(N, false);
  for (std::size_t j = 0; j < o.inliers.size(); ++j) {
    const std::uint32_t k = o.inliers[j];
    PROMISE(k >= 1 && k <= N, "inlier " + std::to_string(k) + " out of 1..N" + where);
    PROMISE(j == 0 || o.inliers[j - 1] < k, "inliers not ascending" + where);
    listed[k - 1] = true;
  }
  for (std::size_t k = 0; k < N; ++k) {
    if (!directed(U, V, k)) {
      PROMISE(!listed[k], "column " + std::to_string(k + 1) + ", without a direction, is an inlier" + where);
      continue;
    }
    const double d = residual(o.R, &U[3 * k], &V[3 * k]);
    if (d <= chordSq - kMargin)
      PROMISE(listed[k], "column " + std::to_string(k + 1) + ", an inlier of R, is not listed" + where);
    if (d > chordSq + kMargin)
      PROMISE(!listed[k], "column " + std::to_string(k + 1) + ", an outlier of R, is listed" + where);
  }
  if (nlhs < 3) return;
  PROMISE(o.count == static_cast<double>(o.inliers.size()), "count is not the number of inliers" + where);
  if (nlhs < 4) return;

  // The upper bound: at least the count, at most the columns with a
  // direction, and never below the inliers of any rotation.
  PROMISE(o.upperBound >= o.count && o.upperBound <= static_cast<double>(withDirection),
          "upperBound out of [count, columns with a direction]" + where);
  std::array<Mat3, 3> rivals = {Q, randomRotation(rng), randomRotation(rng)};
  for (Mat3 const& rival : rivals) {
    const std::int64_t sure = sureInliers(rival, U, V, N, chordSq);
    PROMISE(static_cast<double>(sure) <= o.upperBound,
            "a rotation has " + std::to_string(sure) + " inliers, above the upper bound" + where);
  }
  if (nlhs < 5) return;

  static const char* const kEnds[] = {"certified", "node limit", "size limit", "time limit"};
  bool known = false;
  for (const char* e : kEnds) known = known || o.status == e;
  PROMISE(known, "info.status '" + o.status + "' is none of the ends" + where);
  PROMISE(o.status != "certified" || o.upperBound == o.count, "certified with upperBound above count" + where);
  PROMISE(o.road == "search" || o.road == "prune", "info.road '" + o.road + "'" + where);
  if (road != "auto") PROMISE(o.road == road, "info.road '" + o.road + "' though Road was '" + road + "'" + where);
  PROMISE(o.survivors >= 0.0 && o.survivors <= static_cast<double>(withDirection),
          "info.survivors out of range" + where);
  if (o.road == "search")
    PROMISE(o.survivors == static_cast<double>(withDirection), "info.survivors below N on the road search" + where);
  PROMISE(o.nodes >= 0.0 && std::trunc(o.nodes) == o.nodes, "info.nodes is not a count" + where);
  PROMISE(o.seconds >= 0.0 && std::isfinite(o.seconds), "info.seconds is not a time" + where);
}

// R of cullrefine, for the given 1-based columns: a rotation at least as
// close in least squares as the planted, the identity and a random one.
void checkRefine(Mat3 const& R, std::vector<double> const& columns, double const* Xd, double const* Yd,
                 std::size_t N, Mat3 const& Q, Rng& rng, std::string const& where) {
  const std::vector<double> U = unitCopy(Xd, N);
  const std::vector<double> V = unitCopy(Yd, N);
  gContext = {N, Xd, Yd, "inliers", nullptr, R.data()};
  for (double c : columns) {
    if (!directed(U, V, static_cast<std::size_t>(c) - 1)) return;  // R may be NaN
  }
  if (columns.empty()) {
    PROMISE(R == (Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}), "R of no inliers is not the identity" + where);
    return;
  }
  expectRotation(R, where);
  auto sum = [&](Mat3 const& A) {
    double s = 0.0;
    for (double c : columns) {
      const auto k = static_cast<std::size_t>(c) - 1;
      s += residual(A, &U[3 * k], &V[3 * k]);
    }
    return s;
  };
  const double best = sum(R);
  const double slack = 1e-9 * static_cast<double>(columns.size() + 1);
  const std::array<Mat3, 3> rivals = {Q, Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, randomRotation(rng)};
  for (Mat3 const& rival : rivals) {
    PROMISE(best <= sum(rival) + slack, "a rotation fits the inliers better than R" + where);
  }
}

// ------------------------------------------------------------ one call ---

int runOne(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const bool refine = in.u8() >= 0xA0;
  std::uint8_t b = in.u8();
  const int nlhs = b < 0xF0 ? (refine ? 1 : 5 - b % 5) : b & 7;
  // Now and then fewer or more arguments than the call's own.
  const std::uint8_t cut = in.u8();
  b = in.u8();
  // Small problems, for many calls a second; now and then up to 64.
  const std::size_t N = b < 0xE0 ? b % 25u : 25u + b % 40u;

  const Form fx = matrixForm(in, N, false);
  const Form fy = matrixForm(in, N, true);

  Form fe, fi;
  double epsValue = 0.0;
  Chosen options;
  std::vector<double> indexValues;
  if (!refine) {
    fe = scalarForm(in);
    static const double kEps[] = {0.05, 1e-300, 1e-9, 1e-6,    1e-3,    0.0174532925199433, 0.0,
                                  0.1,  0.3,    0.5,  kPi / 2, 2.0,     kPi,                std::nextafter(kPi, 4.0),
                                  -0.05, 4.0,   kNaN};
    b = in.u8();
    epsValue = b < 0xC0 ? kEps[b % countOf(kEps)] : 1e-3 + 0.6 * (in.u16() / 65535.0);
    options = chooseOptions(in);
  } else {
    static const mxClassID kIndexClasses[] = {mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT32_CLASS,
                                              mxUINT8_CLASS,  mxLOGICAL_CLASS, mxCHAR_CLASS,  mxCELL_CLASS};
    b = in.u8();
    const std::uint8_t g = in.u8();
    fi.cls = kIndexClasses[b & 7];
    const std::size_t n = g % 12;
    switch ((b >> 3) & 3) {
      case 0: fi.m = n, fi.n = 1; break;
      case 1: fi.m = 1, fi.n = n; break;
      case 2: fi.m = 2, fi.n = 1 + n % 3; break;
      default: fi.m = 0, fi.n = 0; break;
    }
    fi.complex = (b & 0x40) && isNumeric(fi.cls) && (g & 0x80);
    fi.sparse = (b & 0x80) && fi.cls == mxDOUBLE_CLASS && (g & 0x40);
    for (std::size_t k = 0; k < fi.m * fi.n; ++k) {
      const std::uint8_t v = in.u8();
      static const double kOdd[] = {0.0, -1.0, 1.5, kNaN, kInf, 1e10};
      indexValues.push_back(v < 0xE8 ? 1.0 + static_cast<double>(v % std::max<std::size_t>(N, 1))
                            : v < 0xF0 ? static_cast<double>(N) + 1.0
                                       : kOdd[v % countOf(kOdd)]);
    }
  }

  b = in.u8();
  const long failAt = b >= 0xE0 ? 1 + (b - 0xE0) % 12 : 0;
  const bool twice = (in.u8() & 0x0F) == 1;
  Rng rng(in.u64());
  const Mat3 Q = randomRotation(rng);
  const double noise = (std::isfinite(epsValue) ? std::fabs(epsValue) : 0.1) * (in.u8() / 255.0);
  const std::size_t columns = std::max({fx.hollow ? 0 : fx.n, fy.n, N});
  std::vector<double> X, Y;
  makeColumns(in, rng, Q, noise, columns, X, Y);
  b = in.u8();
  const long interruptAt = b >= 0xF0 && failAt == 0 ? 1 + (b & 3) : 0;

  const std::size_t arrays0 = standinLiveArrays();
  const std::size_t blocks0 = standinLiveBlocks();
  const std::size_t invalid0 = standinInvalidReleases();

  Owned inputs;
  double epsHeld = 0.0;
  inputs.arrays.push_back(makeArray(fx, X));
  inputs.arrays.push_back(makeArray(fy, Y));
  if (!refine) {
    inputs.arrays.push_back(makeArray(fe, {epsValue, 99.0, -1.0}, &epsHeld));
    for (Argument const& a : options.arguments) inputs.arrays.push_back(makeArgument(a));
  } else {
    inputs.arrays.push_back(makeArray(fi, indexValues));
  }
  for (mxArray* a : inputs.arrays) {
    if (a == nullptr) fail("the stand-in could not make an input");
  }
  int nrhs = static_cast<int>(inputs.arrays.size());
  if (cut >= 0xF0) nrhs = std::min(nrhs, cut & 3);                 // too few
  if (cut >= 0xE8 && cut < 0xF0 && refine) {                       // one too many
    inputs.arrays.push_back(mxCreateDoubleScalar(1.0));
    nrhs = 4;
  }
  std::vector<const mxArray*> prhs(inputs.arrays.begin(), inputs.arrays.begin() + nrhs);

  // What the plug-in must answer, check by check in its order. A cut that
  // leaves out the options leaves out what they set.
  if (nrhs <= 3) options = Chosen();
  Message const* expected = nullptr;
  std::vector<double> indices;
  if (!refine) {
    const int optionCount = nrhs - 3;
    if (nlhs > 5) expected = &kSolveOutputs;
    else if (nrhs < 3) expected = &kThreeInputs;
    else if (optionCount % 2 != 0) expected = &kOptionPairs;
    else if (!isRealNumber(fe)) expected = &kSolveScalar;
    else if (!(epsHeld >= 0.0 && epsHeld <= kPi)) expected = &kEpsRange;
    else if ((expected = directionsRefusal(fx, fy)) != nullptr) {
    } else expected = options.refused;
  } else {
    if (nlhs > 1) expected = &kRefineOutputs;
    else if (nrhs != 3) expected = &kThreeInputs;
    else if ((expected = directionsRefusal(fx, fy)) != nullptr) {
    } else if (fi.cls == mxLOGICAL_CLASS || !isNumeric(fi.cls) || fi.complex || fi.sparse ||
               !(fi.m == 1 || fi.n == 1 || fi.m * fi.n == 0)) {
      expected = &kInliersType;
    } else {
      for (std::size_t k = 0; k < fi.m * fi.n && expected == nullptr; ++k) {
        const double v = elementOf(inputs.arrays[2], k);
        if (!(v >= 1.0 && v <= static_cast<double>(fx.n) && std::floor(v) == v)) expected = &kInliersRange;
        indices.push_back(v);
      }
    }
  }

  char whereText[160];
  std::snprintf(whereText, sizeof whereText, " (%s, N %zu, nlhs %d, nrhs %d, eps %.17g)",
                refine ? "cullrefine" : "cullsolve", fx.n, nlhs, nrhs, epsHeld);
  const std::string where = whereText;
  standin::Plugin const& plugin = refine ? *gRefine : *gSolve;
  std::vector<mxArray*> plhs(static_cast<std::size_t>(std::max(nlhs, 1)), nullptr);
  const unsigned long long allocations0 = standinAllocationCount();
  const unsigned long long polls0 = standinInterruptPolls();
  if (failAt > 0) standinFailAllocation(failAt);
  if (interruptAt > 0) standinInterruptAtPoll(interruptAt);
  const standin::CallReport report = standin::callPlugin(plugin, nlhs, plhs.data(), nrhs, prhs.data());
  standinFailAllocation(0);
  standinInterruptAtPoll(0);
  const unsigned long long allocated = standinAllocationCount() - allocations0;
  const unsigned long long polls = standinInterruptPolls() - polls0;

  PROMISE(report.leakedBlocks == 0, "the call left mxMalloc blocks behind" + where);
  PROMISE(report.leakedArrays == 0, "the call left arrays behind" + where);
  PROMISE(report.discardedOutputs == 0, "the call filled outputs before it failed" + where);
  PROMISE(report.status == standin::CallStatus::Returned || report.status == standin::CallStatus::Raised,
          "the call ended with a foreign exception: " + report.message + where);

  const bool injected = failAt > 0 && allocated >= static_cast<unsigned long long>(failAt);
  const bool interrupted = interruptAt > 0 && polls >= static_cast<unsigned long long>(interruptAt);
  if (expected != nullptr) {
    PROMISE(raisedAs(report, *expected), std::string("expected ") + expected->id + " \"" + expected->text +
                                             "\", got " + report.identifier + " \"" + report.message + "\"" + where);
    PROMISE(allocated == 0, "the call allocated before its checks were done" + where);
    PROMISE(polls == 0, "the call polled the host's interrupt before its checks were done" + where);
  } else if (injected) {
    PROMISE(raisedAs(report, kOutOfMemory), "a failed allocation did not end the call with \"Out of memory.\"" + where);
    PROMISE(allocated == static_cast<unsigned long long>(failAt), "the call went on allocating after a failure" + where);
  } else if (interrupted) {
    PROMISE(raisedAs(report, kInterrupted), "a pending interrupt did not end the call with cull:interrupted" + where);
    PROMISE(polls == static_cast<unsigned long long>(interruptAt), "the call went on after the interrupt" + where);
  } else {
    PROMISE(report.status == standin::CallStatus::Returned, "a valid call raised " + report.identifier + " \"" +
                                                                report.message + "\"" + where);
    double const* Xd = mxGetPr(inputs.arrays[0]);
    double const* Yd = mxGetPr(inputs.arrays[1]);
    if (!refine) {
      const SolveOutputs first = readSolve(plhs.data(), nlhs);
      checkSolve(first, nlhs, Xd, Yd, fx.n, epsHeld, options.road, Q, rng, where);
      for (mxArray*& o : plhs) {
        mxDestroyArray(o);
        o = nullptr;
      }
      // Nothing is kept from a call, and threads change no bit: the same
      // call on three threads gives the same answer, unless a clock ends it.
      if (twice && !options.timeLimited) {
        Owned more;
        more.arrays = {mxCreateString("Threads"), mxCreateDoubleScalar(3.0)};
        std::vector<const mxArray*> again(prhs);
        again.insert(again.end(), more.arrays.begin(), more.arrays.end());
        const standin::CallReport r =
            standin::callPlugin(plugin, nlhs, plhs.data(), static_cast<int>(again.size()), again.data());
        PROMISE(r.status == standin::CallStatus::Returned, "the call on three threads failed" + where);
        PROMISE(sameBits(first, readSolve(plhs.data(), nlhs)), "three threads answered differently" + where);
        for (mxArray*& o : plhs) {
          mxDestroyArray(o);
          o = nullptr;
        }
      }
    } else {
      PROMISE(plhs[0] != nullptr && mxIsDouble(plhs[0]) && mxGetM(plhs[0]) == 3 && mxGetN(plhs[0]) == 3 &&
                  !mxIsComplex(plhs[0]),
              "R is not a real 3 x 3 double" + where);
      Mat3 R{};
      std::memcpy(R.data(), mxGetPr(plhs[0]), sizeof R);
      checkRefine(R, indices, Xd, Yd, fx.n, Q, rng, where);
      mxDestroyArray(plhs[0]);
      plhs[0] = nullptr;
      if (twice) {
        const standin::CallReport r = standin::callPlugin(plugin, nlhs, plhs.data(), nrhs, prhs.data());
        PROMISE(r.status == standin::CallStatus::Returned && std::memcmp(mxGetPr(plhs[0]), R.data(), sizeof R) == 0,
                "the second call answered differently" + where);
        mxDestroyArray(plhs[0]);
        plhs[0] = nullptr;
      }
    }
  }
  // The host's arrays are never written.
  if (fx.cls == mxDOUBLE_CLASS && !fx.hollow && !fx.sparse && fx.m * fx.n > 0) {
    PROMISE(std::memcmp(mxGetPr(inputs.arrays[0]), X.data(), std::min(X.size(), fx.m * fx.n) * sizeof(double)) == 0,
            "the call wrote into X" + where);
  }
  if (fy.cls == mxDOUBLE_CLASS && !fy.sparse && fy.m * fy.n > 0) {
    PROMISE(std::memcmp(mxGetPr(inputs.arrays[1]), Y.data(), std::min(Y.size(), fy.m * fy.n) * sizeof(double)) == 0,
            "the call wrote into Y" + where);
  }
  for (mxArray* o : plhs) PROMISE(o == nullptr, "an output slot was set after a failed call" + where);

  gContext = Context();
  for (mxArray* a : inputs.arrays) mxDestroyArray(a);
  inputs.arrays.clear();
  PROMISE(standinLiveArrays() == arrays0, "arrays still live after the call" + where);
  PROMISE(standinLiveBlocks() == blocks0, "mxMalloc blocks still live after the call" + where);
  PROMISE(standinInvalidReleases() == invalid0, "the call released something twice or foreign" + where);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static standin::Plugin solve = standin::loadPlugin(CULL_SOLVE_PLUGIN_PATH);
  static standin::Plugin refine = standin::loadPlugin(CULL_REFINE_PLUGIN_PATH);
  for (standin::Plugin const* p : {&solve, &refine}) {
    if (p->status != standin::LoadStatus::Loaded) {
      std::fprintf(stderr, "fuzz_mex_solve: %s\n", p->error.c_str());
      std::exit(2);
    }
  }
  gSolve = &solve;
  gRefine = &refine;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return runOne(data, size); }
