// The stand-in array library: arrays, host memory, and the registry that
// lets a host find what a plug-in call left behind.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mex.h"
#include "standin.h"

// Keeps arrays and host memory blocks on the C heap and enters each in one shared registry. Every
// array comes from create, which checks the request, allocates, stamps and registers it. Arrays
// and blocks draw stamps from the same counter, so a host that reads standinStamp before a plug-in
// call can afterwards free what is newer. Releases look the pointer up first and count an unknown
// one instead of freeing it. Setting a struct field moves the value from the registry to the
// struct. Nothing here locks, so calls must not overlap across threads.
struct mxArray_tag {
  mxClassID classID;
  std::size_t m;
  std::size_t n;
  bool complex;
  // When set, real has room for one element whatever m and n are, so it must not be indexed by
  // shape.
  bool sparse;
  void* real;  // null when the class holds no data or the array is empty
  void* imag;  // null unless complex
  // Taken from the registry's counter once the data is allocated; 0 until then.
  unsigned long long stamp;
  // Structs: the field names, and per element one value per field (null:
  // unset), element by element. A value set here is the struct's, off the
  // registry of live arrays.
  std::vector<std::string> fieldNames;
  // Field f of element i is at i * fields + f: with 3 fields, field 1 of element 2 is at 7.
  std::vector<mxArray*> fieldValues;
};

namespace {

struct Registry {
  std::unordered_map<void*, unsigned long long> blocks;  // block -> stamp
  std::unordered_set<mxArray*> arrays;
  // The last stamp given out. The first is 1, which leaves 0 to mean "not registered" in
  // standinArrayStamp.
  unsigned long long stamp = 0;
  // Counts attempts, including those that then fail.
  unsigned long long allocations = 0;
  unsigned long long failAt = 0;  // 0: no failure armed
  // Limit in bytes on each single request, not on the total in use.
  std::size_t cap = std::numeric_limits<std::size_t>::max();
  std::size_t invalidReleases = 0;
};

// Built on first use so that it outlives every caller's static arrays.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// Counts one allocation; false when it is the one armed to fail.
bool admitAllocation() {
  Registry& r = registry();
  ++r.allocations;
  if (r.failAt != 0 && r.allocations == r.failAt) {
    // Disarms itself, so only this one allocation fails.
    r.failAt = 0;
    return false;
  }
  return true;
}

bool withinCap(std::size_t bytes) { return bytes <= registry().cap; }

// Relies on the enum's order: double (6) to uint64 (15) are contiguous, while logical (3) and char
// (4) fall outside.
bool isNumericClass(mxClassID c) { return c >= mxDOUBLE_CLASS && c <= mxUINT64_CLASS; }

bool isKnownClass(mxClassID c) { return c >= mxUNKNOWN_CLASS && c <= mxFUNCTION_CLASS; }

// The classes that fall to 0 hold no data of their own, and dataPart then gives them a null
// pointer without failing.
std::size_t elementSize(mxClassID c) {
  switch (c) {
    case mxDOUBLE_CLASS: return sizeof(double);
    case mxSINGLE_CLASS: return sizeof(float);
    case mxINT8_CLASS:
    case mxUINT8_CLASS: return 1;
    case mxINT16_CLASS:
    case mxUINT16_CLASS: return 2;
    case mxINT32_CLASS:
    case mxUINT32_CLASS: return 4;
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return 8;
    case mxLOGICAL_CLASS: return sizeof(mxLogical);
    case mxCHAR_CLASS: return sizeof(mxChar);
    default: return 0;
  }
}

// Frees the array and, recursively, its field values. It leaves the registry alone: the caller
// must have removed the array's entry, or do so next.
void release(mxArray* a) {
  for (mxArray* value : a->fieldValues) {
    if (value != nullptr) release(value);
  }
  std::free(a->real);
  std::free(a->imag);
  delete a;
}

// `count` elements of `size` bytes, zero-filled; `ok` false when the part
// is over the cap or memory runs out. No bytes: null and ok.
void* dataPart(std::size_t count, std::size_t size, bool& ok) {
  // Cannot overflow, because create has already tested count against size. The cap applies to each
  // part alone: a complex array of 10 doubles makes two requests of 80 bytes and passes a cap of
  // 100.
  const std::size_t bytes = count * size;
  if (bytes == 0) return nullptr;
  if (!withinCap(bytes)) {
    ok = false;
    return nullptr;
  }
  void* p = std::calloc(count, size);
  if (p == nullptr) ok = false;
  return p;
}

// hollow: the shape alone, with no data, for checks that only read shapes.
mxArray* create(mxClassID classID, std::size_t m, std::size_t n, mxComplexity complexity, bool sparse,
                bool hollow = false, int fields = 0, const char** fieldNames = nullptr) {
  if (!isKnownClass(classID) || (complexity != mxREAL && complexity != mxCOMPLEX)) return nullptr;
  const bool complex = complexity == mxCOMPLEX;
  if (complex && !isNumericClass(classID)) return nullptr;
  // Tests by division because m * n itself could wrap; n = 0 is excluded first to avoid dividing
  // by zero.
  if (n != 0 && m > std::numeric_limits<std::size_t>::max() / n) return nullptr;
  const std::size_t size = elementSize(classID);
  // A sparse array keeps room for one stored element and stores none.
  const std::size_t count = hollow ? 0 : sparse ? 1 : m * n;
  // Uses count rather than m * n, so a hollow or sparse array may have a shape whose full data
  // could never be allocated.
  if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;

  // Comes after the argument checks, so an invalid request does not use up an armed failure. The
  // array and all its parts count as one allocation.
  if (!admitAllocation()) return nullptr;
  auto* a = new (std::nothrow) mxArray_tag{classID, m, n, complex, sparse, nullptr, nullptr, 0, {}, {}};
  if (a == nullptr) return nullptr;
  bool ok = true;
  // dataPart only ever clears ok, so a failure here is not hidden by the imaginary part
  // succeeding.
  a->real = dataPart(count, size, ok);
  if (complex) a->imag = dataPart(count, size, ok);
  if (fields > 0) {
    try {
      a->fieldNames.assign(fieldNames, fieldNames + fields);
      // A vector can throw length_error as well as bad_alloc, hence the wider catch.
      a->fieldValues.assign(m * n * static_cast<std::size_t>(fields), nullptr);
    } catch (std::exception const&) {
      ok = false;
    }
  }
  Registry& r = registry();
  if (ok) {
    a->stamp = ++r.stamp;
    try {
      r.arrays.insert(a);
    } catch (std::bad_alloc const&) {
      ok = false;
    }
  }
  // Single exit for failures. Registration is the last step that can fail, so the array is not in
  // the registry here and release is enough.
  if (!ok) {
    release(a);
    return nullptr;
  }
  return a;
}

// Element 0 read as a T. The caller must know that real is not null. 64-bit integers beyond 2^53
// may be rounded by the conversion.
template <typename T>
double first(const mxArray* a) {
  T value;
  std::memcpy(&value, a->real, sizeof value);
  return static_cast<double>(value);
}

// The slot of a struct's field at element `index`; null when there is none.
mxArray** fieldSlot(const mxArray* a, std::size_t index, const char* fieldName) {
  if (a->classID != mxSTRUCT_CLASS || fieldName == nullptr || index >= a->m * a->n) return nullptr;
  const std::size_t fields = a->fieldNames.size();
  // If a name occurs twice, the first one is found and the later field cannot be reached by name.
  for (std::size_t f = 0; f < fields; ++f) {
    if (a->fieldNames[f] == fieldName)
      return const_cast<mxArray**>(&a->fieldValues[index * fields + f]);
  }
  return nullptr;
}

}  // namespace

extern "C" {

mxClassID mxGetClassID(const mxArray* a) { return a->classID; }
bool mxIsDouble(const mxArray* a) { return a->classID == mxDOUBLE_CLASS; }
bool mxIsNumeric(const mxArray* a) { return isNumericClass(a->classID); }
bool mxIsLogical(const mxArray* a) { return a->classID == mxLOGICAL_CLASS; }
bool mxIsComplex(const mxArray* a) { return a->complex; }
bool mxIsSparse(const mxArray* a) { return a->sparse; }
bool mxIsChar(const mxArray* a) { return a->classID == mxCHAR_CLASS; }
bool mxIsStruct(const mxArray* a) { return a->classID == mxSTRUCT_CLASS; }
size_t mxGetM(const mxArray* a) { return a->m; }
size_t mxGetN(const mxArray* a) { return a->n; }
size_t mxGetNumberOfElements(const mxArray* a) { return a->m * a->n; }

// Null for a hollow array too, even though its element count may be nonzero.
double* mxGetPr(const mxArray* a) { return static_cast<double*>(a->real); }
void* mxGetData(const mxArray* a) { return a->real; }

double mxGetScalar(const mxArray* a) {
  // Sparse arrays store no nonzeros here, so their element 0 is 0 too.
  if (a->real == nullptr || a->sparse || a->m * a->n == 0) return 0.0;
  switch (a->classID) {
    case mxDOUBLE_CLASS: return first<double>(a);
    case mxSINGLE_CLASS: return first<float>(a);
    case mxINT8_CLASS: return first<std::int8_t>(a);
    case mxUINT8_CLASS: return first<std::uint8_t>(a);
    case mxINT16_CLASS: return first<std::int16_t>(a);
    case mxUINT16_CLASS: return first<std::uint16_t>(a);
    case mxINT32_CLASS: return first<std::int32_t>(a);
    case mxUINT32_CLASS: return first<std::uint32_t>(a);
    case mxINT64_CLASS: return first<std::int64_t>(a);
    case mxUINT64_CLASS: return first<std::uint64_t>(a);
    case mxLOGICAL_CLASS: return first<mxLogical>(a);
    case mxCHAR_CLASS: return first<mxChar>(a);
    default: return 0.0;
  }
}

mxArray* mxCreateDoubleScalar(double value) {
  mxArray* a = create(mxDOUBLE_CLASS, 1, 1, mxREAL, false);
  if (a != nullptr) *static_cast<double*>(a->real) = value;
  return a;
}

mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity) {
  return mxCreateNumericMatrix_700(m, n, mxDOUBLE_CLASS, complexity);
}

mxArray* mxCreateNumericMatrix_700(int m, int n, mxClassID classID, mxComplexity complexity) {
  // Signs are tested before the casts, which would turn -1 into a huge size.
  if (m < 0 || n < 0 || !isNumericClass(classID)) return nullptr;
  return create(classID, static_cast<std::size_t>(m), static_cast<std::size_t>(n), complexity, false);
}

mxArray* mxCreateString(const char* text) {
  const std::size_t length = text != nullptr ? std::strlen(text) : 0;
  mxArray* a = create(mxCHAR_CLASS, length != 0 ? 1 : 0, length, mxREAL, false);
  if (a == nullptr) return nullptr;
  auto* chars = static_cast<mxChar*>(a->real);
  // The cast stops sign extension where char is signed: byte 0xE9 is stored as 0x00E9, not 0xFFE9,
  // so mxGetString can give it back.
  for (std::size_t k = 0; k < length; ++k) chars[k] = static_cast<unsigned char>(text[k]);
  return a;
}

int mxGetString(const mxArray* a, char* buffer, size_t buflen) {
  const std::size_t count = a->m * a->n;
  // Keeps one byte for the terminator: 3 characters need a buflen of 4, and a buflen of 0 is
  // always refused.
  if (a->classID != mxCHAR_CLASS || buffer == nullptr || count >= buflen) return 1;
  auto const* chars = static_cast<mxChar const*>(a->real);
  // All characters are checked before any is copied, so a late failure leaves the buffer
  // unwritten.
  for (std::size_t k = 0; k < count; ++k) {
    if (chars[k] > 0xFF) return 1;
  }
  for (std::size_t k = 0; k < count; ++k) buffer[k] = static_cast<char>(chars[k]);
  buffer[count] = '\0';
  return 0;
}

mxArray* mxCreateStructMatrix(size_t m, size_t n, int nfields, const char** fieldnames) {
  if (nfields < 0 || (nfields > 0 && fieldnames == nullptr)) return nullptr;
  // Checked up front because building a std::string from a null pointer is undefined.
  for (int f = 0; f < nfields; ++f) {
    if (fieldnames[f] == nullptr) return nullptr;
  }
  return create(mxSTRUCT_CLASS, m, n, mxREAL, false, false, nfields, fieldnames);
}

void mxSetField(mxArray* a, size_t index, const char* fieldname, mxArray* value) {
  // An unknown field, an index out of range or an unregistered value makes the call do nothing. A
  // value already set in a struct is unregistered, so it cannot gain a second owner and be
  // released twice.
  mxArray** slot = fieldSlot(a, index, fieldname);
  Registry& r = registry();
  // Only a live array of the caller's can become the struct's.
  if (slot == nullptr || (value != nullptr && r.arrays.count(value) == 0)) return;
  if (*slot != nullptr) r.arrays.insert(*slot);  // the old value is the caller's again
  if (value != nullptr) r.arrays.erase(value);
  *slot = value;
}

// The value still belongs to the struct; passing it to mxDestroyArray only counts as an invalid
// release.
mxArray* mxGetField(const mxArray* a, size_t index, const char* fieldname) {
  mxArray** slot = fieldSlot(a, index, fieldname);
  return slot != nullptr ? *slot : nullptr;
}

int mxGetNumberOfFields(const mxArray* a) { return static_cast<int>(a->fieldNames.size()); }

// The pointer refers to the array's own string and ends with the array.
const char* mxGetFieldNameByNumber(const mxArray* a, int number) {
  if (number < 0 || static_cast<std::size_t>(number) >= a->fieldNames.size()) return nullptr;
  return a->fieldNames[static_cast<std::size_t>(number)].c_str();
}

void mxDestroyArray(mxArray* a) {
  if (a == nullptr) return;
  Registry& r = registry();
  // The lookup compares the pointer without reading through it, so an array that is already gone
  // can be detected.
  if (r.arrays.erase(a) == 0) {
    ++r.invalidReleases;
    return;
  }
  release(a);
}

void* mxMalloc(size_t bytes) {
  Registry& r = registry();
  // A zero request is neither counted nor capped; one over the cap is still counted.
  if (bytes != 0 && (!admitAllocation() || !withinCap(bytes))) return nullptr;
  // malloc(0) may return null, so one byte is requested to get a distinct block.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) return nullptr;
  // Not zeroed, as on a real host: a reader of unwritten memory sees garbage.
  std::memset(block, 0xA5, bytes);
  try {
    r.blocks.emplace(block, ++r.stamp);
  } catch (std::bad_alloc const&) {
    // An unregistered block could never be released through mxFree, so it is not handed out.
    std::free(block);
    return nullptr;
  }
  return block;
}

void mxFree(void* block) {
  if (block == nullptr) return;
  Registry& r = registry();
  if (r.blocks.erase(block) == 0) {
    ++r.invalidReleases;
    return;
  }
  std::free(block);
}

// Also makes the classes mxCreateNumericMatrix_700 refuses, such as logical; a struct made here
// has no fields.
mxArray* standinCreateArray(mxClassID classID, std::size_t m, std::size_t n, mxComplexity complexity) {
  return create(classID, m, n, complexity, false);
}

mxArray* standinCreateSparse(std::size_t m, std::size_t n, mxComplexity complexity) {
  return create(mxDOUBLE_CLASS, m, n, complexity, true);
}

mxArray* standinCreateHollowArray(mxClassID classID, std::size_t m, std::size_t n) {
  return create(classID, m, n, mxREAL, false, true);
}

void* standinGetImagData(const mxArray* a) { return a->imag; }

// Field values are not counted, since mxSetField takes them off the registry.
std::size_t standinLiveArrays(void) { return registry().arrays.size(); }
std::size_t standinLiveBlocks(void) { return registry().blocks.size(); }
std::size_t standinInvalidReleases(void) { return registry().invalidReleases; }

void standinFailAllocation(std::int64_t k) {
  Registry& r = registry();
  // k counts from now: after 5 allocations, k = 2 makes the 7th fail. Zero or less disarms.
  r.failAt = k > 0 ? r.allocations + static_cast<unsigned long long>(k) : 0;
}

void standinLimitRequest(std::size_t maxBytes) { registry().cap = maxBytes; }

unsigned long long standinAllocationCount(void) { return registry().allocations; }

unsigned long long standinStamp(void) { return registry().stamp; }

unsigned long long standinArrayStamp(const mxArray* a) {
  Registry& r = registry();
  // Arrays held by a struct are not found and give 0, which is never above an earlier stamp, so
  // callPlugin does not destroy them.
  auto it = r.arrays.find(const_cast<mxArray*>(a));
  return it == r.arrays.end() ? 0 : (*it)->stamp;
}

std::size_t standinReleaseBlocksSince(unsigned long long stamp) {
  Registry& r = registry();
  std::size_t released = 0;
  for (auto it = r.blocks.begin(); it != r.blocks.end();) {
    // Strictly newer: after a reading of 7, the block stamped 7 stays and 8 onwards go.
    if (it->second > stamp) {
      std::free(it->first);
      it = r.blocks.erase(it);
      ++released;
    } else {
      ++it;
    }
  }
  return released;
}

// Destroys registered arrays newer than stamp, except those in keep. A struct counts once,
// whatever its fields hold.
std::size_t standinDestroyArraysSince(unsigned long long stamp, mxArray* const keep[], std::size_t nkeep) {
  Registry& r = registry();
  std::size_t destroyed = 0;
  for (auto it = r.arrays.begin(); it != r.arrays.end();) {
    bool kept = false;
    for (std::size_t k = 0; k < nkeep && !kept; ++k) kept = keep[k] == *it;
    if ((*it)->stamp > stamp && !kept) {
      // The stamp was read before this frees the array. Field values are off the registry, so the
      // recursion cannot disturb the iteration.
      release(*it);
      it = r.arrays.erase(it);
      ++destroyed;
    } else {
      ++it;
    }
  }
  return destroyed;
}

}  // extern "C"
