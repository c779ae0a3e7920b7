#pragma once

#include <chrono>
#include <cstdint>
#include <exception>

namespace cull {

// How far a long call has come, for a progress report.
struct Progress {
  enum class Stage : std::uint8_t { Pruning, Search };
  Stage stage = Stage::Pruning;
  std::int32_t pass = 0;       // pruning: the pass under way, from 1
  std::int64_t done = 0;       // pruning: candidates tried in this pass; search: cubes evaluated
  std::int64_t total = 0;      // pruning: live correspondences when the pass began; search: the cube limit
  std::int32_t survivors = 0;  // pruning: correspondences still live
  std::int32_t best = 0;       // the lower bound (pruning) or the best count found (search)
  std::int32_t bound = 0;      // search: no rotation has more inliers than this, as far as known
};

// A caller's watch over a long call: poll runs on the calling thread only,
// never on a worker, at most every kPollInterval; it may report progress,
// and returns true to stop the call. It must not throw.
struct Monitor {
  bool (*poll)(void* context, Progress const& progress) = nullptr;
  void* context = nullptr;
};

// Thrown by the engine and the search on the calling thread when a monitor
// asked them to stop; by then everything the call took has been released
// or is released by the unwinding, and no result has been written that the
// caller reads.
struct Cancelled : std::exception {
  const char* what() const noexcept override { return "the call was stopped by its monitor"; }
};

constexpr std::chrono::milliseconds kPollInterval{50};

// A call's side of a monitor (none: nothing happens): the progress it
// reports, which the watched code keeps up to date, and when it last polled.
// tick polls when kPollInterval has passed since the last poll, and at the
// first tick. A stop never changes a result: the call ends by Cancelled
// instead of returning one.
class Watch {
 public:
  explicit Watch(Monitor const* monitor) : monitor_(monitor) {}
  bool active() const { return monitor_ != nullptr && monitor_->poll != nullptr; }
  // Throws Cancelled when the monitor asks to stop.
  void tick() {
    if (!active()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + kPollInterval;
    if (monitor_->poll(monitor_->context, progress)) throw Cancelled();
  }

  Progress progress;

 private:
  Monitor const* monitor_;
  std::chrono::steady_clock::time_point next_{};
};

}  // namespace cull
