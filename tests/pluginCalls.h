#pragma once

// What the plug-ins' tests share: host arrays the test owns, the check that
// a call left nothing behind in the stand-in host, the messages a call may
// raise, and the environment variables the plug-ins read at each call.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standin.h"

namespace pluginCalls {

// A host array owned by the test.
struct Array {
  mxArray* a;
  explicit Array(mxArray* made) : a(made) {}
  Array(Array&& other) noexcept : a(other.a) { other.a = nullptr; }
  Array(Array const&) = delete;
  ~Array() {
    if (a != nullptr) mxDestroyArray(a);
  }
};

// An m x n double array, filled from `values` (column-major) when given.
inline Array doubles(std::size_t m, std::size_t n, std::vector<double> const& values = {}) {
  Array made(standinCreateArray(mxDOUBLE_CLASS, m, n, mxREAL));
  if (!values.empty()) std::memcpy(mxGetPr(made.a), values.data(), values.size() * sizeof(double));
  return made;
}

// A 1 x n char array.
inline mxArray* chars(std::string const& text) { return mxCreateString(text.c_str()); }

// No block, array or output left over by the call.
inline void expectClean(standin::CallReport const& report) {
  EXPECT_EQ(report.leakedBlocks, 0u);
  EXPECT_EQ(report.leakedArrays, 0u);
  EXPECT_EQ(report.discardedOutputs, 0u);
}

// A message of the plug-ins: its identifier and its first line, the fixed
// text; a second line, when there is one, says what was received.
struct Message {
  const char* id;
  const char* text;
};

const Message kCullOutputs = {"cull:outputCount", "Invalid number of output variables. Expected 3 LHS vars."};
const Message kCullInputs = {"cull:inputCount", "Invalid number of parameters. Expected 5 parameters."};
const Message kCullScalars = {"cull:notScalar",
                              "Invalid input. eps, lowerBound and repeat must be real numeric scalars."};
const Message kSolveOutputs = {"cull:outputCount",
                               "Invalid number of output variables. Expected at most 5 LHS vars."};
const Message kThreeInputs = {"cull:inputCount", "Invalid number of parameters. Expected 3 parameters."};
const Message kSolveScalar = {"cull:notScalar", "Invalid input. eps must be a real numeric scalar."};
const Message kRefineOutputs = {"cull:outputCount",
                                "Invalid number of output variables. Expected at most 1 LHS var."};
const Message kEpsRange = {"cull:epsRange", "Invalid input. eps must be between 0 and pi."};
const Message kDouble = {"cull:invalidType", "Input argument must be of type double."};
const Message kRows = {"cull:rows", "Invalid input. Expected 3xn matrices"};
const Message kRealFull = {"cull:notRealFull", "Input argument must be a real, full double matrix."};
const Message kTooMany = {"cull:tooMany", "Invalid input. At most 2147483647 correspondences are supported."};
const Message kYColumns = {"cull:columns", "Invalid input. Y must have at least as many columns as X."};
const Message kOptionPairs = {"cull:optionPairs", "Invalid input. Options must come in Name, Value pairs."};
const Message kOptionName = {"cull:optionName", "Invalid input. Option names must be character vectors."};
const Message kUnknownOption = {"cull:unknownOption", "Invalid input. Unknown option name."};
const Message kMaxNodes = {"cull:maxNodes", "Invalid input. MaxNodes must be a whole number from 0 up, or Inf."};
const Message kMaxMemory = {"cull:maxMemory",
                            "Invalid input. MaxMemory must be a whole number of bytes from 0 up, or Inf."};
const Message kTimeLimit = {"cull:timeLimit",
                            "Invalid input. TimeLimit must be a number of seconds from 0 up, or Inf."};
const Message kRoad = {"cull:road", "Invalid input. Road must be 'auto', 'search' or 'prune'."};
const Message kThreadsOption = {
    "cull:threads", "Invalid input. Threads must be a whole number from 0 (the CPUs this process may use) to 64."};
const Message kProgressOption = {"cull:progress", "Invalid input. Progress must be true or false."};
const Message kInliersType = {"cull:inliersType", "Invalid input. inliers must be a real numeric vector."};
const Message kInliersRange = {
    "cull:inliersRange", "Invalid input. inliers must hold whole numbers from 1 to the number of columns of X."};
const Message kThreadsVariable = {"cull:threadsVariable",
                                  "Invalid CULL_NUM_THREADS. Expected it unset or empty (one thread), 0 (one "
                                  "thread per core) or a positive whole number of threads."};
const Message kProgressVariable = {
    "cull:progressVariable",
    "Invalid CULL_PROGRESS. Expected it unset or empty (no progress), 0 (no progress) or 1."};
const Message kOutOfMemory = {"cull:outOfMemory", "Out of memory."};
const Message kInterrupted = {"cull:interrupted", "Interrupted."};

inline std::string firstLine(std::string const& text) { return text.substr(0, text.find('\n')); }
// Empty when there is none.
inline std::string secondLine(std::string const& text) {
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(end + 1);
}

// The call raised `message`, with `detail` as its second line when given.
inline void expectRaised(standin::CallReport const& report, Message const& message,
                         const char* detail = nullptr) {
  EXPECT_EQ(report.status, standin::CallStatus::Raised);
  EXPECT_EQ(report.identifier, message.id);
  EXPECT_EQ(firstLine(report.message), message.text);
  if (detail != nullptr) {
    EXPECT_EQ(secondLine(report.message), detail);
  }
}

// Sets an environment variable the plug-ins read at each call (null unsets
// it) for the life of this object, and unsets it after. Windows' C runtime
// removes a variable set to the empty string.
class Variable {
 public:
  Variable(const char* name, const char* value) : name_(name) { set(value); }
  ~Variable() { set(nullptr); }
  Variable(Variable const&) = delete;
  Variable& operator=(Variable const&) = delete;
  void set(const char* value) {
#if defined(_WIN32)
    _putenv_s(name_, value != nullptr ? value : "");
#else
    if (value != nullptr) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
#endif
  }

 private:
  const char* name_;
};

}  // namespace pluginCalls
