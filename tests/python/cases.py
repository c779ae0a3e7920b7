"""Problems and comparisons shared by the tests of the Python module."""

import collections
import importlib.util
import math
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[2]


def _load(name, path):
    spec = importlib.util.spec_from_file_location(name, ROOT / path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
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
    """Two results of cull.prune are the same, bit for bit."""
    return np.array_equal(a.kept, b.kept) and same_bits(a.R, b.R) and a.lower_bound == b.lower_bound
