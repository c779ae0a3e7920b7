#pragma once

#include <cstdint>

namespace cull {

// The host passes every number as a double. These turn the lowerBound and
// repeat arguments into the engine's types without undefined behaviour.

// Truncation toward zero. NaN, +-infinity and every value outside the open
// range (-2^31, 2^31) give -2^31: such a bound is no bound at all, and a huge
// positive value must not pass for a real count.
inline std::int32_t toLowerBound(double value) {
  if (value > -2147483648.0 && value < 2147483648.0) return static_cast<std::int32_t>(value);
  return INT32_MIN;
}

// True for every value that is not equal to 0.0, NaN included.
inline bool toRepeat(double value) { return value != 0.0; }

}  // namespace cull
