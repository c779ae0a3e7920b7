// Writes the problems of solve_bench (bench/solveProblems.h) into a folder,
// with the pipeline's answer to each, for solvers outside this project:
//
//   export_problems DIR
//
// One file per problem, DIR/N<n>_out<percent>_seed<k>.bin, of doubles in
// the machine's byte order: N, eps, the planted rotation Q (9, column-major),
// X (3N), Y (3N), then the pipeline's inlier count, upper bound and time in
// seconds.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gateway/solve.h"
#include "solveProblems.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: export_problems DIR\n");
    return 2;
  }
  for (int n : {1000, 5000}) {
    for (int outliers : {90, 99}) {
      for (int seed = 0; seed < solvebench::kSeeds; ++seed) {
        const problems::Problem p = solvebench::benchProblem(n, outliers, seed);
        std::vector<std::uint64_t> ids(static_cast<std::size_t>(p.count()));
        cull::SolveResult result;
        const auto start = std::chrono::steady_clock::now();
        cull::cullSolve(ids.data(), p.X.data(), p.Y.data(), p.count(), solvebench::kEps, {}, result);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        std::vector<double> out{static_cast<double>(p.count()), solvebench::kEps};
        out.insert(out.end(), p.Q.begin(), p.Q.end());
        out.insert(out.end(), p.X.begin(), p.X.end());
        out.insert(out.end(), p.Y.begin(), p.Y.end());
        out.insert(out.end(), {static_cast<double>(result.count),
                               static_cast<double>(result.upperBound), seconds});
        const std::string path = std::string(argv[1]) + "/N" + std::to_string(n) + "_out" +
                                 std::to_string(outliers) + "_seed" + std::to_string(seed) + ".bin";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || std::fwrite(out.data(), sizeof(double), out.size(), file) != out.size() ||
            std::fclose(file) != 0) {
          std::fprintf(stderr, "export_problems: cannot write %s\n", path.c_str());
          return 1;
        }
        std::printf("%s: %d inliers, upper bound %d, %.3f s\n", path.c_str(), result.count,
                    result.upperBound, seconds);
      }
    }
  }
  return 0;
}
