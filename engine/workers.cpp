#include "engine/workers.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#define CULL_SPIN_PAUSE() _mm_pause()
#else
#define CULL_SPIN_PAUSE() std::this_thread::yield()
#endif

namespace cull {

namespace {

// A candidate's share of work takes tens of microseconds; waking a sleeping
// thread costs about as much, so each side spins this many rounds before it
// sleeps.
constexpr int kSpinRounds = 1 << 14;

// The CPUs this process may run on: its affinity mask where the system
// has one (a container or taskset may allow fewer than the machine has),
// the machine's cores elsewhere; 0 when unknown.
unsigned usableCpus() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int cpus = CPU_COUNT(&set);
    if (cpus > 0) return static_cast<unsigned>(cpus);
  }
#endif
  return std::thread::hardware_concurrency();
}

}  // namespace

struct Workers::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  std::atomic<std::uint64_t> generation{0};
  // The run a worker may join: its generation (high 32 bits), whether it is
  // closed (kClosed) and how many workers are in it (the low bits).
  std::atomic<std::uint64_t> ticket{0};
  // Written under the mutex by the destructor, read by workers without it.
  std::atomic<bool> stop{false};
  void (*task)(void*, std::int32_t) = nullptr;
  void* context = nullptr;
  std::int32_t parts = 0;
  std::vector<std::thread> threads;
};

namespace {

constexpr std::uint64_t kClosed = std::uint64_t{1} << 31;
constexpr std::uint64_t kInRun = kClosed - 1;

// Joins the run of generation `now` unless it is closed already.
bool join(Workers::Shared& shared, std::uint64_t now) {
  std::uint64_t ticket = shared.ticket.load(std::memory_order_acquire);
  for (;;) {
    if ((ticket >> 32) != (now & 0xffffffffu) || (ticket & kClosed) != 0) return false;
    if (shared.ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel,
                                            std::memory_order_acquire))
      return true;
  }
}

void workerLoop(Workers::Shared* shared, std::int32_t part) {
  std::uint64_t seen = 0;
  for (;;) {
    std::uint64_t now = shared->generation.load(std::memory_order_acquire);
    for (int round = 0; now == seen && round < kSpinRounds; ++round) {
      CULL_SPIN_PAUSE();
      now = shared->generation.load(std::memory_order_acquire);
    }
    if (now == seen) {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->wake.wait(lock, [&] {
        return shared->generation.load(std::memory_order_acquire) != seen;
      });
      now = shared->generation.load(std::memory_order_acquire);
    }
    seen = now;
    if (shared->stop.load(std::memory_order_acquire)) return;
    if (!join(*shared, now)) continue;
    if (part < shared->parts) shared->task(shared->context, part);
    const std::uint64_t left = shared->ticket.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if ((left & kInRun) == 0 && (left & kClosed) != 0) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->done.notify_one();
    }
  }
}

}  // namespace

std::int32_t threadCount(std::int32_t threads) {
  if (threads < 0) return 1;
  if (threads == 0) {
    const unsigned cores = usableCpus();
    threads = cores > 0 && cores < 65536 ? static_cast<std::int32_t>(cores) : 1;
  }
  return threads < kMaxThreads ? threads : kMaxThreads;
}

Workers::Workers(std::int32_t threads, std::int32_t share) : share_(share > 0 ? share : 1) {
  const std::int32_t wanted = threadCount(threads);
  if (wanted <= 1) return;
  try {
    shared_ = std::make_unique<Shared>();
    shared_->threads.reserve(static_cast<std::size_t>(wanted - 1));
    for (std::int32_t part = 1; part < wanted; ++part) {
      shared_->threads.emplace_back(workerLoop, shared_.get(), part);
      ++size_;
    }
  } catch (...) {
    // Fewer threads give the same results, only later.
    if (!shared_) size_ = 1;
  }
}

Workers::~Workers() {
  if (!shared_) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop.store(true, std::memory_order_release);
    shared_->generation.fetch_add(1, std::memory_order_release);
  }
  shared_->wake.notify_all();
  for (std::thread& t : shared_->threads) t.join();
}

void Workers::run(void (*task)(void*, std::int32_t), void* context, std::int32_t parts) {
  if (size_ <= 1 || parts <= 1) {
    task(context, 0);
    return;
  }
  Shared& s = *shared_;
  s.task = task;
  s.context = context;
  s.parts = parts;
  const std::uint64_t now = s.generation.load(std::memory_order_relaxed) + 1;
  s.ticket.store((now & 0xffffffffu) << 32, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.generation.store(now, std::memory_order_release);
  }
  s.wake.notify_all();
  task(context, 0);
  // A worker that has not joined by now stays out: the parts that did join
  // have taken all the work, and a thread held up elsewhere (the machine is
  // shared) must not hold up the call.
  const std::uint64_t ticket = s.ticket.fetch_or(kClosed, std::memory_order_acq_rel);
  if ((ticket & kInRun) == 0) return;
  for (int round = 0; round < kSpinRounds; ++round) {
    if ((s.ticket.load(std::memory_order_acquire) & kInRun) == 0) return;
    CULL_SPIN_PAUSE();
  }
  std::unique_lock<std::mutex> lock(s.mutex);
  s.done.wait(lock, [&] { return (s.ticket.load(std::memory_order_acquire) & kInRun) == 0; });
}

}  // namespace cull
