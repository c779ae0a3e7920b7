// Runs problems read from stdin through the driver and writes the results to
// stdout for the reference evaluation in cull_reference.py. Every double
// travels as a C99 hex float, so nothing is lost in either direction.
//
// Usage: reference_runner [--threads T [--share S]]: with T > 1 every call
// runs on a pool of T threads that hand out S positions at a time (default
// 256; a small S splits even small problems).
//
// Input:  problem count, then per problem
//           count eps lowerBound repeat
//           3*count doubles of X (column-major), then 3*count doubles of Y
// Output: per problem
//           n lowerBoundOut inputsIntact
//           n ids (the survivors in engine order)
//           9 doubles of R (column-major)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "gateway/driver.h"

namespace {

bool readDouble(double& value) {
  std::string token;
  if (!(std::cin >> token)) return false;
  char* end = nullptr;
  value = std::strtod(token.c_str(), &end);
  return end != token.c_str() && *end == '\0';
}

bool readDoubles(std::vector<double>& values) {
  for (double& value : values)
    if (!readDouble(value)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long threads = 1;
  long share = 256;
  for (int a = 1; a + 1 < argc; a += 2) {
    const std::string option = argv[a];
    char* end = nullptr;
    const long value = std::strtol(argv[a + 1], &end, 10);
    if (*end != '\0' || value < 1 || value > 64 || (option != "--threads" && option != "--share")) {
      std::fprintf(stderr, "reference_runner: usage: reference_runner [--threads T [--share S]]\n");
      return 2;
    }
    (option == "--threads" ? threads : share) = value;
  }
  std::unique_ptr<cull::Workers> workers;
  if (threads > 1)
    workers = std::make_unique<cull::Workers>(static_cast<std::int32_t>(threads),
                                              static_cast<std::int32_t>(share));
  long problems = 0;
  if (!(std::cin >> problems) || problems < 0) {
    std::fprintf(stderr, "reference_runner: bad problem count\n");
    return 2;
  }
  for (long problem = 0; problem < problems; ++problem) {
    long count = 0;
    double eps = 0.0;
    long lowerBound = 0;
    int repeat = 0;
    if (!(std::cin >> count) || count < 0 || count > 100000 || !readDouble(eps) ||
        !(std::cin >> lowerBound >> repeat)) {
      std::fprintf(stderr, "reference_runner: bad header of problem %ld\n", problem);
      return 2;
    }
    auto const n3 = static_cast<std::size_t>(3 * count);
    std::vector<double> X(n3), Y(n3);
    if (!readDoubles(X) || !readDoubles(Y)) {
      std::fprintf(stderr, "reference_runner: bad directions in problem %ld\n", problem);
      return 2;
    }
    // The driver must only read the host's arrays; keep copies to prove it.
    std::vector<double> const X0 = X, Y0 = Y;
    std::vector<std::uint64_t> ids(static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < ids.size(); ++k) ids[k] = k;
    double R[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    // A value the driver has no reason to produce, so an unset output shows.
    std::int32_t lowerBoundOut = INT32_MIN + 12345;
    std::int32_t const n =
        cull::_cullOn(workers.get(), ids.data(), X.data(), Y.data(),
                      static_cast<std::int32_t>(count), eps,
                      static_cast<std::int32_t>(lowerBound), repeat != 0, R, lowerBoundOut);
    bool const intact = n3 == 0 || (std::memcmp(X.data(), X0.data(), n3 * sizeof(double)) == 0 &&
                                    std::memcmp(Y.data(), Y0.data(), n3 * sizeof(double)) == 0);
    std::printf("%d %d %d\n", static_cast<int>(n), static_cast<int>(lowerBoundOut), intact ? 1 : 0);
    for (std::int32_t k = 0; k < n && k < count; ++k)
      std::printf(k ? " %llu" : "%llu", static_cast<unsigned long long>(ids[static_cast<std::size_t>(k)]));
    std::printf("\n");
    for (int k = 0; k < 9; ++k) std::printf(k ? " %a" : "%a", R[k]);
    std::printf("\n");
  }
  return 0;
}
