#pragma once

// The heap of a benchmark program, counted: including this header (in one
// source of the program) replaces malloc, calloc, realloc, free and the
// aligned allocators (glibc lets an executable do that; every library, and
// operator new, then calls these). They keep the live byte count, by
// malloc_usable_size, and its high-water mark: the peak a call adds is the
// mark during the call less the count before it. vmHWMkB and resetHWM read
// and reset the process's VmHWM (whole pages, and only those touched), a
// coarse cross-check. Linux with glibc only.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
// Atomic: a thread of the plug-in's pool frees its start-up record itself.
std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

inline void* counted(void* p) {
  if (p != nullptr) {
    const std::size_t live = gLive.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
  }
  return p;
}
inline void uncount(void* p) {
  if (p != nullptr) gLive.fetch_sub(malloc_usable_size(p));
}
}  // namespace

extern "C" {
void* malloc(std::size_t bytes) { return counted(__libc_malloc(bytes)); }
void* calloc(std::size_t n, std::size_t size) { return counted(__libc_calloc(n, size)); }
void* realloc(void* p, std::size_t bytes) {
  uncount(p);
  void* q = __libc_realloc(p, bytes);
  if (q == nullptr && bytes != 0) {
    counted(p);  // the old block stays
    return nullptr;
  }
  return counted(q);
}
void free(void* p) {
  uncount(p);
  __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t bytes) { return counted(__libc_memalign(alignment, bytes)); }
void* aligned_alloc(std::size_t alignment, std::size_t bytes) { return memalign(alignment, bytes); }
int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) {
  void* p = memalign(alignment, bytes);
  if (p == nullptr) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}

inline long vmHWMkB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

inline bool resetHWM() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear);
}
