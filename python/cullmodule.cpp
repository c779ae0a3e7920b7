// The Python module cull: NumPy arrays of shape (N, 3) in, the driver's
// results out as NumPy arrays in a named tuple. Every check comes before the
// directions are copied or anything is allocated; the GIL is released while
// the engine runs.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/scratch.h"
#include "gateway/driver.h"

namespace py = pybind11;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr py::ssize_t kMaxCorrespondences = 2147483647;

using Directions = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::string shapeText(py::array const& a) { return py::str(a.attr("shape")); }

std::string typeName(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

std::string text(py::handle value) { return py::str(value); }

// Python's and NumPy's ints and floats, and any other numbers.Real.
bool isRealNumber(py::handle value) {
  return py::isinstance(value, py::module_::import("numbers").attr("Real"));
}

// The argument as a NumPy array of real numbers, not yet converted.
py::array realArray(py::object const& value, char const* name) {
  py::array a = py::module_::import("numpy").attr("asarray")(value);
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u' && kind != 'f')
    throw py::type_error(std::string(name) + " must be an array of real numbers, got dtype " +
                         std::string(py::str(a.dtype())));
  if (a.ndim() != 2 || a.shape(1) != 3)
    throw py::value_error(std::string(name) + " must have shape (N, 3), got " + shapeText(a));
  return a;
}

// Python int or anything with __index__ (NumPy integers); a real number
// that is not an integer is refused rather than truncated.
std::int32_t lowerBoundArgument(py::handle value) {
  if (!PyIndex_Check(value.ptr())) {
    if (isRealNumber(value))
      throw py::value_error("lower_bound must be an integer, got " + text(value));
    throw py::type_error("lower_bound must be an integer, got " + typeName(value));
  }
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long bound = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || bound < INT32_MIN || bound > INT32_MAX)
    throw py::value_error("lower_bound must lie between -2147483648 and 2147483647, got " +
                          text(value));
  return static_cast<std::int32_t>(bound);
}

double epsArgument(py::handle value) {
  if (!isRealNumber(value))
    throw py::type_error("eps must be a real number, got " + typeName(value));
  const double eps = PyFloat_AsDouble(value.ptr());
  if (eps == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();  // an int beyond the doubles
    throw py::value_error("eps must be between 0 and pi, got " + text(value));
  }
  if (!std::isfinite(eps)) throw py::value_error("eps must be a finite number, got " + text(value));
  if (!(eps >= 0.0 && eps <= kPi))
    throw py::value_error("eps must be between 0 and pi, got " + text(value));
  return eps;
}

py::object prune(py::object const& xValue, py::object const& yValue, py::handle epsValue,
                 py::handle lowerBoundValue, bool repeat) {
  py::array xArray = realArray(xValue, "X");
  py::array yArray = realArray(yValue, "Y");
  if (xArray.shape(0) != yArray.shape(0))
    throw py::value_error("X and Y must have the same shape, got " + shapeText(xArray) + " and " +
                          shapeText(yArray));
  if (xArray.shape(0) > kMaxCorrespondences)
    throw py::value_error("X and Y may have at most 2147483647 rows, got " + shapeText(xArray));
  const double eps = epsArgument(epsValue);
  const std::int32_t lowerBound = lowerBoundArgument(lowerBoundValue);

  // Rows of an (N, 3) C-ordered array lie in memory as the driver reads
  // directions: x, y, z of one after another. Such an array of doubles is
  // taken as it is; anything else is converted once.
  const Directions X(xArray);
  const Directions Y(yArray);
  const auto count = static_cast<std::int32_t>(X.shape(0));
  const auto columns = static_cast<std::size_t>(count);

  cull::ScratchArray<std::uint64_t> ids =
      cull::takeScratch<std::uint64_t>(cull::heapScratch(), columns);
  for (std::size_t k = 0; k < columns; ++k) ids[k] = k;
  double R[9] = {};
  std::int32_t lowerBoundOut = lowerBound;
  std::int32_t n = 0;
  {
    py::gil_scoped_release released;
    n = cull::_cull(ids.get(), X.data(), Y.data(), count, eps, lowerBound, repeat, R,
                    lowerBoundOut);
  }

  py::array_t<std::int64_t> kept(n);
  auto keptOut = kept.mutable_unchecked<1>();
  for (std::int32_t k = 0; k < n; ++k)
    keptOut(k) = static_cast<std::int64_t>(ids[static_cast<std::size_t>(k)]);
  // The driver's R is column-major; the result is a C-ordered (3, 3) array.
  py::array_t<double> rotation({3, 3});
  auto rotationOut = rotation.mutable_unchecked<2>();
  for (py::ssize_t r = 0; r < 3; ++r)
    for (py::ssize_t c = 0; c < 3; ++c) rotationOut(r, c) = R[r + 3 * c];

  return py::module_::import("cull").attr("PruneResult")(kept, rotation, lowerBoundOut);
}

char const* const kPruneDoc = R"doc(prune(X, Y, eps, lower_bound=0, repeat=True)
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
    is not a real number, or lower_bound is not a number.
ValueError
    X or Y does not have shape (N, 3); X and Y differ in shape; N is 2**31
    or more; eps is not finite or not in [0, pi]; lower_bound is not an
    integer or lies outside the 32-bit range.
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

}  // namespace

PYBIND11_MODULE(cull, m) {
  m.doc() = "Provable outlier pruning for rotation search.";
  py::options options;
  options.disable_function_signatures();

  py::object result = py::module_::import("collections").attr("namedtuple")(
      "PruneResult", py::make_tuple("kept", "R", "lower_bound"), py::arg("module") = "cull");
  result.attr("__doc__") = "Survivors, best rotation and final lower bound of cull.prune.";
  m.attr("PruneResult") = result;
  m.def("prune", &prune, kPruneDoc, py::arg("X"), py::arg("Y"), py::arg("eps"),
        py::arg("lower_bound") = 0, py::arg("repeat") = true);
}
