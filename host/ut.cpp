// The stand-in utility library: the host's interrupt (Ctrl-C) as a plug-in
// polls it, and the host-side switch that makes one pending.

#include <cstdint>

#include "standin.h"

namespace {

struct Interrupts {
  unsigned long long polls = 0;
  unsigned long long pendingFrom = 0;  // 0: never
};

Interrupts& interrupts() {
  static Interrupts state;
  return state;
}

}  // namespace

extern "C" {

CULL_UT_API bool utIsInterruptPending(void) {
  Interrupts& s = interrupts();
  ++s.polls;
  return s.pendingFrom != 0 && s.polls >= s.pendingFrom;
}

void standinInterruptAtPoll(std::int64_t k) {
  Interrupts& s = interrupts();
  s.pendingFrom = k > 0 ? s.polls + static_cast<unsigned long long>(k) : 0;
}

unsigned long long standinInterruptPolls(void) { return interrupts().polls; }

}  // extern "C"
