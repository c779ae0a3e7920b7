/*
 * Evaluates a batch of candidates in parallel, one whole candidate per thread at a time. Threads
 * draw indices from a shared atomic counter, so a slow candidate holds up only its own thread, and
 * each result goes to the slot of its index.
 */
#include "engine/sweepAhead.h"

#include <algorithm>
#include <atomic>

#include "engine/classify.h"
#include "engine/rotationCheck.h"
#include "engine/sortLabels.h"
#include "engine/workers.h"

namespace cull {

namespace {

struct AheadJob {
  Pass const* pass;
  std::int32_t const* positions;
  std::int32_t size;
  LimitLabel* const* blocks;
  SweptAhead* out;
  std::atomic<std::int32_t> next{0};
};

// Takes candidates until none is left; each is the one thread's work, with
// the pass's constants and live set, its own interval ends and no workers.
void sweepCandidates(void* context, std::int32_t) {
  auto& job = *static_cast<AheadJob*>(context);
  for (;;) {
    // Relaxed is enough: the counter only hands out distinct indices, and Workers::run makes the
    // results visible.
    const std::int32_t m = job.next.fetch_add(1, std::memory_order_relaxed);
    if (m >= job.size) return;
    Pass alone = *job.pass;
    // Keeps the calls below from starting a run inside this one; the pool holds one task at a
    // time.
    alone.workers = nullptr;
    if (m > 0) alone.labels = job.blocks[m - 1];
    SweptAhead& a = job.out[m];
    a.candidate.i = job.positions[m];
    a.candidate.countBound = 0;
    classifyPairs(alone, a.candidate);
    a.ub = sweepCandidate(alone, a.candidate, a.theta);
    a.inliers = countCandidateRotation(alone, a.candidate, a.theta);
  }
}

}  // namespace

void sweepAhead(Pass const& pass, std::int32_t const* positions, std::int32_t size,
                LimitLabel* const* blocks, SweptAhead* out) {
  AheadJob job;
  job.pass = &pass;
  job.positions = positions;
  job.size = size;
  job.blocks = blocks;
  job.out = out;
  const std::int32_t threads = pass.workers != nullptr ? pass.workers->size() : 1;
  if (threads <= 1) {
    sweepCandidates(&job, 0);
    return;
  }
  pass.workers->run(sweepCandidates, &job, std::min(threads, size));
}

}  // namespace cull
