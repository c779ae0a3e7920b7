// Host-side extras of the stand-in libraries, for test hosts and fuzzers;
// no plug-in may use them. The stand-in is single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mex.h"

extern "C" {

// Arrays of any class and shape, zero-filled (imaginary part too when
// complex). Numeric, logical and char arrays hold data: chars are mxChar,
// logicals mxLogical; cell, struct and the other classes hold none, so their
// data is NULL, as is that of any empty array. Only numeric classes can be
// complex. NULL when the request is invalid or memory runs out.
CULL_MX_API mxArray* standinCreateArray(mxClassID classID, std::size_t m, std::size_t n,
                                        mxComplexity complexity);
// An m-by-n sparse double array with no stored nonzeros: every element is 0.
CULL_MX_API mxArray* standinCreateSparse(std::size_t m, std::size_t n, mxComplexity complexity);
// An m-by-n real array of the given class with no data (NULL): a shape too
// large to hold here, for calls that must be refused on their shape alone.
CULL_MX_API mxArray* standinCreateHollowArray(mxClassID classID, std::size_t m, std::size_t n);
// The imaginary part; NULL for a real array.
CULL_MX_API void* standinGetImagData(const mxArray* a);

// Live arrays and live mxMalloc blocks, over every caller.
CULL_MX_API std::size_t standinLiveArrays(void);
CULL_MX_API std::size_t standinLiveBlocks(void);
// How often mxFree or mxDestroyArray was given a pointer that is not live
// (a double release or a foreign pointer); such a pointer is left alone.
CULL_MX_API std::size_t standinInvalidReleases(void);

// An allocation is an mxMalloc of a nonzero size or any array creation.
// standinFailAllocation(k), k >= 1, makes the k-th allocation from now fail
// (k = 1: the next one), once; k <= 0 switches injection off.
CULL_MX_API void standinFailAllocation(std::int64_t k);
// Every single request of more than maxBytes fails (for an array: each of
// its data parts); SIZE_MAX, the default, removes the cap.
CULL_MX_API void standinLimitRequest(std::size_t maxBytes);
// Allocations made so far, failed ones included: run a call once to learn
// how many k a fuzzer has to try.
CULL_MX_API unsigned long long standinAllocationCount(void);

// For the host: every block and array gets a stamp larger than any given
// before it, so "made during a call" is "stamp above the one taken first".
CULL_MX_API unsigned long long standinStamp(void);
// The stamp of a live array; 0 when the array is not live.
CULL_MX_API unsigned long long standinArrayStamp(const mxArray* a);
// Frees the live blocks stamped after `stamp`; returns how many.
CULL_MX_API std::size_t standinReleaseBlocksSince(unsigned long long stamp);
// Destroys the live arrays stamped after `stamp`, except those in keep[];
// returns how many.
CULL_MX_API std::size_t standinDestroyArraysSince(unsigned long long stamp, mxArray* const keep[],
                                                  std::size_t nkeep);

// The host's interrupt, as libut's utIsInterruptPending reports it to a
// plug-in: standinInterruptAtPoll(k), k >= 1, makes it pending from the k-th
// poll from now on (k = 1: the next one) until switched off by k <= 0, as a
// Ctrl-C stays pending until the host handles it.
CULL_UT_API void standinInterruptAtPoll(std::int64_t k);
// Polls of utIsInterruptPending so far.
CULL_UT_API unsigned long long standinInterruptPolls(void);
}

// What mexErrMsgTxt and mexErrMsgIdAndTxt throw. Not a std::exception on
// purpose: a plug-in's catch of std::exception must not stop the host's
// error on its way out.
struct MexError {
  std::string message;
  std::string identifier;  // empty from mexErrMsgTxt
};

namespace standin {

using MexEntry = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

enum class LoadStatus { Loaded, CannotOpen, NoEntry };

// A loaded plug-in file; copies share the library, closed with the last one.
struct Plugin {
  LoadStatus status = LoadStatus::CannotOpen;
  std::string error;  // why loading failed; empty once loaded
  MexEntry entry = nullptr;
  std::shared_ptr<void> library;
};

// Opens the file at `path` (no search) and looks up its mexFunction.
Plugin loadPlugin(const std::string& path);

enum class CallStatus {
  Returned,   // mexFunction returned
  Raised,     // it called mexErrMsgTxt
  Threw,      // some other exception left it
  NotLoaded,  // the plug-in given was not loaded; nothing was called
};

// What a call did, and what it left behind for the host to clean up.
struct CallReport {
  CallStatus status = CallStatus::NotLoaded;
  std::string message;                // the error's text unless Returned
  std::string identifier;             // the error's identifier, if it had one
  std::size_t leakedBlocks = 0;       // mxMalloc blocks still live at the end
  std::size_t leakedArrays = 0;       // arrays it made and neither returned nor destroyed
  std::size_t discardedOutputs = 0;   // outputs it filled before failing
};

// Calls the plug-in as the host does. plhs must have max(nlhs, 1) slots;
// they are set to NULL first. After Returned the arrays in them belong to
// the caller. Otherwise every output is destroyed and every slot is NULL
// again. Either way the host frees every block and destroys every array
// the call made and left behind, and counts them in the report.
CallReport callPlugin(const Plugin& plugin, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

}  // namespace standin
