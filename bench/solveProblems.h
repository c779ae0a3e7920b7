#pragma once

// The problems of the pipeline's benchmarks, shared with the program that
// writes them out for other solvers: N correspondences, a share of
// outliers, eps = 1 degree (roadProblem: any whole number of degrees),
// inlier noise up to 0.9 eps, one seed each.

#include <cstdint>

#define PROBLEMS_WITHOUT_GTEST
#include "problems.h"

namespace solvebench {

constexpr double kEps = 3.141592653589793 / 180.0;
constexpr int kSeeds = 6;  // problems per (N, outlier share)

inline problems::Problem benchProblem(std::int32_t n, std::int32_t outlierPercent, int seed) {
  problems::Recipe r;
  r.count = n;
  r.inlierFraction = 1.0 - outlierPercent / 100.0;
  r.eps = kEps;
  r.maxNoise = 0.9 * kEps;
  return problems::makeProblem(r, 0x5EA4C4u + 1000u * static_cast<std::uint64_t>(n) +
                                      10u * static_cast<std::uint64_t>(outlierPercent) +
                                      static_cast<std::uint64_t>(seed));
}

inline problems::Problem roadProblem(std::int32_t n, std::int32_t outlierPercent,
                                    std::int32_t epsDegrees, int seed) {
  problems::Recipe r;
  r.count = n;
  r.inlierFraction = 1.0 - outlierPercent / 100.0;
  r.eps = epsDegrees * kEps;
  r.maxNoise = 0.9 * r.eps;
  return problems::makeProblem(r, 0x20AD5u + 1000003u * static_cast<std::uint64_t>(n) +
                                      1009u * static_cast<std::uint64_t>(outlierPercent) +
                                      101u * static_cast<std::uint64_t>(epsDegrees) +
                                      static_cast<std::uint64_t>(seed));
}

}  // namespace solvebench
