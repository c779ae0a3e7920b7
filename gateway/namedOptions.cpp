/*
 * Reads trailing name and value arguments into NamedOptions. readNamedOptions matches each name
 * against kNames, ignoring case, and readValue checks the value and stores it; the first failure
 * ends the reading. Pairs are applied as they are met, so those before a failure are already
 * stored, and a repeated name takes its last value.
 */
#include "gateway/namedOptions.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace cull {

namespace {

// The enumerators index kNames, so both lists must keep the same order. kNameCount doubles as the
// mark for a name not found.
enum Name { kMaxNodes, kMaxMemory, kTimeLimit, kRoad, kThreads, kProgress, kNameCount };
const char* const kNames[kNameCount] = {"MaxNodes", "MaxMemory", "TimeLimit",
                                        "Road",     "Threads",   "Progress"};

// Folds only A to Z, independent of the locale. The loop stops at the shorter text, and the last
// comparison then refuses a mere prefix: "Road" against "Roads" compares the terminator with 's'.
bool sameLetters(const char* a, const char* b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

// The text of a character vector (a row, or empty), when it fits.
bool textOf(mxArray const* a, char* buffer, std::size_t size) {
  // mxGetString reports failure when the text does not fit, so an overlong text is refused, not
  // matched in truncated form.
  return mxIsChar(a) && (mxGetM(a) <= 1 || mxGetNumberOfElements(a) == 0) &&
         mxGetString(a, buffer, size) == 0;
}

// The value of a real scalar: one element, real, dense, numeric or logical.
bool scalarOf(mxArray const* a, double& value) {
  if (!isRealNumber(a) || mxGetNumberOfElements(a) != 1) return false;
  value = numberAt(a, 0);
  return true;
}

// A count of cubes or bytes: a whole number from 0 up; Inf is no limit.
bool countOf(mxArray const* a, std::int64_t& count) {
  double v = 0.0;
  if (!scalarOf(a, v)) return false;
  // Infinity has to be handled first, because the range test below would refuse it.
  if (v == std::numeric_limits<double>::infinity()) {
    count = std::numeric_limits<std::int64_t>::max();
    return true;
  }
  // NaN fails the first comparison and 2.5 the last. The upper limit is 2^63, the first double too
  // large for int64_t, so the cast below is always defined.
  if (!(v >= 0.0 && v < 9223372036854775808.0 && std::floor(v) == v)) return false;
  count = static_cast<std::int64_t>(v);
  return true;
}

// What a refused value was, as its second line says it.
Failure valueFailure(Message const& message, Name name, mxArray const* value) {
  // Tries the most telling form first: the number, then the text, then class and size. A MaxNodes
  // of 2.5 reads "MaxNodes is 2.5."; text over 39 characters falls through to describe.
  double v = 0.0;
  char text[40];
  if (scalarOf(value, v)) return failure(message, "%s is %.17g.", kNames[name], v);
  if (textOf(value, text, sizeof text)) return failure(message, "%s is '%s'.", kNames[name], text);
  char a[64];
  return failure(message, "%s is %s.", kNames[name], describe(value, a, sizeof a));
}

Failure readValue(Name name, mxArray const* value, NamedOptions& options) {
  SolveOptions& solve = options.solve;
  double v = 0.0;
  switch (name) {
    case kMaxNodes:
      if (!countOf(value, solve.limits.maxNodes)) return valueFailure(message::kMaxNodes, name, value);
      break;
    case kMaxMemory:
      if (!countOf(value, solve.limits.maxMemory)) return valueFailure(message::kMaxMemory, name, value);
      break;
    case kTimeLimit:
      // Written as a negation so that NaN is refused too; infinity passes and is stored as it is.
      if (!scalarOf(value, v) || !(v >= 0.0)) return valueFailure(message::kTimeLimit, name, value);
      solve.limits.timeLimit = v;
      break;
    case kRoad: {
      // Holds seven characters and the terminator; longer text fails textOf and ends as an unknown
      // road.
      char text[8];
      const Road roads[] = {Road::Auto, Road::Search, Road::Prune};
      bool known = false;
      if (textOf(value, text, sizeof text)) {
        for (Road road : roads) {
          if (sameLetters(text, roadName(road))) {
            solve.road = road;
            known = true;
          }
        }
      }
      if (!known) return valueFailure(message::kRoad, name, value);
      break;
    }
    case kThreads:
      if (!scalarOf(value, v) || !(v >= 0.0 && v <= 64.0 && std::floor(v) == v))
        return valueFailure(message::kThreadsOption, name, value);
      solve.threads = static_cast<std::int32_t>(v);
      // Records that the option was given, which the stored value alone cannot show.
      options.threadsNamed = true;
      break;
    case kProgress:
      if (!scalarOf(value, v) || !(v == 0.0 || v == 1.0))
        return valueFailure(message::kProgressOption, name, value);
      options.progress = v == 1.0;
      options.progressNamed = true;
      break;
    case kNameCount:
      break;
  }
  return Failure();
}

}  // namespace

Failure readNamedOptions(const mxArray* const* args, int count, int first, NamedOptions& options) {
  char name[24];
  // An odd count is refused before the loop, so args[k + 1] always exists there. With first = 4
  // and count = 3, the argument reported as lacking a value is number 6.
  if (count % 2 != 0) {
    if (textOf(args[count - 1], name, sizeof name))
      return failure(message::kOptionPairs, "The last name, '%s', has no value.", name);
    return failure(message::kOptionPairs, "Argument %d has no value.", first + count - 1);
  }
  for (int k = 0; k < count; k += 2) {
    if (!textOf(args[k], name, sizeof name)) {
      char a[64];
      // A character row that textOf refused is too long for the buffer, hence longer than every
      // known name: it is reported as an unknown option, not as a wrong type.
      if (mxIsChar(args[k]) && mxGetM(args[k]) <= 1)
        return failure(message::kUnknownOption, "Argument %d is none of MaxNodes, MaxMemory, "
                       "TimeLimit, Road, Threads and Progress.", first + k);
      return failure(message::kOptionName, "Argument %d is %s.", first + k,
                     describe(args[k], a, sizeof a));
    }
    int found = kNameCount;
    for (int n = 0; n < kNameCount; ++n) {
      if (sameLetters(name, kNames[n])) found = n;
    }
    if (found == kNameCount)
      return failure(message::kUnknownOption,
                     "'%s' is none of MaxNodes, MaxMemory, TimeLimit, Road, Threads and Progress.",
                     name);
    if (Failure f = readValue(static_cast<Name>(found), args[k + 1], options)) return f;
  }
  return Failure();
}

}  // namespace cull
