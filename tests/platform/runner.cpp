// Puts one fixed list of seeded problems through the plug-in file, loaded by
// the stand-in host, so that builds for different platforms can be compared
// on the very same input bits.
//
//   platform_runner make FILE           writes the problems (inputs) to FILE
//   platform_runner run IN OUT          runs the problems of IN, results to OUT
//   platform_runner same-inputs A B     tells which problems of files A and B
//                                       differ in their bits (makeProblem
//                                       calls the platform's sin and cos)
//   platform_runner compare IN A B      results A and B agree: status, keptIdx
//                                       (in order) and lowerBound exactly, R
//                                       within 1e-12 per element
//
// Every double travels as its IEEE bit pattern in hex, so nothing is lost and
// no C library's float formatting is involved.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "problems.h"
#include "standin.h"

namespace {

// Carries one list of problems through separate runs of the program that share nothing but files.
// The make mode builds the list and writes it as text. The run mode reads it back, calls the
// plug-in once per problem and writes the outcomes in the same order. The two comparing modes
// match entries by position, and result files hold no problem names, so both result files must
// come from the problems file given to compare. The exit code is 0 for success or agreement, 1 for
// a difference, and 2 for wrong usage, an unusable file or a plug-in that does not load.
struct Case {
  std::string name;
  double eps = 0.0;
  double lowerBound = 0.0;
  double repeat = 0.0;
  std::size_t count = 0;
  std::vector<double> X, Y;  // 3 x count, column-major
};

// When the plug-in raises, runCase fills in the status alone. The other fields keep these zeros,
// so two results that raised the same message compare equal.
struct Outcome {
  std::string status;  // "returned" or the message raised
  std::vector<std::uint32_t> kept;
  double R[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  double lowerBound = 0.0;
};

// Comparing these bits differs from comparing doubles with ==: 0.0 and -0.0 come out different,
// and a NaN equals a NaN with the same bits.
std::uint64_t bitsOf(double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
double fromBits(std::uint64_t b) {
  double v = 0.0;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Gives exactly 16 lowercase digits, which Reader::number insists on. The highest four bits come
// first: k = 0 shifts by 60 and k = 15 by 0, so 1.0 becomes 3ff0000000000000. Shifting the value
// instead of walking its bytes keeps the text independent of the machine's byte order.
std::string hex(double v) {
  static const char digits[] = "0123456789abcdef";
  const std::uint64_t b = bitsOf(v);
  std::string s(16, '0');
  for (int k = 0; k < 16; ++k) s[static_cast<std::size_t>(k)] = digits[(b >> (60 - 4 * k)) & 0xFu];
  return s;
}

// ------------------------------------------------------------- problems ---

Case fromProblem(std::string name, problems::Problem const& p, double lowerBound, double repeat) {
  Case c;
  c.name = std::move(name);
  c.eps = p.recipe.eps;
  c.lowerBound = lowerBound;
  c.repeat = repeat;
  c.count = static_cast<std::size_t>(p.count());
  c.X = p.X;
  c.Y = p.Y;
  return c;
}

// Edge cases first, then seeded random problems over the usual ranges, with
// lower bounds below, at and above what the problems reach, both repeat
// modes, and now and then columns that are not of unit length.
std::vector<Case> makeCases() {
  std::vector<Case> cases;
  problems::Recipe empty;
  empty.count = 0;
  cases.push_back(fromProblem("empty", problems::makeProblem(empty, 1), 3.0, 1.0));
  problems::Recipe one;
  one.count = 1;
  one.inlierFraction = 1.0;
  cases.push_back(fromProblem("one", problems::makeProblem(one, 2), 0.0, 1.0));
  // The copy brings inlierFraction 1.0 along.
  problems::Recipe two = one;
  two.count = 2;
  cases.push_back(fromProblem("two", problems::makeProblem(two, 3), 0.0, 0.0));

  problems::Recipe typical;
  typical.count = 150;
  typical.inlierFraction = 0.2;
  typical.eps = 0.02;
  typical.maxNoise = 0.018;
  typical.duplicates = 4;
  typical.antipodes = 3;
  typical.atAntipode = 1;
  // One problem serves seven bounds times two repeat modes, 14 cases in all, so those cases differ
  // in nothing but the bound and repeat.
  const problems::Problem t = problems::makeProblem(typical, 11);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 7.9 has a fraction to convert, 149 is one less than the recipe's count of 150, and 1e10 lies
  // outside the range of a 32-bit integer.
  const double bounds[] = {-5.0, 0.0, 7.9, 25.0, 149.0, 1e10, nan};
  for (double b : bounds) {
    for (double repeat : {0.0, 1.0}) {
      std::ostringstream name;
      // The name is for display only: neither comparison looks at it, so the way a stream prints
      // 1e10 or NaN cannot cause a difference.
      name << "typical bound " << b << " repeat " << repeat;
      cases.push_back(fromProblem(name.str(), t, b, repeat));
    }
  }

  problems::Recipe demo;  // as in the demo: 1000 correspondences, 90 % outliers, 1 degree
  demo.count = 1000;
  demo.inlierFraction = 0.1;
  demo.eps = problems::kPi / 180.0;
  demo.maxNoise = 0.9 * demo.eps;
  cases.push_back(fromProblem("demo", problems::makeProblem(demo, 2024), 0.0, 1.0));

  problems::Rng recipes(4242);
  for (int k = 0; k < 40; ++k) {
    const problems::Recipe r = problems::randomRecipe(recipes, 3, 400);
    const problems::Problem p = problems::makeProblem(r, 5000 + static_cast<std::uint64_t>(k));
    // The bound and the repeat mode below both follow from k, so they come in fixed pairs: 0 and 1
    // go with repeat 1 (even k), while -3 and an eighth of the count go with repeat 0 (odd k). For
    // example, k = 7 gives 7 % 4 = 3, hence count / 8 without repeats.
    const double lowerBound = (k % 4 == 0) ? 0.0 : (k % 4 == 1) ? -3.0 : (k % 4 == 2) ? 1.0 : p.count() / 8;
    std::ostringstream name;
    name << "random " << k << " (" << p.describe() << ")";
    Case c = fromProblem(name.str(), p, lowerBound, k % 2 == 0 ? 1.0 : 0.0);
    if (k % 3 == 0) {
      for (std::size_t j = 0; j < c.count; ++j) {
        // The factors run 1, 2, 3, 4, 5 and start again. All three elements of a column get the
        // same one, so its length changes but its direction stays, up to rounding. Y is left
        // alone.
        const double scale = 1.0 + static_cast<double>(j % 5);
        for (std::size_t e = 0; e < 3; ++e) c.X[3 * j + e] *= scale;
      }
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

// Writes a header with the number of cases, then four lines per case: the name, the count with
// three numbers, X, and Y. The name has a line to itself because it contains spaces. An empty
// problem leaves two blank lines, which the reader skips as white space. readCases must follow the
// same order.
void writeCases(std::ostream& out, std::vector<Case> const& cases) {
  out << "problems " << cases.size() << "\n";
  for (Case const& c : cases) {
    out << "name " << c.name << "\n"
        << c.count << " " << hex(c.eps) << " " << hex(c.lowerBound) << " " << hex(c.repeat) << "\n";
    for (std::vector<double> const* v : {&c.X, &c.Y}) {
      for (std::size_t k = 0; k < v->size(); ++k) out << (k ? " " : "") << hex((*v)[k]);
      out << "\n";
    }
  }
}

// Reads what writeCases wrote; false on anything else.
class Reader {
 public:
  explicit Reader(std::istream& in) : in_(in) {}
  bool word(std::string& w) { return static_cast<bool>(in_ >> w); }
  bool expect(char const* w) {
    std::string got;
    return word(got) && got == w;
  }
  // Skips white space first, which drops the blank after "name" or "status", then takes the rest
  // of the line. The text must not be blank, or the skip would run on and take the next line
  // instead.
  bool line(std::string& l) {
    in_ >> std::ws;
    return static_cast<bool>(std::getline(in_, l));
  }
  // Takes plain decimal digits, so signs are refused. The limit of 18 digits keeps the value below
  // 10^18, so std::stoull cannot throw for being out of range.
  bool size(std::size_t& n) {
    std::string w;
    if (!word(w) || w.empty() || w.size() > 18 || w.find_first_not_of("0123456789") != std::string::npos)
      return false;
    n = static_cast<std::size_t>(std::stoull(w));
    return true;
  }
  // Exactly 16 hex digits make 64 bits, so std::stoull can neither overflow nor stop early on a
  // stray character.
  bool number(double& v) {
    std::string w;
    if (!word(w) || w.size() != 16 || w.find_first_not_of("0123456789abcdef") != std::string::npos)
      return false;
    v = fromBits(std::stoull(w, nullptr, 16));
    return true;
  }

 private:
  std::istream& in_;
};

// The counts read from the file decide how many numbers follow, since line ends mean nothing to
// the reader outside names. On false, the cases may be partly filled. Text after the last case is
// not looked at.
bool readCases(std::istream& in, std::vector<Case>& cases) {
  Reader r(in);
  std::size_t n = 0;
  if (!r.expect("problems") || !r.size(n)) return false;
  cases.assign(n, Case{});
  for (Case& c : cases) {
    if (!r.expect("name") || !r.line(c.name) || !r.size(c.count) || !r.number(c.eps) ||
        !r.number(c.lowerBound) || !r.number(c.repeat))
      return false;
    c.X.resize(3 * c.count);
    c.Y.resize(3 * c.count);
    for (std::vector<double>* v : {&c.X, &c.Y})
      for (double& e : *v)
        if (!r.number(e)) return false;
  }
  return true;
}

// --------------------------------------------------------------- results ---

Outcome runCase(standin::Plugin const& plugin, Case const& c) {
  mxArray* X = standinCreateArray(mxDOUBLE_CLASS, 3, c.count, mxREAL);
  mxArray* Y = standinCreateArray(mxDOUBLE_CLASS, 3, c.count, mxREAL);
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (c.count > 0) {
    std::memcpy(mxGetPr(X), c.X.data(), c.X.size() * sizeof(double));
    std::memcpy(mxGetPr(Y), c.Y.data(), c.Y.size() * sizeof(double));
  }
  // The three scalars have no other handle than this array, so the loop at the end that destroys
  // the inputs must cover all five entries.
  const mxArray* in[5] = {X, Y, mxCreateDoubleScalar(c.eps), mxCreateDoubleScalar(c.lowerBound),
                          mxCreateDoubleScalar(c.repeat)};
  mxArray* out[3] = {nullptr, nullptr, nullptr};
  const standin::CallReport report = standin::callPlugin(plugin, 3, out, 5, in);
  Outcome o;
  if (report.status == standin::CallStatus::Returned) {
    o.status = "returned";
    auto const* kept = static_cast<std::uint32_t const*>(mxGetData(out[0]));
    // The kept columns arrive as a column vector, so its number of rows is their count. They are
    // copied because the output arrays are destroyed below.
    o.kept.assign(kept, kept + mxGetM(out[0]));
    std::memcpy(o.R, mxGetPr(out[1]), sizeof o.R);
    o.lowerBound = mxGetScalar(out[2]);
  } else {
    // The fallback text keeps the status from being blank, which Reader::line could not read back.
    o.status = report.message.empty() ? std::string("failed") : report.message;
  }
  for (mxArray* a : out) mxDestroyArray(a);
  for (const mxArray* a : in) mxDestroyArray(const_cast<mxArray*>(a));
  return o;
}

void writeOutcome(std::ostream& out, Outcome const& o) {
  out << "status " << o.status << "\n" << o.kept.size() << " " << hex(o.lowerBound) << "\n";
  for (std::size_t k = 0; k < o.kept.size(); ++k) out << (k ? " " : "") << o.kept[k];
  out << "\n";
  for (int k = 0; k < 9; ++k) out << (k ? " " : "") << hex(o.R[k]);
  out << "\n";
}

// Follows the order of writeOutcome: status, number kept, lower bound, the kept columns, then R.
// The number kept has to come before the list, as nothing else marks where the list ends and R
// begins.
bool readOutcome(Reader& r, Outcome& o) {
  std::size_t n = 0;
  if (!r.expect("status") || !r.line(o.status) || !r.size(n) || !r.number(o.lowerBound)) return false;
  o.kept.resize(n);
  for (std::uint32_t& k : o.kept) {
    std::size_t v = 0;
    // A value too large for 32 bits makes the file invalid; the cast alone would silently wrap it.
    if (!r.size(v) || v > 0xFFFFFFFFu) return false;
    k = static_cast<std::uint32_t>(v);
  }
  for (double& e : o.R)
    if (!r.number(e)) return false;
  return true;
}

// Insists on as many results as there are problems, because compare pairs them by index.
bool readOutcomes(char const* path, std::size_t expected, std::vector<Outcome>& outcomes) {
  std::ifstream in(path, std::ios::binary);
  Reader r(in);
  std::size_t n = 0;
  if (!in || !r.expect("results") || !r.size(n) || n != expected) return false;
  outcomes.assign(n, Outcome{});
  for (Outcome& o : outcomes)
    if (!readOutcome(r, o)) return false;
  return true;
}

bool loadCases(char const* path, std::vector<Case>& cases) {
  std::ifstream in(path, std::ios::binary);
  if (in && readCases(in, cases)) return true;
  std::fprintf(stderr, "platform_runner: cannot read problems from %s\n", path);
  return false;
}

// ------------------------------------------------------------------ modes ---

int make(char const* path) {
  std::ofstream out(path, std::ios::binary);
  const std::vector<Case> cases = makeCases();
  writeCases(out, cases);
  // Closing flushes what is still buffered, so the check after it also catches a disk that filled
  // up late. A file that could not be opened ends up there too, since the stream stays failed.
  out.close();
  if (!out) {
    std::fprintf(stderr, "platform_runner: cannot write %s\n", path);
    return 2;
  }
  std::cout << cases.size() << " problems written to " << path << "\n";
  return 0;
}

// Loads the problems and the plug-in before opening the output, so a failure in either leaves an
// earlier results file as it was.
int run(char const* problemsPath, char const* resultsPath) {
  std::vector<Case> cases;
  if (!loadCases(problemsPath, cases)) return 2;
  const standin::Plugin plugin = standin::loadPlugin(CULL_PLUGIN_PATH);
  if (plugin.status != standin::LoadStatus::Loaded) {
    std::fprintf(stderr, "platform_runner: %s\n", plugin.error.c_str());
    return 2;
  }
  std::ofstream out(resultsPath, std::ios::binary);
  out << "results " << cases.size() << "\n";
  for (Case const& c : cases) writeOutcome(out, runCase(plugin, c));
  out.close();
  if (!out) {
    std::fprintf(stderr, "platform_runner: cannot write %s\n", resultsPath);
    return 2;
  }
  std::cout << cases.size() << " problems run through " << CULL_PLUGIN_PATH << "\n";
  return 0;
}

int sameInputs(char const* a, char const* b) {
  std::vector<Case> ca, cb;
  if (!loadCases(a, ca) || !loadCases(b, cb)) return 2;
  if (ca.size() != cb.size()) {
    std::cout << ca.size() << " problems against " << cb.size() << "\n";
    return 1;
  }
  std::size_t differing = 0;
  for (std::size_t k = 0; k < ca.size(); ++k) {
    Case const& x = ca[k];
    Case const& y = cb[k];
    std::size_t bits = 0;
    // With equal counts the vectors have equal sizes, so the loops below can index y by the size
    // of x.
    const bool shape = x.count == y.count;
    if (shape) {
      // The comparison adds 1 for a differing double and 0 otherwise.
      for (std::size_t e = 0; e < x.X.size(); ++e) bits += bitsOf(x.X[e]) != bitsOf(y.X[e]);
      for (std::size_t e = 0; e < x.Y.size(); ++e) bits += bitsOf(x.Y[e]) != bitsOf(y.Y[e]);
    }
    bits += bitsOf(x.eps) != bitsOf(y.eps);
    if (!shape || bits != 0) {
      ++differing;
      std::cout << "problem " << k << " (" << x.name << "): "
                << (shape ? std::to_string(bits) + " doubles differ" : "counts differ") << "\n";
    }
  }
  std::cout << differing << " of " << ca.size() << " problems differ in their input bits\n";
  return differing == 0 ? 0 : 1;
}

int compare(char const* problemsPath, char const* aPath, char const* bPath) {
  std::vector<Case> cases;
  if (!loadCases(problemsPath, cases)) return 2;
  std::vector<Outcome> a, b;
  if (!readOutcomes(aPath, cases.size(), a) || !readOutcomes(bPath, cases.size(), b)) {
    std::cerr << "platform_runner: cannot read " << cases.size() << " results from " << aPath
              << " and " << bPath << "\n";
    return 2;
  }
  const double tolerance = 1e-12;
  std::size_t failed = 0, rElements = 0, rIdentical = 0;
  double worst = 0.0;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    Outcome const& x = a[k];
    Outcome const& y = b[k];
    // Collects every reason for this problem, so one run shows all its differences, not just the
    // first.
    std::vector<std::string> why;
    if (x.status != y.status) why.push_back("status '" + x.status + "' against '" + y.status + "'");
    if (x.kept != y.kept) {
      std::ostringstream s;
      s << "keptIdx differ (" << x.kept.size() << " against " << y.kept.size() << " kept)";
      why.push_back(s.str());
    }
    if (bitsOf(x.lowerBound) != bitsOf(y.lowerBound)) {
      std::ostringstream s;
      s << "lowerBound " << x.lowerBound << " against " << y.lowerBound;
      why.push_back(s.str());
    }
    for (int e = 0; e < 9; ++e) {
      ++rElements;
      // Identical bits are settled before any subtraction, since two equal infinities or NaNs
      // would otherwise give a NaN difference and fail.
      if (bitsOf(x.R[e]) == bitsOf(y.R[e])) {
        ++rIdentical;
        continue;
      }
      const double d = std::fabs(x.R[e] - y.R[e]);
      // Written as a negation so that a NaN difference fails. A pair 0.0 and -0.0 passes with d =
      // 0 but does not count as identical; a difference of 2e-12 fails.
      if (!(d <= tolerance)) {
        char s[128];
        // Seventeen significant digits are enough to tell any two different doubles apart.
        std::snprintf(s, sizeof s, "R[%d] %.17g against %.17g", e, x.R[e], y.R[e]);
        why.push_back(s);
      }
      if (!(d <= worst)) worst = d;  // NaN makes it NaN: reported above anyway
    }
    if (!why.empty()) {
      ++failed;
      std::cout << "problem " << k << " (" << cases[k].name << "):\n";
      for (std::string const& w : why) std::cout << "  " << w << "\n";
    }
  }
  std::cout << "R: " << rIdentical << " of " << rElements
            << " elements bit for bit the same, largest difference " << worst << "\n";
  std::cout << "platform: " << cases.size() - failed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments the mode is empty and falls through to the usage text, as does a known mode
  // with the wrong number of arguments.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 3) return make(argv[2]);
  if (mode == "run" && argc == 4) return run(argv[2], argv[3]);
  if (mode == "same-inputs" && argc == 4) return sameInputs(argv[2], argv[3]);
  if (mode == "compare" && argc == 5) return compare(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: platform_runner make FILE | run PROBLEMS RESULTS | same-inputs A B |"
               " compare PROBLEMS RESULTS_A RESULTS_B\n");
  return 2;
}
