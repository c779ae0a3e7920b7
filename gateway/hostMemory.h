#pragma once

// The host's side of a plug-in's memory: scratch from mxMalloc and arrays
// owned until they are handed to the host. Both throw std::bad_alloc when the
// host has no memory, so that one catch releases everything.

#include <memory>

#include "engine/scratch.h"
#include "mex.h"

namespace cull {

// mxMalloc and mxFree as a ScratchAllocator.
ScratchAllocator const& hostScratch();

struct ArrayDeleter {
  void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using OwnedArray = std::unique_ptr<mxArray, ArrayDeleter>;

// Takes ownership of a newly created array; throws when creation failed.
OwnedArray created(mxArray* a);

}  // namespace cull
