#include "geometry/arcsineBounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numbers.h"

namespace {

using numbers::bitsOf;
using numbers::show;
using numbers::uniform01;

using cull::capByArcsine;
using cull::exceedsArcsine;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

double below(double v) { return std::nextafter(v, -kInf); }
double above(double v) { return std::nextafter(v, kInf); }

// The two comparisons as written, the arcsine always formed.
double capAsWritten(double ext, double T) {
  if (T <= 1.0) {
    const double g = std::asin(T);
    if (!(g > ext)) ext = g;
  }
  return ext;
}

bool exceedsAsWritten(double edge, double x) { return edge > std::asin(x); }

// Candidates for the other operand around a value v and around asin(v): the
// points where either the quick test or the written one turns.
std::vector<double> operandsAround(double v, double extra) {
  std::vector<double> out = {kNaN, -kInf, kInf, -1.0, 0.0, -0.0, 1.0, v, below(v), above(v), extra, below(extra),
                             above(extra)};
  const double g = std::asin(v);
  if (g == g) {
    out.insert(out.end(), {g, below(g), above(g)});
  }
  return out;
}

// T at and around the threshold 2^-20 and around 1, the usual caps
// (eps = 0.02 gives T near 0.083 / sin betax), and the values that must
// take the written path: tiny, zero, negative, above 1, NaN.
TEST(CapByArcsine, AgreesWithTheWrittenCapBitForBit) {
  const std::vector<double> Ts = {0x1p-20, below(0x1p-20), above(0x1p-20), 1e-7,   1e-300, 5e-324, 0.0,
                                  -0.0,    -0.25,          0.0827,         0.3,    0.5,    below(1.0), 1.0,
                                  above(1.0), 2.0,         kInf,           kNaN};
  for (const double T : Ts) {
    for (const double ext : operandsAround(T, 0.5 * T)) {
      const std::string where = "T=" + show(T) + " ext=" + show(ext);
      ASSERT_EQ(bitsOf(capByArcsine(ext, T)), bitsOf(capAsWritten(ext, T))) << where;
    }
  }
}

// Extensions a few ulps from T and from asin(T), where the two tests part,
// over T from far below the threshold to 1.
TEST(CapByArcsine, AgreesNearTheTurningPointsOnRandomCaps) {
  constexpr std::uint64_t kSeed = 57721;
  constexpr int kSamples = 20000;
  std::mt19937_64 rng(kSeed);
  for (int i = 0; i < kSamples; ++i) {
    const double T = std::exp2(-30.0 * uniform01(rng));
    const double anchor = (i % 2 == 0) ? T : std::asin(T);
    double ext = anchor;
    for (int k = static_cast<int>(rng() % 64); k > 0; --k) ext = (i % 4 < 2) ? below(ext) : above(ext);
    const std::string where =
        "seed " + std::to_string(kSeed) + " sample " + std::to_string(i) + ": T=" + show(T) + " ext=" + show(ext);
    ASSERT_EQ(bitsOf(capByArcsine(ext, T)), bitsOf(capAsWritten(ext, T))) << where;
  }
}

// x at and around the ends 2^-1000 and 0.5 of the quick test's range, the
// usual sin eps / sin beta, and values outside it; edges around fl(1.25 x)
// and around asin(x).
TEST(ExceedsArcsine, AgreesWithTheWrittenTestBitForBit) {
  const std::vector<double> xs = {0x1p-1000, below(0x1p-1000), above(0x1p-1000), 1e-305, 5e-324, 0.0, -0.0,
                                  -0.02,     0.02,             0.2,              below(0.5), 0.5,  above(0.5),
                                  0.9,       1.0,              above(1.0),       kInf,      kNaN};
  for (const double x : xs) {
    for (const double edge : operandsAround(x, 1.25 * x)) {
      const std::string where = "x=" + show(x) + " edge=" + show(edge);
      ASSERT_EQ(exceedsArcsine(edge, x), exceedsAsWritten(edge, x)) << where;
    }
  }
}

TEST(ExceedsArcsine, AgreesNearTheTurningPointsOnRandomArguments) {
  constexpr std::uint64_t kSeed = 66743;
  constexpr int kSamples = 20000;
  std::mt19937_64 rng(kSeed);
  for (int i = 0; i < kSamples; ++i) {
    const double x = std::exp2(-40.0 * uniform01(rng));
    const double anchor = (i % 2 == 0) ? 1.25 * x : std::asin(x);
    double edge = anchor;
    for (int k = static_cast<int>(rng() % 64); k > 0; --k) edge = (i % 4 < 2) ? below(edge) : above(edge);
    const std::string where =
        "seed " + std::to_string(kSeed) + " sample " + std::to_string(i) + ": x=" + show(x) + " edge=" + show(edge);
    ASSERT_EQ(exceedsArcsine(edge, x), exceedsAsWritten(edge, x)) << where;
  }
}

}  // namespace
