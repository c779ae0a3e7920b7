// The stand-in plug-in library: raising an error back to the host.

#include "mex.h"
#include "standin.h"

extern "C" void mexErrMsgTxt(const char* message) { throw MexError{message != nullptr ? message : ""}; }
