// The stand-in host: array calls, host memory and its accounting, failure
// injection, and loading and calling a plug-in (the probe in fixtures/).

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mex.h"
#include "standin.h"

// libut's, which no host header declares: a plug-in declares it itself.
extern "C" bool utIsInterruptPending(void);

namespace {

// Lets the unique_ptr below release through mxDestroyArray. A failed ASSERT returns from the test
// early, and an array held this way is still destroyed then, so the leak checks in Balanced's
// TearDown do not add a second failure.
struct Destroy {
  void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, Destroy>;

// The result can be null while an allocation failure is armed. Inputs for such a test have to be
// made before arming.
Array number(double v) { return Array(mxCreateDoubleScalar(v)); }

// Makes a 1-by-n char array with one mxChar for each byte of s, going through standinCreateArray
// so that inputs do not depend on mxCreateString, which has its own test. The result is not
// checked for null before it is written, so no allocation failure may be armed here. Keep s to
// plain ASCII: where char is signed, a byte above 127 would widen to a different mxChar.
Array text(const std::string& s) {
  Array a(standinCreateArray(mxCHAR_CLASS, 1, s.size(), mxREAL));
  auto* chars = static_cast<mxChar*>(mxGetData(a.get()));
  for (std::size_t k = 0; k < s.size(); ++k) chars[k] = static_cast<mxChar>(s[k]);
  return a;
}

// For zero bytes this returns true without reading data, so data may then be null.
bool allZero(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t k = 0; k < bytes; ++k)
    if (p[k] != 0) return false;
  return true;
}

// Every test must leave the registry as it found it, and no injection armed.
class Balanced : public ::testing::Test {
 protected:
  // The counters are kept as a baseline, not expected to be zero, so something left over by one
  // test does not fail the tests after it. Tests also compare against these values part way
  // through.
  void SetUp() override {
    arrays_ = standinLiveArrays();
    blocks_ = standinLiveBlocks();
    invalid_ = standinInvalidReleases();
  }
  void TearDown() override {
    // TearDown runs after a failed ASSERT too, so the two resets here cover a test that stopped
    // between arming an injection and clearing it.
    standinFailAllocation(-1);
    // The largest size_t works as no cap, since no request can exceed it.
    standinLimitRequest(std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(standinLiveArrays(), arrays_);
    EXPECT_EQ(standinLiveBlocks(), blocks_);
    EXPECT_EQ(standinInvalidReleases(), invalid_ + expectedInvalid_);
  }
  std::size_t arrays_ = 0;
  std::size_t blocks_ = 0;
  std::size_t invalid_ = 0;
  // A test that releases something wrongly on purpose sets this to the number of such releases.
  // TearDown then wants exactly that many, so a miscount in either direction fails.
  std::size_t expectedInvalid_ = 0;
};

using HostArrays = Balanced;
using HostMemory = Balanced;
using HostInjection = Balanced;
using HostLoad = Balanced;
using HostCall = Balanced;
using HostInterrupt = Balanced;

// ---------------------------------------------------------------- arrays

TEST_F(HostArrays, ClassPredicatesAndShapeForEveryClass) {
  // hasData says whether the class stores elements that mxGetData can point at. Cell, struct,
  // void, function and unknown arrays keep their shape but give a null pointer.
  struct Case {
    mxClassID cls;
    bool numeric, isDouble, logical, hasData;
  };
  const Case cases[] = {
      {mxUNKNOWN_CLASS, false, false, false, false}, {mxCELL_CLASS, false, false, false, false},
      {mxSTRUCT_CLASS, false, false, false, false},  {mxLOGICAL_CLASS, false, false, true, true},
      {mxCHAR_CLASS, false, false, false, true},     {mxVOID_CLASS, false, false, false, false},
      {mxDOUBLE_CLASS, true, true, false, true},     {mxSINGLE_CLASS, true, false, false, true},
      {mxINT8_CLASS, true, false, false, true},      {mxUINT8_CLASS, true, false, false, true},
      {mxINT16_CLASS, true, false, false, true},     {mxUINT16_CLASS, true, false, false, true},
      {mxINT32_CLASS, true, false, false, true},     {mxUINT32_CLASS, true, false, false, true},
      {mxINT64_CLASS, true, false, false, true},     {mxUINT64_CLASS, true, false, false, true},
      {mxFUNCTION_CLASS, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cls));
    // The two dimensions differ so that a swap of M and N would show.
    Array a(standinCreateArray(c.cls, 2, 3, mxREAL));
    // This has to be an ASSERT, since the accessors below are then called on the array.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(mxGetClassID(a.get()), c.cls);
    EXPECT_EQ(mxGetM(a.get()), 2u);
    EXPECT_EQ(mxGetN(a.get()), 3u);
    EXPECT_EQ(mxGetNumberOfElements(a.get()), 6u);
    EXPECT_EQ(mxIsNumeric(a.get()), c.numeric);
    EXPECT_EQ(mxIsDouble(a.get()), c.isDouble);
    EXPECT_EQ(mxIsLogical(a.get()), c.logical);
    EXPECT_FALSE(mxIsComplex(a.get()));
    EXPECT_FALSE(mxIsSparse(a.get()));
    EXPECT_EQ(mxGetData(a.get()) != nullptr, c.hasData);
    // mxGetPr is expected to be the same pointer as mxGetData whatever the class, null included.
    // For a class other than double it must not be read as doubles.
    EXPECT_EQ(static_cast<void*>(mxGetPr(a.get())), mxGetData(a.get()));
    EXPECT_EQ(standinGetImagData(a.get()), nullptr);
    // Only numeric classes have an imaginary part.
    Array z(standinCreateArray(c.cls, 1, 1, mxCOMPLEX));
    EXPECT_EQ(z != nullptr, c.numeric);
    if (z) {
      EXPECT_TRUE(mxIsComplex(z.get()));
      EXPECT_NE(standinGetImagData(z.get()), nullptr);
    }
  }
  // 17 is one past mxFUNCTION_CLASS, the last class in the table. The result is not owned by
  // anything because it has to be null.
  EXPECT_EQ(standinCreateArray(static_cast<mxClassID>(17), 1, 1, mxREAL), nullptr);
}

TEST_F(HostArrays, GetScalarConvertsElementZeroOfEachClass) {
  struct Case {
    mxClassID cls;
    // The lambdas capture nothing, so they convert to plain function pointers. Each one writes a
    // single element through the class's own C++ type.
    void (*write)(void* data);
    double expected;
  };
  // Signed classes hold their minimum and unsigned ones their maximum, so reading with the wrong
  // sign or width gives another number: the bits of 255 read as int8 would be -1.
  const Case cases[] = {
      {mxDOUBLE_CLASS, [](void* d) { *static_cast<double*>(d) = -2.5; }, -2.5},
      // The float's own value, not 0.1: the element is read as a float.
      {mxSINGLE_CLASS, [](void* d) { *static_cast<float*>(d) = 0.1f; }, static_cast<double>(0.1f)},
      {mxINT8_CLASS, [](void* d) { *static_cast<std::int8_t*>(d) = INT8_MIN; }, -128.0},
      {mxUINT8_CLASS, [](void* d) { *static_cast<std::uint8_t*>(d) = UINT8_MAX; }, 255.0},
      {mxINT16_CLASS, [](void* d) { *static_cast<std::int16_t*>(d) = INT16_MIN; }, -32768.0},
      {mxUINT16_CLASS, [](void* d) { *static_cast<std::uint16_t*>(d) = UINT16_MAX; }, 65535.0},
      {mxINT32_CLASS, [](void* d) { *static_cast<std::int32_t*>(d) = INT32_MIN; }, -2147483648.0},
      {mxUINT32_CLASS, [](void* d) { *static_cast<std::uint32_t*>(d) = UINT32_MAX; }, 4294967295.0},
      {mxINT64_CLASS, [](void* d) { *static_cast<std::int64_t*>(d) = INT64_MIN; }, -9223372036854775808.0},
      // 2^64 - 1 rounds to 2^64.
      {mxUINT64_CLASS, [](void* d) { *static_cast<std::uint64_t*>(d) = UINT64_MAX; }, 18446744073709551616.0},
      {mxLOGICAL_CLASS, [](void* d) { *static_cast<mxLogical*>(d) = true; }, 1.0},
      {mxCHAR_CLASS, [](void* d) { *static_cast<mxChar*>(d) = u'Z'; }, 90.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cls));
    // Not a scalar, so that reading any element but the first shows (the others are 0).
    Array a(standinCreateArray(c.cls, 2, 3, mxREAL));
    ASSERT_NE(a, nullptr);
    c.write(mxGetData(a.get()));
    EXPECT_EQ(mxGetScalar(a.get()), c.expected);
    // A 0-by-3 array has no element zero to read, and the scalar is then 0 rather than an error.
    Array empty(standinCreateArray(c.cls, 0, 3, mxREAL));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(mxGetScalar(empty.get()), 0.0);
  }
}

TEST_F(HostArrays, GetScalarOfComplexSparseAndDatalessArrays) {
  Array z(standinCreateArray(mxDOUBLE_CLASS, 1, 2, mxCOMPLEX));
  ASSERT_NE(z, nullptr);
  // The imaginary part is set to something other than the real part, so the 3.0 expected below
  // proves that 3+4i is read by its real part alone.
  mxGetPr(z.get())[0] = 3.0;
  static_cast<double*>(standinGetImagData(z.get()))[0] = 4.0;
  EXPECT_EQ(mxGetScalar(z.get()), 3.0);

  // A cell has one element here but no numeric data, so the 0 comes from the class and not from an
  // empty shape.
  Array cell(standinCreateArray(mxCELL_CLASS, 1, 1, mxREAL));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(mxGetScalar(cell.get()), 0.0);

  for (mxComplexity complexity : {mxREAL, mxCOMPLEX}) {
    // The element count of a sparse array is that of its full shape, 4 * 5 = 20, whatever it
    // stores. It still counts as a double array, and with nothing stored its scalar is 0.
    Array s(standinCreateSparse(4, 5, complexity));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(mxIsSparse(s.get()));
    EXPECT_TRUE(mxIsDouble(s.get()));
    EXPECT_TRUE(mxIsNumeric(s.get()));
    EXPECT_EQ(mxIsComplex(s.get()), complexity == mxCOMPLEX);
    EXPECT_EQ(standinGetImagData(s.get()) != nullptr, complexity == mxCOMPLEX);
    EXPECT_EQ(mxGetNumberOfElements(s.get()), 20u);
    EXPECT_NE(mxGetPr(s.get()), nullptr);
    EXPECT_EQ(mxGetScalar(s.get()), 0.0);
  }
}

TEST_F(HostArrays, CreateMatrixGivesZeroFilledArraysOfTheShapeAsked) {
  struct Case {
    int m, n;
    mxClassID cls;
    mxComplexity complexity;
    // Bytes in one element of one part. A complex array has a real and an imaginary block, each of
    // count * elementSize bytes.
    std::size_t elementSize;
  };
  const Case cases[] = {
      {3, 4, mxDOUBLE_CLASS, mxREAL, 8},   {2, 2, mxDOUBLE_CLASS, mxCOMPLEX, 8},
      {0, 5, mxDOUBLE_CLASS, mxREAL, 8},   {5, 0, mxUINT32_CLASS, mxREAL, 4},
      {1, 7, mxINT16_CLASS, mxCOMPLEX, 2}, {3, 1, mxSINGLE_CLASS, mxREAL, 4},
      {4, 4, mxUINT64_CLASS, mxREAL, 8},   {9, 3, mxINT8_CLASS, mxREAL, 1},
  };
  for (const Case& c : cases) {
    // Both factors are widened before multiplying. The 1-by-7 int16 row gives count 7 and 14 bytes
    // for each part; the 0-by-5 and 5-by-0 rows give 0.
    const auto count = static_cast<std::size_t>(c.m) * static_cast<std::size_t>(c.n);
    const std::size_t bytes = count * c.elementSize;
    // The lambdas refer to c, which is safe to use only within this pass of the loop, where they
    // are also called.
    std::vector<std::function<mxArray*()>> makers = {
        [&] { return mxCreateNumericMatrix(c.m, c.n, c.cls, c.complexity); }};
    // mxCreateDoubleMatrix has no class argument, so it joins in for the double rows only and must
    // then meet the same checks.
    if (c.cls == mxDOUBLE_CLASS) makers.push_back([&] { return mxCreateDoubleMatrix(c.m, c.n, c.complexity); });
    for (const auto& make : makers) {
      SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << " class " << static_cast<int>(c.cls));
      // Dirty a block of the same size and free it, so zeros are not luck.
      if (bytes != 0) {
        void* dirty = mxMalloc(bytes);
        std::memset(dirty, 0xFF, bytes);
        mxFree(dirty);
      }
      Array a(make());
      // The block freed above was dirtied through the same host allocator the array's data may
      // come from, and it had to be freed again to leave the block count even.
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(mxGetClassID(a.get()), c.cls);
      EXPECT_EQ(mxGetM(a.get()), static_cast<std::size_t>(c.m));
      EXPECT_EQ(mxGetN(a.get()), static_cast<std::size_t>(c.n));
      EXPECT_EQ(mxGetNumberOfElements(a.get()), count);
      EXPECT_EQ(mxIsComplex(a.get()), c.complexity == mxCOMPLEX);
      EXPECT_FALSE(mxIsSparse(a.get()));
      // An empty array has no data, as on a real host.
      ASSERT_EQ(mxGetData(a.get()) != nullptr, count != 0);
      // An imaginary block needs both a complex array and at least one element. These two checks
      // are ASSERTs because allZero reads through the pointers next.
      ASSERT_EQ(standinGetImagData(a.get()) != nullptr, count != 0 && c.complexity == mxCOMPLEX);
      if (count != 0) {
        EXPECT_TRUE(allZero(mxGetData(a.get()), bytes));
      }
      if (standinGetImagData(a.get()) != nullptr) {
        EXPECT_TRUE(allZero(standinGetImagData(a.get()), bytes));
      }
    }
  }
}

TEST_F(HostArrays, CreateMatrixRejectsNegativeDimensionsAndOtherClasses) {
  struct Case {
    int m, n;
    mxClassID cls;
    mxComplexity complexity;
  };
  // Each dimension has to be checked by itself, not the product: INT_MIN by 0 has product 0 and -3
  // by -3 has product 9, and both must be refused. The remaining rows have a good shape but a
  // class that is not numeric.
  const Case cases[] = {
      {-1, 2, mxDOUBLE_CLASS, mxREAL},   {2, -1, mxDOUBLE_CLASS, mxREAL},
      {INT_MIN, 0, mxINT32_CLASS, mxREAL}, {-3, -3, mxUINT8_CLASS, mxCOMPLEX},
      {2, 2, mxCHAR_CLASS, mxREAL},      {2, 2, mxLOGICAL_CLASS, mxREAL},
      {2, 2, mxCELL_CLASS, mxREAL},      {2, 2, mxFUNCTION_CLASS, mxREAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.m << "x" << c.n << " class " << static_cast<int>(c.cls));
    EXPECT_EQ(mxCreateNumericMatrix(c.m, c.n, c.cls, c.complexity), nullptr);
    if (c.cls == mxDOUBLE_CLASS) {
      EXPECT_EQ(mxCreateDoubleMatrix(c.m, c.n, c.complexity), nullptr);
    }
  }
  // A refused request must not leave a half-made array in the registry. The check is made here
  // after all the refusals, none of which had a pointer to release.
  EXPECT_EQ(standinLiveArrays(), arrays_);
}

TEST_F(HostArrays, DoubleScalarHoldsItsValue) {
  // 1e-310 is a subnormal, which would become 0 if the value passed through arithmetic that
  // flushes them.
  for (double v : {0.0, -0.0, 1e-310, -7.25, std::numeric_limits<double>::infinity()}) {
    Array a = number(v);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(mxIsDouble(a.get()));
    EXPECT_EQ(mxGetNumberOfElements(a.get()), 1u);
    EXPECT_FALSE(mxIsComplex(a.get()));
    // Bit for bit, so that -0 stays -0.
    const double stored = *mxGetPr(a.get());
    // With == the -0.0 row would pass even if +0.0 had been stored, because the two compare equal.
    EXPECT_EQ(std::memcmp(&stored, &v, sizeof v), 0);
  }
}

TEST_F(HostArrays, StringsAreCharRowsReadBackOnlyWhenTheyFit) {
  Array s(mxCreateString("auto"));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(mxIsChar(s.get()));
  EXPECT_EQ(mxGetM(s.get()), 1u);
  EXPECT_EQ(mxGetN(s.get()), 4u);
  char buffer[8] = "xxxxxxx";
  // The length counts the terminating zero, so 5 is the smallest that fits the four letters of
  // "auto". Success is 0 and refusal 1.
  EXPECT_EQ(mxGetString(s.get(), buffer, 5), 0);
  EXPECT_STREQ(buffer, "auto");
  // No room for the terminating zero: refused, the buffer as it was.
  char tight[4] = "abc";
  EXPECT_EQ(mxGetString(s.get(), tight, 4), 1);
  EXPECT_STREQ(tight, "abc");

  Array empty(mxCreateString(""));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(mxGetNumberOfElements(empty.get()), 0u);
  // An empty string still needs one byte, for its terminating zero.
  EXPECT_EQ(mxGetString(empty.get(), buffer, 1), 0);
  EXPECT_STREQ(buffer, "");

  // Only char arrays are strings; a wide character does not fit a char.
  Array d = number(65.0);
  EXPECT_FALSE(mxIsChar(d.get()));
  EXPECT_EQ(mxGetString(d.get(), buffer, sizeof buffer), 1);
  Array wide = text("ab");
  // 0x3B5 is 949, more than one byte can hold, so the whole read is refused even though the first
  // letter would fit.
  static_cast<mxChar*>(mxGetData(wide.get()))[1] = static_cast<mxChar>(0x3B5);
  EXPECT_EQ(mxGetString(wide.get(), buffer, sizeof buffer), 1);
}

TEST_F(HostArrays, StructFieldsBelongToTheStructOnceSet) {
  const char* fields[] = {"status", "nodes"};
  // The struct has two elements with the same two fields, giving four separate values, each null
  // until it is set.
  Array s(mxCreateStructMatrix(1, 2, 2, fields));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(mxIsStruct(s.get()));
  EXPECT_EQ(mxGetClassID(s.get()), mxSTRUCT_CLASS);
  EXPECT_EQ(mxGetNumberOfElements(s.get()), 2u);
  ASSERT_EQ(mxGetNumberOfFields(s.get()), 2);
  EXPECT_STREQ(mxGetFieldNameByNumber(s.get(), 0), "status");
  EXPECT_STREQ(mxGetFieldNameByNumber(s.get(), 1), "nodes");
  // Field numbers run from 0, so 2 is one past the last and gives null.
  EXPECT_EQ(mxGetFieldNameByNumber(s.get(), 2), nullptr);
  EXPECT_EQ(mxGetField(s.get(), 0, "status"), nullptr);

  mxArray* first = mxCreateString("certified");
  mxArray* second = mxCreateDoubleScalar(3.0);
  // Taken while both values still belong to the test, so the count covers the struct, first and
  // second. The later expectations are all relative to it.
  const std::size_t live = standinLiveArrays();
  mxSetField(s.get(), 0, "status", first);
  mxSetField(s.get(), 1, "nodes", second);
  // Set values are the struct's, not the caller's.
  EXPECT_EQ(standinLiveArrays(), live - 2);
  EXPECT_EQ(mxGetField(s.get(), 0, "status"), first);
  EXPECT_EQ(mxGetField(s.get(), 1, "nodes"), second);
  EXPECT_EQ(mxGetField(s.get(), 1, "status"), nullptr);
  EXPECT_EQ(mxGetField(s.get(), 0, "absent"), nullptr);
  // Element 2 is past the end of a 1-by-2 struct. Like the unknown field name above, it gives null
  // rather than an error.
  EXPECT_EQ(mxGetField(s.get(), 2, "status"), nullptr);

  // Setting a field again hands the old value back to its caller.
  mxArray* again = mxCreateDoubleScalar(4.0);
  // This adds again and at once takes it over, while second returns to the test: live - 2, + 1, -
  // 1, + 1 makes live - 1.
  mxSetField(s.get(), 1, "nodes", again);
  EXPECT_EQ(mxGetField(s.get(), 1, "nodes"), again);
  EXPECT_EQ(standinLiveArrays(), live - 1);
  // Nothing else holds second any more, so leaving out this call would leak it.
  mxDestroyArray(second);
  // Destroying the struct destroys what it holds; a value of its own cannot
  // be destroyed apart from it.
  mxDestroyArray(first);
  // The release of first just above is the one wrong release. It must leave the value in place,
  // since the struct still owns it and destroys it at the reset.
  expectedInvalid_ = 1;
  s.reset();
  // Only the struct itself was still counted, as the values in it were not. From live - 2 after
  // second went, this makes live - 3.
  EXPECT_EQ(standinLiveArrays(), live - 3);

  // One field is announced but no names are given, so the request is refused. With zero fields, as
  // in the next line, a null list of names is fine.
  EXPECT_EQ(mxCreateStructMatrix(1, 1, 1, nullptr), nullptr);
  Array none(mxCreateStructMatrix(0, 0, 0, nullptr));
  EXPECT_NE(none, nullptr);
}

// ---------------------------------------------------------------- memory

TEST_F(HostMemory, BlocksAreDistinctUsableAndCounted) {
  // All blocks stay live until the end, because an address freed in between could rightly be
  // handed out again and the check for distinct pointers would fail.
  std::vector<void*> blocks;
  for (std::size_t bytes : {0u, 0u, 1u, 0u, 100u}) {
    void* b = mxMalloc(bytes);
    ASSERT_NE(b, nullptr) << bytes;
    // Writes the full size asked for, to show that the block is usable to its last byte. For a
    // zero size it writes nothing.
    std::memset(b, 0x5A, bytes);
    for (void* other : blocks) EXPECT_NE(b, other);
    blocks.push_back(b);
  }
  // The zero-size blocks count as live too, so the total is 5 and each of them needs its mxFree.
  EXPECT_EQ(standinLiveBlocks(), blocks_ + blocks.size());
  for (void* b : blocks) mxFree(b);
}

TEST_F(HostMemory, InvalidReleasesAreCountedAndIgnored) {
  void* block = mxMalloc(32);
  void* kept = mxMalloc(32);
  mxFree(block);
  // The second release follows the first directly. An allocation in between could reuse the
  // address, and the release would then hit a live block.
  mxFree(block);
  int local = 0;
  mxFree(&local);
  mxArray* a = mxCreateDoubleScalar(1.0);
  mxDestroyArray(a);
  mxDestroyArray(a);
  mxFree(nullptr);
  mxDestroyArray(nullptr);
  // Only kept is left, so none of the wrong releases took a good block with it.
  EXPECT_EQ(standinLiveBlocks(), blocks_ + 1);
  mxFree(kept);
  // The three are the second mxFree of block, the address of a local, and the second destroy of a.
  // Releasing null is allowed and adds nothing.
  expectedInvalid_ = 3;
}

// ---------------------------------------------------------------- injection

// One allocation of each kind; true when it succeeded. The zero-size
// mxMalloc is no allocation, so it never fails and is not counted.
std::vector<bool> allocateEachKind() {
  // Five entries come back for four counted allocations: index 2 is the zero-size request. Each
  // step releases what it got before returning or straight away, and a null result needs no
  // special case.
  std::vector<bool> ok;
  void* block = mxMalloc(8);
  ok.push_back(block != nullptr);
  mxFree(block);
  Array matrix(mxCreateDoubleMatrix(1, 1, mxREAL));
  ok.push_back(matrix != nullptr);
  void* empty = mxMalloc(0);
  ok.push_back(empty != nullptr);
  mxFree(empty);
  Array chars(standinCreateArray(mxCHAR_CLASS, 1, 2, mxREAL));
  ok.push_back(chars != nullptr);
  Array scalar(mxCreateDoubleScalar(1.0));
  ok.push_back(scalar != nullptr);
  return ok;
}

TEST_F(HostInjection, OnlyTheArmedAllocationFailsAndOnlyOnce) {
  // k -> which of allocateEachKind's steps fails (-1: none within it).
  const struct {
    // The countdown skips the zero-size request, so k = 1 and 2 hit steps 0 and 1, but k = 3 hits
    // step 3 and k = 4 step 4.
    long k;
    int failingStep;
  } cases[] = {{1, 0}, {2, 1}, {3, 3}, {4, 4}, {5, -1}, {0, -1}, {-1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    standinFailAllocation(c.k);
    const unsigned long long before = standinAllocationCount();
    const std::vector<bool> ok = allocateEachKind();
    // Four are expected in every row, so an allocation that was made to fail is counted like one
    // that succeeded.
    EXPECT_EQ(standinAllocationCount() - before, 4u);
    for (int step = 0; step < static_cast<int>(ok.size()); ++step)
      EXPECT_EQ(ok[static_cast<std::size_t>(step)], step != c.failingStep) << "step " << step;
    EXPECT_EQ(standinLiveArrays(), arrays_);
    EXPECT_EQ(standinLiveBlocks(), blocks_);
    if (c.failingStep >= 0) {
      // The failure has been used up by the first round, so a second round without rearming must
      // succeed throughout.
      const std::vector<bool> again = allocateEachKind();
      EXPECT_EQ(again, std::vector<bool>(again.size(), true));
    }
    // For k = 5 the failure is still pending here, since only four allocations were counted. This
    // cancels it.
    standinFailAllocation(-1);
  }
}

TEST_F(HostInjection, DisarmingCancelsAPendingFailure) {
  for (long off : {-1L, 0L}) {
    // The very next allocation would fail if the second call did not cancel this, and both 0 and
    // -1 have to do so.
    standinFailAllocation(1);
    standinFailAllocation(off);
    void* block = mxMalloc(8);
    EXPECT_NE(block, nullptr) << off;
    mxFree(block);
  }
}

TEST_F(HostInjection, RequestCapFailsEachOversizedPart) {
  standinLimitRequest(64);
  const struct {
    const char* what;
    // Tries one request, releases whatever it got, and reports whether it got anything. Nothing
    // may stay live, since the rows run one after another.
    std::function<bool()> succeeds;
    // A request of exactly the cap passes: 8 doubles are 64 bytes. Nine doubles are 72 and fail,
    // as do 65 bytes.
    bool expected;
  } cases[] = {
      {"malloc 64", [] { void* b = mxMalloc(64); mxFree(b); return b != nullptr; }, true},
      {"malloc 65", [] { void* b = mxMalloc(65); mxFree(b); return b != nullptr; }, false},
      {"malloc 0", [] { void* b = mxMalloc(0); mxFree(b); return b != nullptr; }, true},
      {"double 8x1", [] { return Array(mxCreateDoubleMatrix(8, 1, mxREAL)) != nullptr; }, true},
      {"double 3x3", [] { return Array(mxCreateDoubleMatrix(3, 3, mxREAL)) != nullptr; }, false},
      // Each part is 64 bytes: the cap is per request, not per array.
      {"complex 8x1", [] { return Array(mxCreateDoubleMatrix(8, 1, mxCOMPLEX)) != nullptr; }, true},
      {"uint8 64x1", [] { return Array(mxCreateNumericMatrix(64, 1, mxUINT8_CLASS, mxREAL)) != nullptr; }, true},
      {"uint8 65x1", [] { return Array(mxCreateNumericMatrix(65, 1, mxUINT8_CLASS, mxREAL)) != nullptr; }, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.succeeds(), c.expected) << c.what;
  standinLimitRequest(std::numeric_limits<std::size_t>::max());
  // The same 3-by-3 matrix was refused above, so its success shows that the cap is gone.
  EXPECT_NE(Array(mxCreateDoubleMatrix(3, 3, mxREAL)), nullptr);
}

// ---------------------------------------------------------------- loading

const standin::Plugin& probe() {
  // The plug-in is loaded on first use and shared by the tests after that. A failed load is kept
  // as well, and callers see it in the status.
  static const standin::Plugin plugin = standin::loadPlugin(CULL_PROBE_PATH);
  return plugin;
}

TEST_F(HostLoad, LoadsAPluginByPath) {
  const standin::Plugin& p = probe();
  EXPECT_EQ(p.status, standin::LoadStatus::Loaded) << p.error;
  EXPECT_NE(p.entry, nullptr);
  EXPECT_NE(p.library, nullptr);
  EXPECT_TRUE(p.error.empty());
}

TEST_F(HostLoad, ReportsAMissingFileAndAMissingEntry) {
  const std::string missing = std::string(CULL_PROBE_PATH) + ".absent";
  const standin::Plugin none = standin::loadPlugin(missing);
  EXPECT_EQ(none.status, standin::LoadStatus::CannotOpen);
  // The error text has to name the path, so that a user can tell which file was not found.
  EXPECT_NE(none.error.find(missing), std::string::npos) << none.error;
  EXPECT_EQ(none.entry, nullptr);

  // This library can be opened but has no mexFunction in it, which must be told apart from a file
  // that cannot be opened. No library handle is handed back in this case.
  const standin::Plugin noEntry = standin::loadPlugin(CULL_MX_PATH);
  EXPECT_EQ(noEntry.status, standin::LoadStatus::NoEntry);
  EXPECT_NE(noEntry.error.find("mexFunction"), std::string::npos) << noEntry.error;
  EXPECT_EQ(noEntry.entry, nullptr);
  EXPECT_EQ(noEntry.library, nullptr);

  for (const standin::Plugin* p : {&none, &noEntry}) {
    mxArray* out[1] = {nullptr};
    // A plug-in that did not load can still be passed to callPlugin, which reports NotLoaded
    // instead of calling a null entry.
    const standin::CallReport r = standin::callPlugin(*p, 1, out, 0, nullptr);
    EXPECT_EQ(r.status, standin::CallStatus::NotLoaded);
  }
}

// ---------------------------------------------------------------- calling

enum Command { kEcho = 0, kRaise = 1, kLeak = 2, kAllocate = 3, kThrow = 4, kRaiseId = 5, kStruct = 6 };

// Calls the probe; slots start as a stale pointer so that resetting shows.
standin::CallReport call(int nlhs, std::vector<mxArray*>& out, const std::vector<const mxArray*>& in) {
  // Only the address of this int is used. It stands for a slot the caller never cleared and must
  // not be read as an array.
  static int notAnArray = 0;
  mxArray* const stale = reinterpret_cast<mxArray*>(&notAnArray);
  // There is one slot even for nlhs = 0, since a MEX function may set its first output when none
  // was asked for.
  out.assign(nlhs > 1 ? static_cast<std::size_t>(nlhs) : 1, stale);
  // callPlugin takes a pointer to modifiable slots, so it gets a copy and the caller's list stays
  // const.
  std::vector<const mxArray*> args = in;
  return standin::callPlugin(probe(), nlhs, out.data(), static_cast<int>(args.size()), args.data());
}

TEST_F(HostCall, PluginSeesClassShapeAndScalarOfEachInput) {
  Array cmd = number(kEcho);
  Array ints(standinCreateArray(mxINT16_CLASS, 2, 3, mxREAL));
  // The other five elements stay 0, so the -5 in the table can only come from element zero.
  static_cast<std::int16_t*>(mxGetData(ints.get()))[0] = -5;
  Array flag(standinCreateArray(mxLOGICAL_CLASS, 1, 1, mxREAL));
  *static_cast<mxLogical*>(mxGetData(flag.get())) = true;
  Array chars = text("abc");
  Array z(standinCreateArray(mxDOUBLE_CLASS, 2, 1, mxCOMPLEX));
  mxGetPr(z.get())[0] = 1.5;
  Array sparse(standinCreateSparse(4, 5, mxREAL));
  Array empty(standinCreateArray(mxSINGLE_CLASS, 0, 4, mxREAL));
  Array cell(standinCreateArray(mxCELL_CLASS, 1, 2, mxREAL));

  // class, M, N, numel, scalar, double, numeric, logical, complex, sparse
  const std::vector<std::pair<const mxArray*, std::vector<double>>> rows = {
      {cmd.get(), {6, 1, 1, 1, 0, 1, 1, 0, 0, 0}},     {ints.get(), {10, 2, 3, 6, -5, 0, 1, 0, 0, 0}},
      {flag.get(), {3, 1, 1, 1, 1, 0, 0, 1, 0, 0}},    {chars.get(), {4, 1, 3, 3, 97, 0, 0, 0, 0, 0}},
      {z.get(), {6, 2, 1, 2, 1.5, 1, 1, 0, 1, 0}},     {sparse.get(), {6, 4, 5, 20, 0, 1, 1, 0, 0, 1}},
      {empty.get(), {7, 0, 4, 0, 0, 0, 1, 0, 0, 0}},   {cell.get(), {1, 1, 2, 2, 0, 0, 0, 0, 0, 0}},
  };
  // The command is the first input and also the first row, because the probe reports on every
  // input it was given, the command included.
  std::vector<const mxArray*> in;
  for (const auto& row : rows) in.push_back(row.first);
  std::vector<mxArray*> out;
  const standin::CallReport r = call(1, out, in);
  ASSERT_EQ(r.status, standin::CallStatus::Returned) << r.message;
  EXPECT_EQ(r.leakedArrays + r.leakedBlocks + r.discardedOutputs, 0u);
  // Ownership is taken before the next ASSERT, so that a failure there does not leak the table.
  Array table(out[0]);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(mxGetM(table.get()), rows.size());
  ASSERT_EQ(mxGetN(table.get()), 10u);
  // The table is stored by columns, with one row for each of the eight inputs. The scalar of input
  // 1 is column 4, at 4 * 8 + 1 = 33, and should be -5.
  const double* got = mxGetPr(table.get());
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t c = 0; c < 10; ++c)
      EXPECT_EQ(got[c * rows.size() + i], rows[i].second[c]) << "input " << i << " column " << c;
}

TEST_F(HostCall, ErrorEndsTheCallClearsOutputsAndReportsWhatWasLeft) {
  const std::string message = "Bad input 7: X must be 3-by-n.";
  const struct {
    int nlhs;
    std::size_t blocks, arrays;
  } cases[] = {{0, 0, 0}, {1, 0, 0}, {3, 2, 1}, {2, 0, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nlhs << " outputs, " << c.blocks << " blocks, " << c.arrays << " arrays");
    Array cmd = number(kRaise), msg = text(message);
    Array blocks = number(static_cast<double>(c.blocks)), arrays = number(static_cast<double>(c.arrays));
    std::vector<mxArray*> out;
    const standin::CallReport r = call(c.nlhs, out, {cmd.get(), msg.get(), blocks.get(), arrays.get()});
    EXPECT_EQ(r.status, standin::CallStatus::Raised);
    EXPECT_EQ(r.message, message);
    // Outputs made before the error count as discarded, not as leaked. The row with 3 outputs, 2
    // blocks and 1 array must report 3, 2 and 1.
    EXPECT_EQ(r.discardedOutputs, static_cast<std::size_t>(c.nlhs));
    EXPECT_EQ(r.leakedBlocks, c.blocks);
    EXPECT_EQ(r.leakedArrays, c.arrays);
    // With nlhs = 0 this still covers the one slot that call() provides, so the host must clear
    // that one too.
    for (mxArray* slot : out) EXPECT_EQ(slot, nullptr);
    // Only the four inputs are left; the host freed everything else.
    EXPECT_EQ(standinLiveArrays(), arrays_ + 4);
    EXPECT_EQ(standinLiveBlocks(), blocks_);
  }
}

TEST_F(HostCall, ForeignExceptionIsCaughtAndCleanedUpLikeAnError) {
  Array cmd = number(kThrow), msg = text("escaped");
  std::vector<mxArray*> out;
  const standin::CallReport r = call(2, out, {cmd.get(), msg.get()});
  // An exception that is not a MexError gets its own status, but its text still reaches the
  // message. What it left behind is checked by TearDown.
  EXPECT_EQ(r.status, standin::CallStatus::Threw);
  EXPECT_EQ(r.message, "escaped");
  EXPECT_EQ(r.discardedOutputs, 2u);
  for (mxArray* slot : out) EXPECT_EQ(slot, nullptr);
}

TEST_F(HostCall, SuccessKeepsOutputsAndReportsLeftoverBlocksAndArrays) {
  const struct {
    std::size_t blocks, arrays;
  } cases[] = {{0, 0}, {1, 0}, {0, 1}, {4, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blocks << " blocks, " << c.arrays << " arrays");
    Array cmd = number(kLeak);
    Array blocks = number(static_cast<double>(c.blocks)), arrays = number(static_cast<double>(c.arrays));
    // The caller's own block, made last before the call, is not the call's to free.
    void* callers = mxMalloc(16);
    std::vector<mxArray*> out;
    const standin::CallReport r = call(2, out, {cmd.get(), blocks.get(), arrays.get()});
    // Counted before callers is freed: the host has released the blocks the plug-in left, and that
    // one must be all that remains.
    EXPECT_EQ(standinLiveBlocks(), blocks_ + 1);
    // Freed ahead of the ASSERT below, which could otherwise return with the block still live.
    mxFree(callers);
    ASSERT_EQ(r.status, standin::CallStatus::Returned) << r.message;
    EXPECT_TRUE(r.message.empty());
    EXPECT_EQ(r.leakedBlocks, c.blocks);
    EXPECT_EQ(r.leakedArrays, c.arrays);
    EXPECT_EQ(r.discardedOutputs, 0u);
    Array result(out[0]);
    ASSERT_NE(result, nullptr);
    EXPECT_NE(standinArrayStamp(result.get()), 0u);
    EXPECT_EQ(mxGetScalar(result.get()), 1.0);
    EXPECT_EQ(out[1], nullptr);  // reset by the host, never written
    // The four are the three inputs and the result. Leftover arrays were reported and then
    // destroyed by the host.
    EXPECT_EQ(standinLiveArrays(), arrays_ + 4);
    EXPECT_EQ(standinLiveBlocks(), blocks_);
  }
}

TEST_F(HostCall, InjectedFailureReachesThePluginAtEachAllocation) {
  Array cmd = number(kAllocate);
  std::vector<mxArray*> out;
  // A first run without injection measures how many allocations the command makes, and that number
  // sets the range of k below.
  const unsigned long long before = standinAllocationCount();
  standin::CallReport r = call(1, out, {cmd.get()});
  ASSERT_EQ(r.status, standin::CallStatus::Returned) << r.message;
  mxDestroyArray(out[0]);
  // The output, then four counted allocations; the zero-size one is not counted.
  const unsigned long long allocations = standinAllocationCount() - before;
  ASSERT_EQ(allocations, 5u);

  for (long k = 1; k <= static_cast<long>(allocations); ++k) {
    SCOPED_TRACE(k);
    // Armed right before the call, with the command already made, so that k counts only
    // allocations made during the call.
    standinFailAllocation(k);
    r = call(1, out, {cmd.get()});
    EXPECT_EQ(r.leakedBlocks + r.leakedArrays + r.discardedOutputs, 0u);
    // The first allocation is the output itself. Without it the plug-in has nowhere to put its
    // results and raises an error, so there is no row to look at.
    if (k == 1) {
      EXPECT_EQ(r.status, standin::CallStatus::Raised);
      EXPECT_EQ(r.message, "Out of memory.");
      EXPECT_EQ(out[0], nullptr);
      continue;
    }
    ASSERT_EQ(r.status, standin::CallStatus::Returned) << r.message;
    Array row(out[0]);
    ASSERT_EQ(mxGetNumberOfElements(row.get()), 5u);
    // Allocation k belongs to step k - 2, so k = 2 to 5 put the single 0 at steps 0 to 3. Step 4
    // is the uncounted zero-size request and reads 1 each time.
    for (std::size_t step = 0; step < 5; ++step)
      EXPECT_EQ(mxGetPr(row.get())[step], step == static_cast<std::size_t>(k - 2) ? 0.0 : 1.0) << "step " << step;
  }
}

TEST_F(HostCall, ErrorWithAnIdentifierReachesTheHostFormatted) {
  Array cmd = number(kRaiseId), id = text("cull:rows"), msg = text("Expected 3xn matrices");
  std::vector<mxArray*> out;
  const standin::CallReport r = call(1, out, {cmd.get(), id.get(), msg.get()});
  EXPECT_EQ(r.status, standin::CallStatus::Raised);
  EXPECT_EQ(r.identifier, "cull:rows");
  // The "(7)" is not in the text passed in, so it shows that the format arguments were applied on
  // the way.
  EXPECT_EQ(r.message, "Expected 3xn matrices (7)");
  EXPECT_EQ(out[0], nullptr);

  // Without one, as mexErrMsgTxt raises it.
  Array plain = number(kRaise), blocks = number(0), arrays = number(0);
  const standin::CallReport p = call(1, out, {plain.get(), msg.get(), blocks.get(), arrays.get()});
  EXPECT_EQ(p.status, standin::CallStatus::Raised);
  EXPECT_TRUE(p.identifier.empty());
}

TEST_F(HostCall, StructOutputsAndLeftoverStructsCountAsOneArray) {
  Array cmd = number(kStruct), word = text("certified");
  for (double leave : {0.0, 1.0}) {
    SCOPED_TRACE(leave != 0.0 ? "left behind" : "returned");
    Array flag = number(leave);
    std::vector<mxArray*> out;
    const standin::CallReport r = call(1, out, {cmd.get(), word.get(), flag.get()});
    ASSERT_EQ(r.status, standin::CallStatus::Returned) << r.message;
    // The struct's text and number belong to it once set, so a struct left behind counts as one
    // leaked array and not three.
    EXPECT_EQ(r.leakedArrays, leave != 0.0 ? 1u : 0u);
    // Owns whatever the slot holds, before the loop moves on, so both passes release it.
    Array result(out[0]);
    if (leave != 0.0) continue;
    ASSERT_TRUE(mxIsStruct(result.get()));
    char buffer[16];
    ASSERT_EQ(mxGetString(mxGetField(result.get(), 0, "text"), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "certified");
    EXPECT_EQ(mxGetScalar(mxGetField(result.get(), 0, "number")), 7.0);
  }
}

TEST_F(HostCall, ErrMsgTxtThrowsTheMessage) {
  // A null message is taken as an empty one.
  const struct {
    const char* given;
    std::string expected;
  } cases[] = {{"plain", "plain"}, {"", ""}, {nullptr, ""}};
  for (const auto& c : cases) {
    try {
      mexErrMsgTxt(c.given);
    } catch (MexError const& e) {
      EXPECT_EQ(e.message, c.expected);
    }
  }
}

TEST_F(HostCall, ErrMsgIdAndTxtFormatsTheMessageUnderItsIdentifier) {
  const struct {
    const char* id;
    const char* format;
    std::string expected;
  } cases[] = {{"cull:x", "%s and %d%%", "two and 3%"}, {"a:b", "", ""}, {nullptr, nullptr, ""}};
  for (const auto& c : cases) {
    // The other checks sit in the handler and would be skipped if the call simply returned, so the
    // flag is what catches that.
    bool thrown = false;
    try {
      mexErrMsgIdAndTxt(c.id, c.format, "two", 3);
    } catch (MexError const& e) {
      thrown = true;
      EXPECT_EQ(e.message, c.expected);
      // MexError holds strings, so a null identifier arrives as an empty one.
      EXPECT_EQ(e.identifier, c.id != nullptr ? c.id : "");
    }
    EXPECT_TRUE(thrown);
  }
}

// ---------------------------------------------------------------- interrupt

TEST_F(HostInterrupt, PendingFromTheArmedPollOnUntilSwitchedOff) {
  const struct {
    long k;
    std::vector<bool> polls;  // what five polls in a row report
  } cases[] = {{1, {true, true, true, true, true}},
               {3, {false, false, true, true, true}},
               {0, {false, false, false, false, false}},
               {-2, {false, false, false, false, false}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    standinInterruptAtPoll(c.k);
    const unsigned long long before = standinInterruptPolls();
    std::vector<bool> seen;
    for (int p = 0; p < 5; ++p) seen.push_back(utIsInterruptPending());
    // TearDown does not reset the interrupt, so it is switched off here, before the checks, and
    // cannot reach a later test.
    standinInterruptAtPoll(0);
    EXPECT_EQ(seen, c.polls);
    // Polls are counted even with nothing armed, as the k = 0 row shows. This has to be read
    // before the extra poll in the next line, which would make it 6.
    EXPECT_EQ(standinInterruptPolls() - before, 5u);
    EXPECT_FALSE(utIsInterruptPending());
  }
}

}  // namespace
