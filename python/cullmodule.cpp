// The Python module cull: NumPy arrays of shape (N, 3) in, the results of the
// driver (prune) and of the pipeline (solve) out as NumPy arrays in named
// tuples. Every check comes before the directions are copied or anything is
// allocated; the GIL is released while the engine and the search run.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/scratch.h"
#include "gateway/driver.h"
#include "gateway/solve.h"

namespace py = pybind11;

namespace {

// Two Python functions share one path here: the arguments are checked while still Python objects,
// the directions become C-ordered double rows, the engine runs without the GIL on plain pointers,
// and the results are copied into new NumPy arrays wrapped in a named tuple. The order matters,
// because the narrowing casts and the unchecked loops further down rely on what the checks
// established. Module initialisation builds the two tuple types and stores them on the module,
// where each call looks them up again. No state is kept between calls in this code.
constexpr double kPi = 3.141592653589793;
// The largest signed 32-bit value, so that a row count which passes the check fits the
// std::int32_t that the engine is given.
constexpr py::ssize_t kMaxCorrespondences = 2147483647;

using DoubleRows = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::string shapeText(py::array const& a) { return py::str(a.attr("shape")); }

// The name of the type alone, such as "str" for "1.0"; used where the kind of argument is wrong
// rather than its value.
std::string typeName(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

std::string text(py::handle value) { return py::str(value); }

// Python's and NumPy's ints and floats, and any other numbers.Real.
bool isRealNumber(py::handle value) {
  // An isinstance test against an abstract class, so types registered with it pass as well,
  // fractions.Fraction among them; complex numbers and strings do not.
  return py::isinstance(value, py::module_::import("numbers").attr("Real"));
}

// The argument as a NumPy array of real numbers, not yet converted.
py::array realArray(py::object const& value, char const* name) {
  // asarray hands back an existing ndarray without copying it; a list is turned into a new array
  // here.
  py::array a = py::module_::import("numpy").attr("asarray")(value);
  // Kinds i, u and f are signed, unsigned and floating. The test has to come before the conversion
  // to DoubleRows, whose forcecast would otherwise accept complex numbers and drop their imaginary
  // parts.
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u' && kind != 'f')
    throw py::type_error(std::string(name) + " must be an array of real numbers, got dtype " +
                         std::string(py::str(a.dtype())));
  // The number of dimensions is tested first, so that shape(1) is not asked of a 1-D array. Shape
  // (0, 3) passes, while an empty list becomes shape (0,) and is refused.
  if (a.ndim() != 2 || a.shape(1) != 3)
    throw py::value_error(std::string(name) + " must have shape (N, 3), got " + shapeText(a));
  return a;
}

// Python int or anything with __index__ (NumPy integers), in [least, most];
// a real number that is not an integer is refused rather than truncated.
std::int32_t integerArgument(py::handle value, char const* name, std::int32_t least,
                             char const* range) {
  // Floats have no __index__, so even 2.0 ends here with a ValueError, while "2" gets a TypeError.
  if (!PyIndex_Check(value.ptr())) {
    if (isRealNumber(value))
      throw py::value_error(std::string(name) + " must be an integer, got " + text(value));
    throw py::type_error(std::string(name) + " must be an integer, got " + typeName(value));
  }
  // PyNumber_Index returns a new reference, which the steal makes this object own. It is null when
  // the argument's own __index__ raised, and that Python error is then passed on unchanged.
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // On overflow the call returns -1 and sets only the flag, so the flag must be tested too: 10**30
  // as a lower_bound would otherwise pass as -1. Since least is itself 32-bit, a number that gets
  // past this line fits the cast below.
  if (overflow != 0 || number < least || number > INT32_MAX)
    throw py::value_error(std::string(name) + range + text(value));
  return static_cast<std::int32_t>(number);
}

std::int32_t lowerBoundArgument(py::handle value) {
  // The last argument is pasted between the name and the value, which is why it starts with a
  // space and ends with "got ".
  return integerArgument(value, "lower_bound", INT32_MIN,
                         " must lie between -2147483648 and 2147483647, got ");
}

// 0 asks for one thread per core.
std::int32_t threadsArgument(py::handle value) {
  // Zero is passed on as it is, for the engine to interpret; -1 is refused.
  return integerArgument(value, "threads", 0,
                         " must be 0 (one per core) or a positive number of threads up to "
                         "2147483647, got ");
}

double epsArgument(py::handle value) {
  if (!isRealNumber(value))
    throw py::type_error("eps must be a real number, got " + typeName(value));
  const double eps = PyFloat_AsDouble(value.ptr());
  // PyFloat_AsDouble returns -1.0 both for a real -1.0 and for a failure, and only the pending
  // error tells them apart. A genuine -1.0 goes on to the range check below.
  if (eps == -1.0 && PyErr_Occurred()) {
    // The pending error is cleared so that the ValueError thrown next is the one the caller sees.
    PyErr_Clear();  // an int beyond the doubles
    throw py::value_error("eps must be between 0 and pi, got " + text(value));
  }
  // NaN and the infinities are caught first, to get a message of their own.
  if (!std::isfinite(eps)) throw py::value_error("eps must be a finite number, got " + text(value));
  // Both ends are allowed. kPi is the double nearest to pi, so math.pi itself is accepted, while
  // 3.15 is refused.
  if (!(eps >= 0.0 && eps <= kPi))
    throw py::value_error("eps must be between 0 and pi, got " + text(value));
  return eps;
}

// X and Y, checked as a pair: each an array of real numbers of shape (N, 3),
// both of the same N, below 2^31. Not yet converted.
struct DirectionArrays {
  // These are counted references, so the caller's arrays stay alive as long as the struct does.
  py::array X;
  py::array Y;
};

DirectionArrays directionArguments(py::object const& xValue, py::object const& yValue) {
  // Braced initialisers run from left to right, so when both arrays are bad the error names X.
  DirectionArrays d{realArray(xValue, "X"), realArray(yValue, "Y")};
  // Both already have 3 columns, so only N can differ here; once it agrees, the limit below needs
  // testing on X alone.
  if (d.X.shape(0) != d.Y.shape(0))
    throw py::value_error("X and Y must have the same shape, got " + shapeText(d.X) + " and " +
                          shapeText(d.Y));
  if (d.X.shape(0) > kMaxCorrespondences)
    throw py::value_error("X and Y may have at most 2147483647 rows, got " + shapeText(d.X));
  return d;
}

// Rows of an (N, 3) C-ordered array lie in memory as the driver and the
// pipeline read directions: x, y, z of one after another. Such an array of
// doubles is taken as it is; anything else is converted once.
struct Directions {
  // Copies, if any are needed, are made here: a float32 or Fortran-ordered array gets a new
  // buffer, while a C-contiguous float64 one shares the caller's memory.
  explicit Directions(DirectionArrays const& d) : X(d.X), Y(d.Y) {}
  // The cast loses nothing because directionArguments has already limited N; build this struct
  // only from arrays that went through it.
  std::int32_t count() const { return static_cast<std::int32_t>(X.shape(0)); }
  std::size_t columns() const { return static_cast<std::size_t>(X.shape(0)); }

  DoubleRows X;
  DoubleRows Y;
};

py::array_t<std::int64_t> rowArray(std::uint64_t const* ids, std::int32_t n) {
  // A copy is needed because ids is scratch memory that is released when the calling function
  // returns. With n = 0 the result has shape (0,).
  py::array_t<std::int64_t> rows(n);
  auto out = rows.mutable_unchecked<1>();
  // Nothing checks bounds here, so ids must hold at least n entries. Rows lie below 2^31, so the
  // change to a signed type keeps their values.
  for (std::int32_t k = 0; k < n; ++k) out(k) = static_cast<std::int64_t>(ids[k]);
  return rows;
}

// R column-major, as the driver and the pipeline write it, into a C-ordered
// (3, 3) array.
py::array_t<double> rotationArray(double const* R) {
  py::array_t<double> rotation({3, 3});
  auto out = rotation.mutable_unchecked<2>();
  // Row 0, column 1 comes from R[3] and row 1, column 0 from R[1]. Copying the nine numbers
  // straight through would give the transpose, which for a rotation is its inverse.
  for (py::ssize_t r = 0; r < 3; ++r)
    for (py::ssize_t c = 0; c < 3; ++c) out(r, c) = R[r + 3 * c];
  return rotation;
}

py::object prune(py::object const& xValue, py::object const& yValue, py::handle epsValue,
                 py::handle lowerBoundValue, bool repeat, py::handle threadsValue) {
  const DirectionArrays arrays = directionArguments(xValue, yValue);
  const double eps = epsArgument(epsValue);
  const std::int32_t lowerBound = lowerBoundArgument(lowerBoundValue);
  const std::int32_t threads = threadsArgument(threadsValue);
  // Built after the other arguments have passed, so that a bad eps or threads does not cost a
  // conversion of large arrays.
  const Directions d(arrays);

  cull::ScratchArray<std::uint64_t> ids =
      cull::takeScratch<std::uint64_t>(cull::heapScratch(), d.columns());
  // The engine starts from every row in its original order, 0, 1, 2, 3 for N = 4, and leaves the
  // survivors in the first n entries, the only ones read afterwards.
  for (std::size_t k = 0; k < d.columns(); ++k) ids[k] = k;
  // Zeros stand for "no rotation found", as the documentation tells callers, so the array must not
  // start uninitialised.
  double R[9] = {};
  std::int32_t lowerBoundOut = lowerBound;
  std::int32_t n = 0;
  {
    // Until this guard's scope ends no Python object may be created, copied or released; the calls
    // inside only read pointers and sizes from arrays that d keeps alive. The destructor takes the
    // GIL back even when the engine throws, so the exception reaches pybind11 with it held.
    py::gil_scoped_release released;
    n = cull::_cull(ids.get(), d.X.data(), d.Y.data(), d.count(), eps, lowerBound, repeat, R,
                    lowerBoundOut, cull::heapScratch(), threads);
  }
  // The import finds the module already loaded. The arguments are positional and must follow the
  // field order given to namedtuple: kept, R, lower_bound.
  return py::module_::import("cull").attr("PruneResult")(rowArray(ids.get(), n), rotationArray(R),
                                                        lowerBoundOut);
}

py::object solve(py::object const& xValue, py::object const& yValue, py::handle epsValue,
                 py::handle threadsValue) {
  const DirectionArrays arrays = directionArguments(xValue, yValue);
  const double eps = epsArgument(epsValue);
  const std::int32_t threads = threadsArgument(threadsValue);
  const Directions d(arrays);

  // Unlike in prune, the entries are not filled in first: cullSolve is to write them, and only the
  // first n are read back.
  cull::ScratchArray<std::uint64_t> ids =
      cull::takeScratch<std::uint64_t>(cull::heapScratch(), d.columns());
  cull::SolveResult result;
  std::int32_t n = 0;
  {
    py::gil_scoped_release released;
    // Options other than the thread count keep their defaults, the search limits included.
    cull::SolveOptions options;
    options.threads = threads;
    n = cull::cullSolve(ids.get(), d.X.data(), d.Y.data(), d.count(), eps, options, result);
  }
  return py::module_::import("cull").attr("SolveResult")(
      rotationArray(result.R), rowArray(ids.get(), n), result.count, result.upperBound);
}

// The first line and the "--" under it follow CPython's convention for a text signature, which
// inspect.signature reads. The defaults written there are plain text and have to be kept equal to
// those in the m.def call.
char const* const kPruneDoc = R"doc(prune(X, Y, eps, lower_bound=0, repeat=True, threads=1)
--

Remove the correspondences that provably cannot be inliers of a rotation
that beats a lower bound.

Row k of X is paired with row k of Y. Correspondence k is an inlier of a
rotation Q when the angle between Q @ X[k] and Y[k] is at most eps. Each
correspondence is tried as a candidate inlier; it is removed only when no
rotation that makes it an inlier can have more than lower_bound inliers.
On the way the best candidate rotation found raises the bound.

Parameters
----------
X, Y : array_like, shape (N, 3)
    Directions, any real dtype (converted to float64), used at unit length.
    N may be 0. The arrays are never written; a C-contiguous float64 array
    is read in place.
eps : float
    The inlier angle in radians, finite and in [0, pi].
lower_bound : int, optional
    The inlier count to beat, a 32-bit signed integer. Default 0.
repeat : bool, optional
    Repeat passes over the survivors with the raised bound until a pass
    removes nothing (default). False: one pass.
threads : int, optional
    Threads that share the work: 1, the calling thread only (default); 0,
    one per core; or that many. The result is the same for every number.

Returns
-------
PruneResult
    A named tuple (kept, R, lower_bound):

    kept : ndarray of int64, shape (n,)
        The 0-based rows of the survivors, in the order the removals leave
        them (not sorted).
    R : ndarray of float64, shape (3, 3)
        The best rotation found; all zeros when none beat the lower bound
        given.
    lower_bound : int
        The final bound, never below the one given. When R is not zero, it
        makes exactly this many inliers.

Raises
------
TypeError
    X or Y is not an array of real numbers (complex, strings, objects), eps
    is not a real number, or lower_bound or threads is not a number.
ValueError
    X or Y does not have shape (N, 3); X and Y differ in shape; N is 2**31
    or more; eps is not finite or not in [0, pi]; lower_bound is not an
    integer or lies outside the 32-bit range; threads is not an integer or
    is negative.
MemoryError
    An allocation failed.

Examples
--------
>>> import numpy as np, cull
>>> X = np.array([[1.0, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0]])
>>> Y = X[:, [1, 0, 2]] * [1, -1, 1]       # X turned by -90 degrees about z
>>> result = cull.prune(X, Y, np.radians(1.0))
>>> result.kept, result.lower_bound
(array([0, 1, 2, 3]), 4)
>>> np.allclose(X @ result.R.T, Y, atol=np.radians(1.0))
True
)doc";

// The chord test covers the whole range of eps: at pi its right side is 4 * sin(pi / 2)**2 = 4,
// the largest squared distance between two unit vectors.
char const* const kSolveDoc = R"doc(solve(X, Y, eps, threads=1)
--

Find the rotation with the most inliers, and prove that none has more.

Row k of X is paired with row k of Y. Correspondence k is an inlier of a
rotation Q when |Q @ X[k] - Y[k]|**2 <= 4 * sin(eps / 2)**2 for the rows at
unit length, that is when the angle between Q @ X[k] and Y[k] is at most eps:
the test that prune counts with. solve first prunes (repeated passes from a
lower bound of 0), then searches the rotations exactly, by branch and bound,
for the one with the most inliers among the survivors, starting from the
rotation and bound that the pruning found; finally it takes that rotation's
inliers among all N. Every inlier of a rotation that reaches the pruning's
bound survives the pruning, and the best rotation reaches it, so the best
rotation among the survivors is the best among all.

Parameters
----------
X, Y : array_like, shape (N, 3)
    Directions, any real dtype (converted to float64), used at unit length.
    N may be 0. The arrays are never written; a C-contiguous float64 array
    is read in place.
eps : float
    The inlier angle in radians, finite and in [0, pi].
threads : int, optional
    Threads that share the pruning, as for prune (1 by default, 0 for one
    per core); the search runs on one. The result is the same for every
    number.

Returns
-------
SolveResult
    A named tuple (R, inliers, count, upper_bound):

    R : ndarray of float64, shape (3, 3)
        The rotation found; the identity when N is 0. Rotate rows with
        X @ R.T.
    inliers : ndarray of int64, shape (count,)
        The 0-based rows of its inliers, ascending.
    count : int
        Their number.
    upper_bound : int
        No rotation has more inliers. It equals count when the search proved
        R optimal, and is larger only when the search reached one of its
        limits first (4e6 cubes of rotations, cubes of 1e-9 radians, 2**25
        queued entries).

Raises
------
TypeError
    X or Y is not an array of real numbers (complex, strings, objects), eps
    is not a real number, or threads is not a number.
ValueError
    X or Y does not have shape (N, 3); X and Y differ in shape; N is 2**31
    or more; eps is not finite or not in [0, pi]; threads is not an integer
    or is negative.
MemoryError
    An allocation failed.

Examples
--------
>>> import numpy as np, cull
>>> rng = np.random.default_rng(1)
>>> X = rng.standard_normal((200, 3))
>>> Y = rng.standard_normal((200, 3))
>>> Q = np.array([[0.0, -1, 0], [1, 0, 0], [0, 0, 1]])  # 90 degrees about z
>>> Y[:40] = X[:40] @ Q.T                   # 40 inliers among random pairs
>>> result = cull.solve(X, Y, np.radians(1.0))
>>> result.count, result.upper_bound        # certified: no rotation has more
(40, 40)
>>> np.array_equal(result.inliers, np.arange(40))
True
>>> np.allclose(result.R, Q, atol=np.radians(1.0))
True
)doc";

}  // namespace

PYBIND11_MODULE(cull, m) {
  m.doc() = "Provable outlier pruning for rotation search, and the exact search after it.";
  py::options options;
  // Otherwise pybind11 would put its own signature line first and CPython would not recognise the
  // one in the docstrings. The setting lasts as long as the options object, so the object must
  // outlive the m.def calls.
  options.disable_function_signatures();

  const py::object namedtuple = py::module_::import("collections").attr("namedtuple");
  // The module argument sets __module__, by which pickle finds the class again as
  // cull.PruneResult.
  py::object pruneResult = namedtuple("PruneResult", py::make_tuple("kept", "R", "lower_bound"),
                                      py::arg("module") = "cull");
  pruneResult.attr("__doc__") = "Survivors, best rotation and final lower bound of cull.prune.";
  // The attribute name is the one prune looks up on each call, so the two must change together;
  // the same holds for SolveResult and solve.
  m.attr("PruneResult") = pruneResult;
  py::object solveResult = namedtuple(
      "SolveResult", py::make_tuple("R", "inliers", "count", "upper_bound"),
      py::arg("module") = "cull");
  solveResult.attr("__doc__") =
      "Rotation, its inliers, their number and an upper bound over all rotations, of cull.solve.";
  m.attr("SolveResult") = solveResult;

  // pybind11 itself converts repeat to a bool before prune runs. The other arguments arrive as
  // plain Python objects, so that the checks above decide what is accepted and word the errors.
  m.def("prune", &prune, kPruneDoc, py::arg("X"), py::arg("Y"), py::arg("eps"),
        py::arg("lower_bound") = 0, py::arg("repeat") = true, py::arg("threads") = 1);
  m.def("solve", &solve, kSolveDoc, py::arg("X"), py::arg("Y"), py::arg("eps"),
        py::arg("threads") = 1);
}
