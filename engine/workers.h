#pragma once

#include <cstdint>
#include <memory>

namespace cull {

// Threads that share the work of one call: the calling thread plus
// size() - 1 workers, started by the constructor and joined by the
// destructor; threadCount(threads) of them in all. When the system refuses a
// thread, the pool keeps the ones it has: every result of the engine is the
// same for any number of threads.
//
// A candidate's pairs are handed out in shares of consecutive positions,
// one share at a time to whichever thread is free: shareFor(count) of them,
// about a quarter of a thread's part, but at least smallestShare() and at
// most share() (which is at least 1).
//
// Workers only compute on memory the caller hands them; they never allocate
// and never call into a host.
class Workers {
 public:
  explicit Workers(std::int32_t threads, std::int32_t share = 256);
  ~Workers();
  Workers(Workers const&) = delete;
  Workers& operator=(Workers const&) = delete;

  std::int32_t size() const { return size_; }
  std::int32_t share() const { return share_; }
  std::int32_t smallestShare() const { return share_ < 16 ? share_ : 16; }
  std::int32_t shareFor(std::int32_t count) const {
    const std::int32_t quarter = count / (4 * size_);
    return quarter > share_ ? share_ : (quarter < smallestShare() ? smallestShare() : quarter);
  }
  // The most shares that any count up to `count` is split into: a share of
  // a quarter of a part still leaves at most 8 * size() of them.
  std::int64_t mostShares(std::int32_t count) const {
    const std::int64_t small = count / smallestShare() + 1;
    const std::int64_t large = count / share_ + 8 * std::int64_t{size_} + 2;
    return small < large ? small : large;
  }

  // Runs task(context, 0) on the calling thread and task(context, part),
  // 1 <= part < parts <= size(), on each worker that joins before part 0
  // returns; returns once every part that started has returned, and what
  // they wrote is then visible to the caller. Each part runs at most once,
  // so a task must take its work from what is left, until nothing is.
  void run(void (*task)(void* context, std::int32_t part), void* context, std::int32_t parts);

  struct Shared;

 private:
  std::int32_t size_ = 1;
  std::int32_t share_ = 256;
  std::unique_ptr<Shared> shared_;
};

// At most this many threads share a call.
constexpr std::int32_t kMaxThreads = 64;

// The number of threads that `threads` asks for: itself when positive, one
// per CPU that this process may use for 0 (1 when that is unknown), 1 when
// negative; never more than kMaxThreads.
std::int32_t threadCount(std::int32_t threads);

}  // namespace cull
