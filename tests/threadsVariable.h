#pragma once

// CULL_NUM_THREADS for the plug-ins' tests, which read it at each call.

#include <cstdlib>

namespace threadsVariable {

// Sets the variable; null unsets it. Windows' C runtime removes a variable
// set to the empty string.
inline void set(const char* value) {
#if defined(_WIN32)
  _putenv_s("CULL_NUM_THREADS", value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv("CULL_NUM_THREADS", value, 1);
  } else {
    unsetenv("CULL_NUM_THREADS");
  }
#endif
}

// What a plug-in raises for any other value.
constexpr const char* kRefused =
    "Invalid CULL_NUM_THREADS. Expected it unset or empty (one thread), 0 (one thread per core) "
    "or a positive whole number of threads.";

}  // namespace threadsVariable
