#include "gateway/hostMonitor.h"

#include <cstdio>
#include <new>
#include <string>

#include "gateway/progress.h"
#include "mex.h"

// Octave's mex.h defines HAVE_OCTAVE, and a plug-in built by mkoctfile may
// use Octave's own API: its interrupt state and octave_quit.
#if defined(HAVE_OCTAVE)
#include "quit.h"
#else
// MATLAB's libut has it, but no header of MATLAB's declares it. MATLAB is not
// available where cull is built, so against MATLAB itself this is untested;
// the stand-in host's libut answers it in the plug-in tests.
extern "C" bool utIsInterruptPending(void);
#endif

namespace cull {

namespace {
// A few lines a second: more would only flicker.
constexpr std::chrono::milliseconds kLineInterval{250};
}  // namespace

bool hostInterruptPending() {
#if defined(HAVE_OCTAVE)
  return octave_interrupt_state > 0;
#else
  return utIsInterruptPending();
#endif
}

void passInterruptToHost() {
#if defined(HAVE_OCTAVE)
  if (octave_interrupt_state > 0) octave_quit();
#endif
}

CallMonitor::CallMonitor(bool progress) : progress_(progress) {
  monitor_.poll = &CallMonitor::poll;
  monitor_.context = this;
}

CallMonitor::~CallMonitor() {
  if (shown_) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

bool CallMonitor::poll(void* context, Progress const& progress) {
  CallMonitor& self = *static_cast<CallMonitor*>(context);
  if (self.progress_) self.show(progress);
  return hostInterruptPending();
}

void CallMonitor::show(Progress const& progress) {
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now < nextLine_) return;
  nextLine_ = now + kLineInterval;
  try {
    std::string line = progressLine(progress);
    if (line.size() < width_) line.append(width_ - line.size(), ' ');
    width_ = line.size();
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  } catch (std::bad_alloc const&) {
    // No line this time; the call goes on.
  }
}

}  // namespace cull
