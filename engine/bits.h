#pragma once

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace cull {

// Index of the lowest set bit of a nonzero word.
inline std::int32_t trailingZeros(std::uint64_t word) {
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long index;
  _BitScanForward64(&index, word);
  return static_cast<std::int32_t>(index);
#else
  return __builtin_ctzll(word);
#endif
}

// Number of set bits, without assuming the POPCNT instruction.
inline std::int32_t bitCount(std::uint64_t word) {
  word = word - ((word >> 1) & 0x5555555555555555u);
  word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
  word = (word + (word >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return static_cast<std::int32_t>((word * 0x0101010101010101u) >> 56);
}

}  // namespace cull
