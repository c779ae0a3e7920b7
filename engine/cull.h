#pragma once

#include <cstdint>

#include "engine/scratch.h"

namespace cull {

class Watch;
class Workers;

// One pass of provable outlier pruning.
//
// Positions 0 .. count-1 of ids, X and Y are the live correspondences: X and Y
// hold `count` unit directions each as consecutive (x, y, z) triples, ids the
// caller's index of each. eps, the inlier angle, lies in [0, pi]. Every
// correspondence is tried at most once as a candidate inlier; one that no
// rotation about its own axis can make part of more than lowerBound - 1
// inliers is removed by moving the last live entry into its place. On the way
// each swept candidate's best rotation is counted against all live
// correspondences, and whenever it beats the lower bound, the bound rises to
// its inlier count (angle at most eps).
//
// Returns the number of survivors n <= count (0 for count <= 0); positions
// 0 .. n-1 then hold them, in the order the removals leave them, and later
// positions mean nothing. R (nine doubles, column-major) is written in full
// each time the bound rises and is untouched otherwise; lowerBoundOut gets the
// final bound, never below lowerBound. Nothing is kept between calls.
//
// workers, when given, share each candidate's work; every result is the same
// bit for bit with or without them, for any number of threads. watch, when
// given, is ticked on the calling thread before every candidate, with the
// pass's progress; when its monitor asks to stop, Cancelled is thrown with
// every block released.
//
// Working memory is taken once per pass: 4*count interval ends, count bits
// and count counts (32 bits each) from the heap (with workers of more than
// one thread also 92 bytes per share, count / 256 + 8 per thread at most,
// and up to 4 MiB of interval ends for candidates swept side by side, one a
// thread, where the blocks of a few fit), count doubles from `scratch`.
// std::bad_alloc leaves it with every block released and lowerBoundOut
// unwritten.
std::int32_t cull(std::uint64_t* ids, double* X, double* Y, std::int32_t count, double eps,
                  std::int32_t lowerBound, double* R, std::int32_t& lowerBoundOut,
                  ScratchAllocator const& scratch = heapScratch(), Workers* workers = nullptr,
                  Watch* watch = nullptr);

}  // namespace cull
