#pragma once

// The host's side of a long plug-in call: its interrupt (Ctrl-C) and the
// progress line.

#include <chrono>
#include <cstddef>

#include "engine/monitor.h"

namespace cull {

// True when the host has an interrupt pending: in the Octave build, Octave's
// own interrupt state; in the MATLAB build and the stand-in's, the host's
// utIsInterruptPending (libut).
bool hostInterruptPending();

// Hands a pending interrupt back to the host its own way, once the call has
// released everything: the Octave build throws Octave's interrupt exception
// through octave_quit, as Octave's own loops do, which ends the statement as
// Ctrl-C always does and leaves the session at its prompt. Returns when the
// host has no such way (MATLAB, the stand-in) or nothing is pending; the
// caller then raises cull:interrupted.
void passInterruptToHost();

// The monitor of one plug-in call. It stops the call when the host has an
// interrupt pending, and with `progress` set it keeps progressLine on
// stderr up to date, a few times a second, on one line that the destructor
// ends. Neither changes a result.
class CallMonitor {
 public:
  explicit CallMonitor(bool progress);
  ~CallMonitor();
  CallMonitor(CallMonitor const&) = delete;
  CallMonitor& operator=(CallMonitor const&) = delete;

  Monitor const* monitor() const { return &monitor_; }

 private:
  static bool poll(void* context, Progress const& progress);
  void show(Progress const& progress);

  Monitor monitor_;
  bool progress_;
  bool shown_ = false;
  std::size_t width_ = 0;  // of the line on screen, which a shorter one must cover
  std::chrono::steady_clock::time_point nextLine_{};
};

}  // namespace cull
