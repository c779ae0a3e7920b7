// The stand-in plug-in library: raising an error back to the host.

#include <cstdarg>
#include <cstdio>
#include <string>

#include "mex.h"
#include "standin.h"

// Raises plug-in errors by throwing MexError, which unwinds out of the plug-in to the catch in
// callPlugin; null arguments become empty strings.
extern "C" void mexErrMsgTxt(const char* message) { throw MexError{message != nullptr ? message : "", ""}; }

extern "C" void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
  std::string message;
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
      // One extra char for the terminator vsnprintf writes, trimmed afterwards.
      message.resize(static_cast<std::size_t>(length) + 1);
      std::vsnprintf(&message[0], message.size(), format, again);
      message.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
  }
  throw MexError{message, identifier != nullptr ? identifier : ""};
}
