#pragma once

// What the plug-ins' tests share: host arrays the test owns, and the check
// that a call left nothing behind in the stand-in host.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "standin.h"

namespace pluginCalls {

// A host array owned by the test.
struct Array {
  mxArray* a;
  explicit Array(mxArray* made) : a(made) {}
  Array(Array&& other) noexcept : a(other.a) { other.a = nullptr; }
  Array(Array const&) = delete;
  ~Array() {
    if (a != nullptr) mxDestroyArray(a);
  }
};

// An m x n double array, filled from `values` (column-major) when given.
inline Array doubles(std::size_t m, std::size_t n, std::vector<double> const& values = {}) {
  Array made(standinCreateArray(mxDOUBLE_CLASS, m, n, mxREAL));
  if (!values.empty()) std::memcpy(mxGetPr(made.a), values.data(), values.size() * sizeof(double));
  return made;
}

// No block, array or output left over by the call.
inline void expectClean(standin::CallReport const& report) {
  EXPECT_EQ(report.leakedBlocks, 0u);
  EXPECT_EQ(report.leakedArrays, 0u);
  EXPECT_EQ(report.discardedOutputs, 0u);
}

}  // namespace pluginCalls
