"""Problems and comparisons shared by the tests of the Python module."""

import collections
import importlib.util
import math
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[2]


def _load(name, path):
    found = importlib.util.spec_from_file_location(name, ROOT / path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


# The reference evaluation and its seeded generator of hard problems (zero
# columns, directions at the pole and next to the antipode, scaled columns,
# repeats, half-turns), and the demo's synthetic problem.
reference = _load("cull_reference", "tests/reference/cull_reference.py")
generator = _load("reference_compare", "tests/reference/compare.py")
demo = _load("cull_demo", "examples/cull_demo.py")

Problem = collections.namedtuple("Problem", "name X Y eps lower_bound repeat")


def seeded_problems(count, seed=20240611):
    """The reference generator's problems whose eps lies in [0, pi]."""
    problems = []
    for index in range(count):
        p = generator.problem(seed, index)
        if 0.0 <= p["eps"] <= reference.PI:
            problems.append(Problem("seed %d, problem %d" % (seed, index),
                                    np.array(p["X"], dtype=np.float64).reshape(-1, 3),
                                    np.array(p["Y"], dtype=np.float64).reshape(-1, 3),
                                    p["eps"], p["lowerBound"], p["repeat"]))
    return problems


def demo_problem(n, outlier_fraction, degrees, seed, lower_bound=0, repeat=True):
    X, Y, _, _ = demo.synthetic_problem(n, outlier_fraction, math.radians(degrees), seed)
    return Problem("synthetic N %d, seed %d" % (n, seed), X, Y, math.radians(degrees),
                   lower_bound, repeat)


def same_bits(a, b):
    """Equal bit for bit, except that any NaN matches any NaN (the formulas
    define no sign or payload for it)."""
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and bool(
        np.all((a.view(np.uint64) == b.view(np.uint64)) | (np.isnan(a) & np.isnan(b))))


def same_result(a, b):
    """Two results of cull.prune, or of cull.solve, are the same, bit for bit."""

    def same(u, v):
        if isinstance(u, np.ndarray):
            return u.dtype == v.dtype and (same_bits(u, v) if u.dtype.kind == "f"
                                           else np.array_equal(u, v))
        return type(u) is type(v) and u == v

    return type(a) is type(b) and all(same(u, v) for u, v in zip(a, b))


def inliers_of(R, X, Y, eps):
    """The rows k with |R x_k - y_k|^2 <= 4 sin^2(eps/2) on the unit copies,
    evaluated one double operation at a time in the order the module states
    (the products of each component added left to right, the squares summed
    x, y, z, the threshold (4h)h with h = sin(eps/2))."""
    h = math.sin(eps * 0.5)
    chord_sq = (4.0 * h) * h
    R = [float(v) for v in np.asarray(R).reshape(9)]  # row-major
    rows = []
    for k, (x, y) in enumerate(zip(reference.unitCopy(np.asarray(X).tolist()),
                                   reference.unitCopy(np.asarray(Y).tolist()))):
        d = 0.0
        for r in range(3):
            e = ((R[3 * r] * x[0] + R[3 * r + 1] * x[1]) + R[3 * r + 2] * x[2]) - y[r]
            d = d + e * e
        if d <= chord_sq:
            rows.append(k)
    return rows
