// cull._core: the checks and conversions around the driver (prune), the
// pipeline (solve) and the least-squares rotation (refine); cull/__init__.py
// holds the public functions, their documentation and the named tuples.
// Every check comes before the directions are copied or anything is
// allocated, and each names the argument and what was given in one line. The
// GIL is released while the engine and the search run, and taken back on
// the calling thread at every poll of the monitor, for Ctrl-C and progress.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/monitor.h"
#include "engine/scratch.h"
#include "engine/workers.h"
#include "gateway/driver.h"
#include "gateway/progress.h"
#include "gateway/refine.h"
#include "gateway/solve.h"

namespace py = pybind11;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr py::ssize_t kMaxCorrespondences = 2147483647;

using DoubleRows = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::string shapeText(py::array const& a) { return py::str(a.attr("shape")); }

std::string typeName(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

std::string text(py::handle value) { return py::str(value); }

// Python's and NumPy's ints and floats, and any other numbers.Real.
bool isRealNumber(py::handle value) {
  return py::isinstance(value, py::module_::import("numbers").attr("Real"));
}

bool isBool(py::handle value) {
  return PyBool_Check(value.ptr()) ||
         py::isinstance(value, py::module_::import("numpy").attr("bool_"));
}

// The argument as a NumPy array of real numbers, not yet converted.
py::array realArray(py::object const& value, char const* name) {
  py::array a = py::module_::import("numpy").attr("asarray")(value);
  const char kind = a.dtype().kind();
  if (kind != 'i' && kind != 'u' && kind != 'f')
    throw py::type_error(std::string(name) + " must be an array of real numbers, got dtype " +
                         std::string(py::str(a.dtype())));
  if (a.ndim() != 2 || a.shape(1) != 3) {
    // Directions in columns, as the plug-ins take them.
    const bool transposed = a.ndim() == 2 && a.shape(0) == 3;
    throw py::value_error(std::string(name) + " must have shape (N, 3), got " + shapeText(a) +
                          (transposed ? std::string(": pass ") + name + ".T" : std::string()));
  }
  return a;
}

// A Python int or anything with __index__ (NumPy integers) in [least, most],
// `range` saying so; a real number that is not an integer is refused rather
// than truncated, and so is a bool.
std::int64_t integerArgument(py::handle value, char const* name, std::int64_t least,
                             std::int64_t most, std::string const& range) {
  const bool flag = isBool(value);
  if (flag || !PyIndex_Check(value.ptr())) {
    if (!flag && isRealNumber(value))
      throw py::value_error(std::string(name) + " must be an integer, got " + text(value));
    throw py::type_error(std::string(name) + " must be an integer, got " + typeName(value));
  }
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0 || number < least || number > most)
    throw py::value_error(std::string(name) + " must " + range + ", got " + text(value));
  return number;
}

std::int32_t lowerBoundArgument(py::handle value) {
  return static_cast<std::int32_t>(integerArgument(
      value, "lower_bound", INT32_MIN, INT32_MAX, "lie between -2147483648 and 2147483647"));
}

std::int32_t threadsArgument(py::handle value) {
  static const std::string range = "be 0 (the CPUs this process may use) or from 1 to " +
                                   std::to_string(cull::kMaxThreads);
  return static_cast<std::int32_t>(
      integerArgument(value, "threads", 0, cull::kMaxThreads, range));
}

std::int64_t positiveArgument(py::handle value, char const* name) {
  return integerArgument(value, name, 1, INT64_MAX, "be an integer from 1 to 9223372036854775807");
}

bool repeatArgument(py::handle value) {
  if (!isBool(value)) throw py::type_error("repeat must be True or False, got " + typeName(value));
  return PyObject_IsTrue(value.ptr()) == 1;
}

// A real number as a double: `kind` says what it must be, `range` what its
// values must be, for a number beyond the doubles.
double realArgument(py::handle value, char const* name, char const* kind, char const* range) {
  if (isBool(value) || !isRealNumber(value))
    throw py::type_error(std::string(name) + " must be " + kind + ", got " + typeName(value));
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::value_error(std::string(name) + " must be " + range + ", got " + text(value));
  }
  return number;
}

double epsArgument(py::handle value) {
  const double eps = realArgument(value, "eps", "a real number", "between 0 and pi");
  if (!std::isfinite(eps)) throw py::value_error("eps must be a finite number, got " + text(value));
  if (!(eps >= 0.0 && eps <= kPi))
    throw py::value_error("eps must be between 0 and pi, got " + text(value));
  return eps;
}

// None for no limit; infinity means the same.
double timeLimitArgument(py::handle value) {
  if (value.is_none()) return std::numeric_limits<double>::infinity();
  char const* const range = "None or a number of seconds from 0";
  const double seconds = realArgument(value, "time_limit", range, range);
  if (!(seconds >= 0.0))
    throw py::value_error(std::string("time_limit must be ") + range + ", got " + text(value));
  return seconds;
}

cull::Road roadArgument(py::handle value) {
  if (!py::isinstance<py::str>(value))
    throw py::type_error("road must be a string, got " + typeName(value));
  const std::string name = py::cast<std::string>(value);
  for (cull::Road road : {cull::Road::Auto, cull::Road::Search, cull::Road::Prune})
    if (name == cull::roadName(road)) return road;
  throw py::value_error("road must be 'auto', 'search' or 'prune', got " +
                        std::string(py::repr(value)));
}

// X and Y, checked as a pair: each an array of real numbers of shape (N, 3),
// both of the same N, below 2^31. Not yet converted.
struct DirectionArrays {
  py::array X;
  py::array Y;
};

DirectionArrays directionArguments(py::object const& xValue, py::object const& yValue) {
  DirectionArrays d{realArray(xValue, "X"), realArray(yValue, "Y")};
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
  explicit Directions(DirectionArrays const& d) : X(d.X), Y(d.Y) {}
  std::int32_t count() const { return static_cast<std::int32_t>(X.shape(0)); }
  std::size_t columns() const { return static_cast<std::size_t>(X.shape(0)); }

  DoubleRows X;
  DoubleRows Y;
};

// Rows of an integer array, each checked to lie in [0, count).
template <class Integer>
std::vector<std::uint64_t> checkedRows(py::array const& a, std::size_t count) {
  const auto values = py::array_t<Integer, py::array::forcecast>(a).template unchecked<1>();
  std::vector<std::uint64_t> rows(static_cast<std::size_t>(values.shape(0)));
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Integer row = values(static_cast<py::ssize_t>(k));
    if (row < 0 || static_cast<std::uint64_t>(row) >= count)
      throw py::value_error("inliers must hold rows from 0 to N - 1 = " +
                            std::to_string(static_cast<std::int64_t>(count) - 1) + ", got " +
                            std::to_string(row));
    rows[k] = static_cast<std::uint64_t>(row);
  }
  return rows;
}

// A 1-D array of integer rows below count; an empty one of any real dtype
// (np.asarray([]) is float64).
std::vector<std::uint64_t> rowsArgument(py::object const& value, std::size_t count) {
  py::array a = py::module_::import("numpy").attr("asarray")(value);
  const char kind = a.dtype().kind();
  if (a.ndim() != 1)
    throw py::value_error("inliers must be a 1-D array of rows, got shape " + shapeText(a));
  if (a.size() == 0 && (kind == 'i' || kind == 'u' || kind == 'f')) return {};
  if (kind == 'b')
    throw py::type_error(
        "inliers must be an array of integer rows, got dtype bool (np.flatnonzero turns a mask "
        "into rows)");
  if (kind == 'u') return checkedRows<std::uint64_t>(a, count);
  if (kind == 'i') return checkedRows<std::int64_t>(a, count);
  throw py::type_error("inliers must be an array of integer rows, got dtype " +
                       std::string(py::str(a.dtype())));
}

py::array_t<std::int64_t> rowArray(std::uint64_t const* ids, std::int32_t n) {
  py::array_t<std::int64_t> rows(n);
  auto out = rows.mutable_unchecked<1>();
  for (std::int32_t k = 0; k < n; ++k) out(k) = static_cast<std::int64_t>(ids[k]);
  return rows;
}

// R column-major, as the driver and the pipeline write it, into a C-ordered
// (3, 3) array.
py::array_t<double> rotationArray(double const* R) {
  py::array_t<double> rotation({3, 3});
  auto out = rotation.mutable_unchecked<2>();
  for (py::ssize_t r = 0; r < 3; ++r)
    for (py::ssize_t c = 0; c < 3; ++c) out(r, c) = R[r + 3 * c];
  return rotation;
}

// The monitor's poll runs on the calling thread, whose GIL the binding has
// released: it takes the GIL back for a moment, runs Python's signal
// handlers (Ctrl-C raises KeyboardInterrupt there) and then the report, if
// any, with (done, total, progress line). An exception from either is left
// set on this thread and stops the call.
bool pollPython(void* context, cull::Progress const& progress) {
  py::gil_scoped_acquire held;
  if (PyErr_CheckSignals() != 0) return true;
  const py::handle report(static_cast<PyObject*>(context));
  if (report.is_none()) return false;
  try {
    report(progress.done, progress.total, cull::progressLine(progress));
  } catch (py::error_already_set& e) {
    e.restore();
    return true;
  }
  return false;
}

// Runs work without the GIL, under a monitor that polls Python; when the
// monitor stopped it, raises what stopped it, once the work has released
// everything it took.
template <class Work>
void runWatched(py::handle report, Work work) {
  const cull::Monitor monitor{pollPython, report.ptr()};
  try {
    py::gil_scoped_release released;
    work(&monitor);
  } catch (cull::Cancelled const&) {
    throw py::error_already_set();
  }
}

py::tuple prune(py::object const& xValue, py::object const& yValue, py::handle epsValue,
                py::handle lowerBoundValue, py::handle repeatValue, py::handle threadsValue,
                py::handle report) {
  const DirectionArrays arrays = directionArguments(xValue, yValue);
  const double eps = epsArgument(epsValue);
  const std::int32_t lowerBound = lowerBoundArgument(lowerBoundValue);
  const bool repeat = repeatArgument(repeatValue);
  const std::int32_t threads = threadsArgument(threadsValue);
  const Directions d(arrays);

  cull::ScratchArray<std::uint64_t> ids =
      cull::takeScratch<std::uint64_t>(cull::heapScratch(), d.columns());
  for (std::size_t k = 0; k < d.columns(); ++k) ids[k] = k;
  double R[9] = {};
  std::int32_t lowerBoundOut = lowerBound;
  std::int32_t n = 0;
  runWatched(report, [&](cull::Monitor const* monitor) {
    n = cull::_cull(ids.get(), d.X.data(), d.Y.data(), d.count(), eps, lowerBound, repeat, R,
                    lowerBoundOut, cull::heapScratch(), threads, monitor);
  });
  return py::make_tuple(rowArray(ids.get(), n), rotationArray(R), lowerBoundOut);
}

py::tuple solve(py::object const& xValue, py::object const& yValue, py::handle epsValue,
                py::handle threadsValue, py::handle roadValue, py::handle maxNodesValue,
                py::handle maxMemoryValue, py::handle timeLimitValue, py::handle report) {
  const DirectionArrays arrays = directionArguments(xValue, yValue);
  const double eps = epsArgument(epsValue);
  cull::SolveOptions options;
  options.threads = threadsArgument(threadsValue);
  options.road = roadArgument(roadValue);
  options.limits.maxNodes = positiveArgument(maxNodesValue, "max_nodes");
  options.limits.maxMemory = positiveArgument(maxMemoryValue, "max_memory");
  options.limits.timeLimit = timeLimitArgument(timeLimitValue);
  const Directions d(arrays);

  cull::ScratchArray<std::uint64_t> ids =
      cull::takeScratch<std::uint64_t>(cull::heapScratch(), d.columns());
  cull::SolveResult result;
  std::int32_t n = 0;
  runWatched(report, [&](cull::Monitor const* monitor) {
    options.monitor = monitor;
    n = cull::cullSolve(ids.get(), d.X.data(), d.Y.data(), d.count(), eps, options, result);
  });
  return py::make_tuple(rotationArray(result.R), rowArray(ids.get(), n), result.count,
                        result.upperBound, cull::searchEndName(result.end), result.nodes);
}

py::array_t<double> refine(py::object const& xValue, py::object const& yValue,
                           py::object const& inliersValue) {
  const DirectionArrays arrays = directionArguments(xValue, yValue);
  const std::vector<std::uint64_t> rows =
      rowsArgument(inliersValue, static_cast<std::size_t>(arrays.X.shape(0)));
  const Directions d(arrays);
  double R[9];
  {
    py::gil_scoped_release released;
    cull::cullRefine(d.X.data(), d.Y.data(), rows.data(), rows.size(), R);
  }
  return rotationArray(R);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled core of cull; call it through the functions of cull.";
  m.attr("__version__") = CULL_VERSION;
  const cull::SearchLimits limits;
  m.attr("MAX_NODES") = limits.maxNodes;
  m.attr("MAX_MEMORY") = limits.maxMemory;

  m.def("prune", &prune, py::arg("X"), py::arg("Y"), py::arg("eps"), py::arg("lower_bound"),
        py::arg("repeat"), py::arg("threads"), py::arg("report"));
  m.def("solve", &solve, py::arg("X"), py::arg("Y"), py::arg("eps"), py::arg("threads"),
        py::arg("road"), py::arg("max_nodes"), py::arg("max_memory"), py::arg("time_limit"),
        py::arg("report"));
  m.def("refine", &refine, py::arg("X"), py::arg("Y"), py::arg("inliers"));
}
