#pragma once

// Small helpers for tests that compare doubles exactly.

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

namespace numbers {

// Uniform in [0, 1) from 53 random bits: std::uniform_real_distribution
// differs between standard libraries, so a seed would not replay elsewhere.
inline double uniform01(std::mt19937_64& rng) {
  return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

// All 17 significant digits, enough to read a failing double back exactly.
inline std::string show(double v) {
  std::ostringstream out;
  out.precision(17);
  out << v;
  return out.str();
}

inline std::uint64_t bitsOf(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace numbers
