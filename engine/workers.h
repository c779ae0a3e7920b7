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
// Workers only compute on memory the caller hands them; they never allocate
// and never call into a host.
class Workers {
 public:
  explicit Workers(std::int32_t threads);
  ~Workers();
  Workers(Workers const&) = delete;
  Workers& operator=(Workers const&) = delete;

  std::int32_t size() const { return size_; }

  // Runs task(context, part) for part = 0 .. parts-1 (parts <= size()), part 0
  // on the calling thread, and returns once every part has returned.
  void run(void (*task)(void* context, std::int32_t part), void* context, std::int32_t parts);

  struct Shared;

 private:
  std::int32_t size_ = 1;
  std::unique_ptr<Shared> shared_;
};

// No candidate's work is split further than this.
constexpr std::int32_t kMaxThreads = 64;

// The number of threads that `threads` asks for: itself when positive, one
// per core for 0 (1 when the core count is unknown), 1 when negative; never
// more than kMaxThreads.
std::int32_t threadCount(std::int32_t threads);

}  // namespace cull
