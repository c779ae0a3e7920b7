#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/monitor.h"
#include "engine/scratch.h"
#include "engine/workers.h"

namespace cull {

// Copies `columns` directions, (x, y, z) triples, at unit length: each is
// divided by its length, three divisions by the same norm, no reciprocal. A
// column whose squares overflow or underflow is first divided by its largest
// magnitude, so that it keeps its direction; a zero column becomes NaN, and a
// column with a NaN or infinite component is divided as it stands.
void copyUnit(double const* from, double* to, std::size_t columns);

// Drops the correspondences whose unit copy in X or Y has no direction (a
// zero column, or one with a NaN or infinite component: its copy has a
// component that is not finite), moving the others to the front in their
// order, ids with them. No rotation makes such a correspondence an inlier,
// so it is no candidate and no possible inlier of another candidate either.
// Returns the number kept.
std::int32_t dropUndirected(std::uint64_t* ids, double* X, double* Y, std::int32_t count);

// Prunes count correspondences given as the host's own 3 x count direction
// arrays X and Y (read only, any length, not necessarily unit): copies both at
// unit length into scratch, removes those without a direction
// (dropUndirected), runs one pass, or repeated passes while a pass removes
// something when `repeat` is set, on the others, and frees the copies.
//
// eps, the inlier angle in radians, must lie in [0, pi]: the pruning's
// comparisons and its inlier count agree only there (the plug-in refuses
// other values). Returns the survivor count n; ids[0 .. n-1] then name the
// survivors in the order the engine leaves them. R gets the best rotation found (untouched
// when none beat lowerBound) and lowerBoundOut the final lower bound.
// std::bad_alloc leaves it with every scratch block released.
//
// threads: 1 runs everything on the calling thread; more share each
// candidate's work among that many threads (0: one per core), started for
// this call and joined before it returns. Every result is the same bit for
// bit for any number of threads. Only the calling thread allocates.
//
// monitor, when given, is polled on the calling thread as the passes go;
// when it asks to stop, Cancelled is thrown with every block released and
// R and lowerBoundOut unwritten.
std::int32_t _cull(std::uint64_t* ids, double const* X, double const* Y, std::int32_t count,
                   double eps, std::int32_t lowerBound, bool repeat, double* R,
                   std::int32_t& lowerBoundOut, ScratchAllocator const& scratch = heapScratch(),
                   std::int32_t threads = 1, Monitor const* monitor = nullptr);

// _cull on the threads of `workers` (null: the calling thread alone), a pool
// that the caller owns and may keep for several calls.
std::int32_t _cullOn(Workers* workers, std::uint64_t* ids, double const* X, double const* Y,
                     std::int32_t count, double eps, std::int32_t lowerBound, bool repeat,
                     double* R, std::int32_t& lowerBoundOut,
                     ScratchAllocator const& scratch = heapScratch(),
                     Monitor const* monitor = nullptr);

// Passes of the engine on the survivors of the previous pass, each with the
// highest lower bound so far, until a pass removes nothing. The contract of
// one pass, carried over all of them; X and Y are unit directions and are
// compacted in place. workers, when given, share the work of every pass;
// watch, when given, is ticked before every candidate, its progress
// numbering the passes from 1.
std::int32_t cullRep(std::uint64_t* ids, double* X, double* Y, std::int32_t count, double eps,
                     std::int32_t lowerBound, double* R, std::int32_t& lowerBoundOut,
                     ScratchAllocator const& scratch = heapScratch(), Workers* workers = nullptr,
                     Watch* watch = nullptr);

}  // namespace cull
