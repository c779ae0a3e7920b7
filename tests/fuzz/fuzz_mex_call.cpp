// libFuzzer target: each input becomes one MEX call of the plug-in file,
// made through the stand-in host exactly as a host makes it, and the call is
// held to what the README and the help text promise. Any broken promise aborts, so libFuzzer
// keeps the input; AddressSanitizer, UndefinedBehaviorSanitizer and
// LeakSanitizer abort on their own findings.
//
// An input is read front to back, a byte at a time (missing bytes read as 0,
// so the empty input is a plain call on an empty problem):
//   nlhs, nrhs, N, the forms of X, Y, eps, lowerBound and repeat (class,
//   shape, complex, sparse), the values of eps, lowerBound and repeat, an
//   allocation to fail, whether to call twice, a seed (8 bytes) for the
//   random rotation and unit vectors, the inlier noise, one byte per column
//   choosing how that correspondence is made (see makeColumns), then whether
//   the host's interrupt is pending from one of the first polls.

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

standin::Plugin* gPlugin = nullptr;

// ---------------------------------------------------------- the oracle ---

// lowerBound as the README converts it: truncation toward zero; NaN,
// infinities and magnitudes of 2^31 or more are no bound, -2^31.
std::int64_t convertedBound(double v) {
  if (std::isnan(v) || std::fabs(v) >= 2147483648.0) return -2147483648LL;
  return static_cast<std::int64_t>(std::trunc(v));
}

// How far from orthonormal the candidate frames of these directions can be:
// the largest Frobenius norm of F^T F - I over the finite columns, F made as
// the engine makes it (the shortest rotation onto the pole, from a
// quaternion; below z = -0.9999 that of -v with two rows negated, which
// leaves F^T F as it is). A direction off unit length by d gives a frame
// off by about d / (1 + z), with z that of the direction the formula is
// applied to (at least -0.9999): the plug-in's copies, which these are not
// bit for bit, may be off by a few ulps more, so 16 ulps / (1 + z) is added.
double worstFrameError(std::vector<double> const& U, double& longest) {
  double worst = 0.0;
  for (std::size_t j = 0; 3 * j < U.size(); ++j) {
    double const* v = &U[3 * j];
    if (!(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]))) continue;
    longest = std::max(longest, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    const double sign = v[2] < -0.9999 ? -1.0 : 1.0;
    const double vx = sign * v[0], vy = sign * v[1], vz = sign * v[2];
    const double s = std::sqrt(2.0 * (1.0 + vz));
    const double r = 1.0 / s;
    const double qx = r * vy, qy = -(r * vx), qw = s * 0.5;
    const double tx = 2.0 * qx, ty = 2.0 * qy;
    const double F[9] = {1.0 - ty * qy, qx * ty,       qw * ty,  qx * ty, 1.0 - tx * qx,
                         -(qw * tx),    -(qw * ty),    qw * tx,  1.0 - (ty * qy + tx * qx)};
    double e = 0.0;
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) {
        double g = 0.0;
        for (int r2 = 0; r2 < 3; ++r2) g += F[3 * r2 + a] * F[3 * r2 + b];
        g -= a == b ? 1.0 : 0.0;
        e += g * g;
      }
    }
    worst = std::max(worst, std::sqrt(e) + 16.0 * 0x1p-53 / (1.0 + vz));
  }
  return worst;
}

struct Outputs {
  std::vector<std::uint32_t> kept;
  std::array<double, 9> R{};
  double bound = 0.0;
};

// Reads the three outputs, checking their classes and shapes.
Outputs readOutputs(mxArray* const plhs[]) {
  Outputs o;
  for (int k = 0; k < 3; ++k) PROMISE(plhs[k] != nullptr, "output " + std::to_string(k) + " missing");
  PROMISE(mxGetClassID(plhs[0]) == mxUINT32_CLASS && mxGetN(plhs[0]) == 1 && !mxIsComplex(plhs[0]) &&
              !mxIsSparse(plhs[0]),
          "keptIdx is not an n x 1 uint32 column");
  auto const* k = static_cast<std::uint32_t const*>(mxGetData(plhs[0]));
  if (mxGetM(plhs[0]) > 0) o.kept.assign(k, k + mxGetM(plhs[0]));
  PROMISE(mxIsDouble(plhs[1]) && mxGetM(plhs[1]) == 3 && mxGetN(plhs[1]) == 3 && !mxIsComplex(plhs[1]) &&
              !mxIsSparse(plhs[1]),
          "R is not a real 3 x 3 double");
  std::memcpy(o.R.data(), mxGetPr(plhs[1]), sizeof o.R);
  PROMISE(mxIsDouble(plhs[2]) && mxGetNumberOfElements(plhs[2]) == 1 && !mxIsComplex(plhs[2]),
          "lowerBound is not a real double scalar");
  o.bound = *mxGetPr(plhs[2]);
  return o;
}

bool sameBits(Outputs const& a, Outputs const& b) {
  return a.kept == b.kept && std::memcmp(a.R.data(), b.R.data(), sizeof a.R) == 0 &&
         std::memcmp(&a.bound, &b.bound, sizeof a.bound) == 0;
}

std::string describe(std::size_t N, double eps, double bound, double repeat) {
  char text[160];
  std::snprintf(text, sizeof text, " (N %zu, eps %.17g, lowerBound %.17g, repeat %.17g)", N, eps, bound, repeat);
  return text;
}

// The promises of a call that returned, on N columns of X and Y.
void checkResult(Outputs const& o, double const* Xd, double const* Yd, std::size_t N, double eps,
                 double givenBound, double repeat) {
  const std::string where = describe(N, eps, givenBound, repeat);
  gContext = {N, Xd, Yd, "keptIdx", &o.kept, o.R.data()};
  // keptIdx: distinct columns 1..N.
  PROMISE(o.kept.size() <= N, "more survivors than columns" + where);
  std::vector<bool> kept(N, false);
  for (std::uint32_t k : o.kept) {
    PROMISE(k >= 1 && k <= N, "keptIdx " + std::to_string(k) + " out of 1..N" + where);
    PROMISE(!kept[k - 1], "keptIdx " + std::to_string(k) + " twice" + where);
    kept[k - 1] = true;
  }

  const std::int64_t from = convertedBound(givenBound);
  PROMISE(std::trunc(o.bound) == o.bound, "lowerBound not a whole number" + where);
  PROMISE(o.bound >= static_cast<double>(from), "lowerBound fell below the one given" + where);
  if (o.bound == static_cast<double>(from)) {
    for (double e : o.R) PROMISE(e == 0.0 && !std::signbit(e), "R not all zeros though the bound did not rise" + where);
    return;
  }
  PROMISE(o.bound <= static_cast<double>(N), "lowerBound above N" + where);

  const std::vector<double> U = unitCopy(Xd, N);
  const std::vector<double> V = unitCopy(Yd, N);
  const double h = std::sin(eps * 0.5);
  const double chordSq = (4.0 * h) * h;

  // Columns without a direction (zero, or with a NaN or an infinite
  // component) are never candidates, so every frame is finite.
  for (double e : o.R) PROMISE(std::isfinite(e), "R not finite" + where);

  // R = Ry^T Rz(theta) Rx from two candidate frames: orthonormal as far as
  // the frames are, ||R^T R - I|| <= ex + (1 + ex) ey in the 2-norm,
  // which bounds every entry; 1e-13 covers the rounding of the product.
  double longest = 1.0;
  const double ex = worstFrameError(U, longest);
  const double ey = worstFrameError(V, longest);
  const double tau = ex + (1.0 + ex) * ey + 1e-13;
  double worst = 0.0;
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      double g = 0.0;
      for (int r = 0; r < 3; ++r) g += o.R[static_cast<std::size_t>(r + 3 * a)] * o.R[static_cast<std::size_t>(r + 3 * b)];
      worst = std::max(worst, std::fabs(g - (a == b ? 1.0 : 0.0)));
    }
  }
  Mat3 const& R = o.R;
  const double det = R[0] * (R[4] * R[8] - R[7] * R[5]) - R[3] * (R[1] * R[8] - R[7] * R[2]) +
                     R[6] * (R[1] * R[5] - R[4] * R[2]);
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, " max|R^T R - I| %.3g, det %.17g, tolerance %.3g", worst, det, tau);
  PROMISE(worst <= tau, std::string("R is not orthonormal:") + numbers + where);
  PROMISE(std::fabs(det - 1.0) <= 2.0 * tau, std::string("det R is not +1:") + numbers + where);

  // The engine counts |Rz Rx x - Ry y|^2, this |R x - y|^2 = |Ry^T w + (Ry^T Ry - I) y|^2
  // with w its vector: the two differ by at most D (2|w| + D), D = ey (|w| + |y|)
  // plus rounding; correspondences within that of the threshold may go
  // either way, all others must agree.
  const double w = 2.0 * longest * (1.0 + ex + ey);
  const double D = ey * (w + longest) + 1e-13 * longest;
  const double delta = D * (2.0 * w + D) + 1e-15;
  // eps lies in [0, pi] (others are refused), where the chord test is the
  // angle test that the pruning bounds (engine/rotationCheck.h), and every
  // column with a direction is used at unit length: every call is held to
  // the pruning's promise.
  std::vector<bool> sureInlier(N, false);
  std::int64_t sure = 0, maybe = 0;
  for (std::size_t k = 0; k < N; ++k) {
    Vec3 const x{U[3 * k], U[3 * k + 1], U[3 * k + 2]};
    const Vec3 u = times(R, x);
    const double dx = u[0] - V[3 * k], dy = u[1] - V[3 * k + 1], dz = u[2] - V[3 * k + 2];
    const double d = (dx * dx + dy * dy) + dz * dz;
    if (d <= chordSq - delta) {
      ++sure;
      sureInlier[k] = true;
    } else if (d <= chordSq + delta) {
      ++maybe;
    }
  }
  std::snprintf(numbers, sizeof numbers, " %lld sure and %lld borderline inliers, margin %.3g",
                static_cast<long long>(sure), static_cast<long long>(maybe), delta);
  PROMISE(static_cast<double>(sure) <= o.bound && o.bound <= static_cast<double>(sure + maybe),
          std::string("R does not make lowerBound inliers:") + numbers + where);
  // Every inlier of a rotation that reaches the bound survives. Only R's sure
  // inliers are known to reach it: a bound raised by borderline pairs (from
  // eps = pi - 2.1e-8 up the threshold rounds to 4 and antipodes count)
  // may be beyond every rotation, and then rightly nothing survives.
  if (static_cast<double>(sure) >= o.bound) {
    for (std::size_t k = 0; k < N; ++k) {
      PROMISE(kept[k] || !sureInlier[k], "column " + std::to_string(k + 1) + ", an inlier of R, was removed" + where);
    }
  }
}

// ------------------------------------------------------------ one call ---


int runOne(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  std::uint8_t b = in.u8();
  const int nlhs = b < 0xF0 ? 3 : b & 7;
  b = in.u8();
  const int nrhs = b < 0xF0 ? 5 : b & 7;
  b = in.u8();
  // Mostly small problems, for many calls a second; now and then up to 96.
  const std::size_t N = b < 0xE0 ? b % 33u : 33u + b % 64u;

  const Form fx = matrixForm(in, N, false);
  const Form fy = matrixForm(in, N, true);
  const Form fe = scalarForm(in);
  const Form fb = scalarForm(in);
  const Form fr = scalarForm(in);

  static const double kEps[] = {0.0,  -0.0,  1e-300, 1e-9,          1e-6,    1e-3,        0.0174532925199433,
                                0.05, 0.1,   0.5,    kPi / 4,       kPi / 2, std::nextafter(kPi / 2, 0.0),
                                2.0,  kPi,   std::nextafter(kPi, 0.0), std::nextafter(kPi, 4.0), 3.5, 4.0,
                                -1e-300, -0.05, -0.5, -1.0, kNaN, kInf, -kInf};
  b = in.u8();
  const double epsValue = b < 0x80 ? kEps[b % countOf(kEps)] : -1.0 + 5.0 * (in.u16() / 65535.0);

  static const double kBounds[] = {kNaN,   kInf,         -kInf,        2147483648.0, -2147483648.0,
                                   2147483647.0, -2147483649.0, 3e9, -3e9, 7.9, -2.9, -0.5, 0.5, 1e-300};
  b = in.u8();
  const double boundValue = b < 0xC0 ? -5.0 + static_cast<double>(b % (N + 11))
                            : b < 0xF0 ? static_cast<double>(N) + 0.999 - static_cast<double>(b % 3)
                                       : kBounds[b % countOf(kBounds)];
  static const double kRepeats[] = {1.0, 0.0, -0.0, kNaN, 2.0, -1.0, 1e-300, kInf};
  const double repeatValue = kRepeats[in.u8() % countOf(kRepeats)];

  b = in.u8();
  const long failAt = b >= 0xE0 ? 1 + (b - 0xE0) % 12 : 0;  // sometimes an allocation fails
  const bool twice = (in.u8() & 0x0F) == 1;
  Rng rng(in.u64());
  const Mat3 Q = randomRotation(rng);
  const double noise = (std::isfinite(epsValue) ? std::fabs(epsValue) : 0.1) * (in.u8() / 255.0);

  const std::size_t columns = std::max({fx.hollow ? 0 : fx.n, fy.n, N});
  std::vector<double> X, Y;
  makeColumns(in, rng, Q, noise, columns, X, Y);
  // Now and then the host's interrupt, pending from one of the first polls.
  b = in.u8();
  const long interruptAt = b >= 0xF0 && failAt == 0 ? 1 + (b & 3) : 0;

  const std::size_t arrays0 = standinLiveArrays();
  const std::size_t blocks0 = standinLiveBlocks();
  const std::size_t invalid0 = standinInvalidReleases();

  Owned inputs;
  double epsHeld = 0.0, boundHeld = 0.0, repeatHeld = 0.0;
  std::vector<double> epsValues{epsValue, 99.0, -1.0};
  std::vector<double> boundValues{boundValue, 1e9, -1e9};
  std::vector<double> repeatValues{repeatValue, 0.0, 1.0};
  inputs.arrays.push_back(makeArray(fx, X));
  inputs.arrays.push_back(makeArray(fy, Y));
  inputs.arrays.push_back(makeArray(fe, epsValues, &epsHeld));
  inputs.arrays.push_back(makeArray(fb, boundValues, &boundHeld));
  inputs.arrays.push_back(makeArray(fr, repeatValues, &repeatHeld));
  for (int k = 5; k < nrhs; ++k) inputs.arrays.push_back(makeArray(Form{mxDOUBLE_CLASS, 1, 1}, {1.0}));
  for (mxArray* a : inputs.arrays) {
    if (a == nullptr) fail("the stand-in could not make an input");
  }
  std::vector<const mxArray*> prhs(inputs.arrays.begin(), inputs.arrays.end());

  // What the plug-in must answer, check by check in its order.
  Message const* expected = nullptr;
  if (nlhs != 3) expected = &kCullOutputs;
  else if (nrhs != 5) expected = &kCullInputs;
  else if (!isRealNumber(fe)) expected = &kCullScalars;
  else if (!(epsHeld >= 0.0 && epsHeld <= kPi)) expected = &kEpsRange;  // NaN too
  else if (!isRealNumber(fb) || !isRealNumber(fr)) expected = &kCullScalars;
  else if (fx.cls != mxDOUBLE_CLASS || fy.cls != mxDOUBLE_CLASS) expected = &kDouble;
  else if (fx.m != 3 || fy.m != 3) expected = &kRows;
  else if (fx.complex || fx.sparse || fy.complex || fy.sparse) expected = &kRealFull;
  else if (fx.n > 2147483647u) expected = &kTooMany;
  else if (fy.n < fx.n) expected = &kYColumns;

  const std::string where = describe(fx.n, epsHeld, boundHeld, repeatHeld);
  std::vector<mxArray*> plhs(static_cast<std::size_t>(std::max(nlhs, 1)), nullptr);
  const unsigned long long allocations0 = standinAllocationCount();
  const unsigned long long polls0 = standinInterruptPolls();
  if (failAt > 0) standinFailAllocation(failAt);
  if (interruptAt > 0) standinInterruptAtPoll(interruptAt);
  const standin::CallReport report =
      standin::callPlugin(*gPlugin, nlhs, plhs.data(), nrhs, prhs.data());
  standinFailAllocation(0);
  standinInterruptAtPoll(0);
  const unsigned long long allocated = standinAllocationCount() - allocations0;
  const unsigned long long polls = standinInterruptPolls() - polls0;

  PROMISE(report.leakedBlocks == 0, "the call left mxMalloc blocks behind" + where);
  PROMISE(report.leakedArrays == 0, "the call left arrays behind" + where);
  PROMISE(report.discardedOutputs == 0, "the call filled outputs before it failed" + where);
  PROMISE(report.status == standin::CallStatus::Returned || report.status == standin::CallStatus::Raised,
          "the call ended with a foreign exception: " + report.message + where);
  if (report.status == standin::CallStatus::Raised) {
    bool known = false;
    for (Message const* m : {&kCullOutputs, &kCullInputs, &kCullScalars, &kEpsRange, &kDouble, &kRows,
                             &kRealFull, &kTooMany, &kYColumns, &kOutOfMemory, &kInterrupted})
      known = known || raisedAs(report, *m);
    PROMISE(known, "unknown message \"" + report.message + "\" (" + report.identifier + ")" + where);
  }

  const bool injected = failAt > 0 && allocated >= static_cast<unsigned long long>(failAt);
  const bool interrupted = interruptAt > 0 && polls >= static_cast<unsigned long long>(interruptAt);
  if (expected != nullptr) {
    PROMISE(raisedAs(report, *expected),
            std::string("expected \"") + expected->text + "\", got \"" + report.message + "\"" + where);
    PROMISE(allocated == 0, "the call allocated before its checks were done" + where);
    PROMISE(polls == 0, "the call polled the host's interrupt before its checks were done" + where);
  } else if (injected) {
    PROMISE(raisedAs(report, kOutOfMemory),
            "a failed allocation did not end the call with \"Out of memory.\"" + where);
    PROMISE(allocated == static_cast<unsigned long long>(failAt), "the call went on allocating after a failure" + where);
  } else if (interrupted) {
    PROMISE(raisedAs(report, kInterrupted), "a pending interrupt did not end the call with cull:interrupted" + where);
    PROMISE(polls == static_cast<unsigned long long>(interruptAt), "the call went on after the interrupt" + where);
  } else {
    PROMISE(report.status == standin::CallStatus::Returned, "a valid call raised \"" + report.message + "\"" + where);
    const Outputs first = readOutputs(plhs.data());
    // X may have been made wider than N: its columns are the correspondences.
    checkResult(first, mxGetPr(inputs.arrays[0]), mxGetPr(inputs.arrays[1]), fx.n, epsHeld, boundHeld, repeatHeld);
    for (mxArray*& o : plhs) {
      mxDestroyArray(o);
      o = nullptr;
    }
    if (twice) {  // nothing is kept from a call: the same call, the same bits
      const standin::CallReport again =
          standin::callPlugin(*gPlugin, nlhs, plhs.data(), nrhs, prhs.data());
      PROMISE(again.status == standin::CallStatus::Returned, "the second call failed" + where);
      PROMISE(sameBits(first, readOutputs(plhs.data())), "the second call answered differently" + where);
      for (mxArray*& o : plhs) {
        mxDestroyArray(o);
        o = nullptr;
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
  static standin::Plugin loaded = standin::loadPlugin(CULL_PLUGIN_PATH);
  if (loaded.status != standin::LoadStatus::Loaded) {
    std::fprintf(stderr, "fuzz_mex_call: %s\n", loaded.error.c_str());
    std::exit(2);
  }
  gPlugin = &loaded;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return runOne(data, size); }
