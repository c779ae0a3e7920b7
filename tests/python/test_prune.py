"""cull.prune: what it returns, what it accepts and converts, what it refuses,
and how it behaves towards the caller's arrays, threads and memory."""

import ast
import doctest
import inspect
import math
import subprocess
import sys
import textwrap
import threading
import time
import tracemalloc
from pathlib import Path

import cull
import numpy as np
import pytest

from cases import demo, demo_problem, same_bits, same_result

EPS = math.radians(1.0)


@pytest.fixture(scope="module")
def synthetic():
    X, Y, _, is_inlier = demo.synthetic_problem(500, 0.8, EPS, 11)
    return X, Y, is_inlier


def test_results_are_survivors_a_rotation_and_its_inlier_count(synthetic):
    X, Y, is_inlier = synthetic
    result = cull.prune(X, Y, EPS)
    kept, R, lower_bound = result
    assert isinstance(result, cull.PruneResult) and result.kept is kept and result.R is R
    assert kept.dtype == np.int64 and kept.ndim == 1
    assert R.dtype == np.float64 and R.shape == (3, 3) and R.flags.c_contiguous
    assert type(lower_bound) is int
    assert len(set(kept.tolist())) == len(kept) and kept.min() >= 0 and kept.max() < len(X)
    # Every true inlier survives, and many outliers do not.
    assert set(np.flatnonzero(is_inlier)) <= set(kept.tolist())
    assert len(kept) < len(X) // 2
    # R, row for row as the rows of X are turned, makes the returned bound.
    np.testing.assert_allclose(R @ R.T, np.eye(3), atol=1e-12)
    angles = np.arccos(np.clip(np.sum((X @ R.T) * Y, axis=1), -1.0, 1.0))
    assert np.count_nonzero(angles <= EPS) == lower_bound >= is_inlier.sum()


def test_a_bound_that_nothing_beats_leaves_r_zero(synthetic):
    X, Y, _ = synthetic
    kept, R, lower_bound = cull.prune(X, Y, EPS, lower_bound=len(X), repeat=False)
    assert lower_bound == len(X) and not R.any()
    assert len(kept) < len(X)


@pytest.mark.parametrize("empty", [np.empty((0, 3)), np.empty((0, 3), dtype=np.int32)])
def test_no_correspondences(empty):
    kept, R, lower_bound = cull.prune(empty, empty, EPS, 5)
    assert kept.dtype == np.int64 and kept.shape == (0,)
    assert R.shape == (3, 3) and not R.any() and lower_bound == 5


def test_defaults_and_keywords(synthetic):
    X, Y, _ = synthetic
    a = cull.prune(X, Y, EPS)
    b = cull.prune(Y=Y, X=X, repeat=True, lower_bound=0, eps=EPS)
    assert same_result(a, b)
    one_pass = cull.prune(X, Y, EPS, 0, False)
    assert len(one_pass.kept) >= len(a.kept)


# Inputs other than C-ordered float64 arrays give the results of their
# float64 conversion.
CONVERSIONS = {
    "int32": lambda A: np.round(A * 1000).astype(np.int32),
    "uint16": lambda A: np.round(A * 1000 + 1000).astype(np.uint16),
    "int64": lambda A: np.round(A * 1000).astype(np.int64),
    "float16": lambda A: A.astype(np.float16),
    "float32": lambda A: A.astype(np.float32),
    "longdouble": lambda A: A.astype(np.longdouble) * 3,
    "Fortran order": np.asfortranarray,
    "every other row": lambda A: np.repeat(A, 2, axis=0)[::2],
    "lists": lambda A: A.tolist(),
    "tuples": lambda A: tuple(map(tuple, A.tolist())),
}


@pytest.mark.parametrize("convert", CONVERSIONS.values(), ids=CONVERSIONS.keys())
def test_real_inputs_are_read_as_float64(synthetic, convert):
    X, Y, _ = synthetic
    X, Y = convert(X[:120]), convert(Y[:120])
    got = cull.prune(X, Y, 5 * EPS, 3)
    expected = cull.prune(np.array(X, dtype=np.float64), np.array(Y, dtype=np.float64), 5 * EPS, 3)
    assert same_result(got, expected) and got.lower_bound > 3


def test_the_callers_arrays_are_never_written(synthetic):
    X, Y, _ = synthetic
    X = X * np.linspace(0.5, 3.0, len(X))[:, None]  # not unit length
    Y = Y.copy()
    before = X.copy(), Y.copy()
    Y.flags.writeable = False
    cull.prune(X, Y, EPS)
    assert same_bits(X, before[0]) and same_bits(Y, before[1])


def test_float64_rows_are_read_in_place(synthetic):
    X, Y, _ = synthetic
    X, Y = np.tile(X, (4, 1)), np.tile(Y, (4, 1))  # 48 kB each

    def traced_peak(*arrays):
        tracemalloc.start()
        cull.prune(*arrays, EPS, 400)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        return peak

    # NumPy reports its copies to tracemalloc; the driver's own blocks are not seen.
    assert traced_peak(X, Y) < X.nbytes // 2
    assert traced_peak(np.asfortranarray(X), Y) >= X.nbytes


def bad(name, change, error, message):
    return pytest.param(change, error, message, id=name)


BAD_ARGUMENTS = [
    bad("X complex", dict(X=np.ones((4, 3), dtype=complex)), TypeError,
        "X must be an array of real numbers, got dtype complex128"),
    bad("Y strings", dict(Y=[["a", "b", "c"]] * 4), TypeError,
        "Y must be an array of real numbers"),
    bad("X None", dict(X=None), TypeError, "X must be an array of real numbers, got dtype object"),
    bad("X bool", dict(X=np.ones((4, 3), dtype=bool)), TypeError,
        "X must be an array of real numbers"),
    bad("X flat", dict(X=np.ones(12)), ValueError, r"X must have shape \(N, 3\), got \(12,\)"),
    bad("X 3 x N", dict(X=np.ones((3, 4))), ValueError,
        r"X must have shape \(N, 3\), got \(3, 4\)"),
    bad("Y 3-D", dict(Y=np.ones((1, 4, 3))), ValueError,
        r"Y must have shape \(N, 3\), got \(1, 4, 3\)"),
    bad("X empty list", dict(X=[]), ValueError, r"X must have shape \(N, 3\), got \(0,\)"),
    bad("Y longer", dict(Y=np.ones((5, 3))), ValueError,
        r"X and Y must have the same shape, got \(4, 3\) and \(5, 3\)"),
    bad("eps nan", dict(eps=float("nan")), ValueError, "eps must be a finite number, got nan"),
    bad("eps -inf", dict(eps=-math.inf), ValueError, "eps must be a finite number, got -inf"),
    bad("eps below 0", dict(eps=-1e-300), ValueError, "eps must be between 0 and pi, got -1e-300"),
    bad("eps above pi", dict(eps=np.nextafter(math.pi, 4.0)), ValueError,
        "eps must be between 0 and pi, got 3.1415926535897936"),
    bad("eps int 4", dict(eps=4), ValueError, "eps must be between 0 and pi, got 4"),
    bad("eps beyond doubles", dict(eps=10 ** 400), ValueError, "eps must be between 0 and pi"),
    bad("eps str", dict(eps="0.1"), TypeError, "eps must be a real number, got str"),
    bad("eps complex", dict(eps=0.1j), TypeError, "eps must be a real number, got complex"),
    bad("eps array", dict(eps=np.array([0.1])), TypeError,
        "eps must be a real number, got ndarray"),
    bad("lower_bound 2.5", dict(lower_bound=2.5), ValueError,
        "lower_bound must be an integer, got 2.5"),
    bad("lower_bound float64 7", dict(lower_bound=np.float64(7.0)), ValueError,
        "lower_bound must be an integer, got 7.0"),
    bad("lower_bound 2**31", dict(lower_bound=2 ** 31), ValueError,
        "lower_bound must lie between -2147483648 and 2147483647, got 2147483648"),
    bad("lower_bound -2**31-1", dict(lower_bound=-2 ** 31 - 1), ValueError,
        "lower_bound must lie between"),
    bad("lower_bound 10**30", dict(lower_bound=10 ** 30), ValueError,
        "lower_bound must lie between"),
    bad("lower_bound str", dict(lower_bound="3"), TypeError,
        "lower_bound must be an integer, got str"),
    bad("lower_bound None", dict(lower_bound=None), TypeError,
        "lower_bound must be an integer, got NoneType"),
]


@pytest.mark.parametrize("change, error, message", BAD_ARGUMENTS)
def test_bad_arguments_raise_pythons_errors(change, error, message):
    arguments = dict(X=np.eye(4, 3), Y=np.eye(4, 3), eps=EPS, lower_bound=0)
    arguments.update(change)
    with pytest.raises(error, match=message):
        cull.prune(**arguments)


@pytest.mark.parametrize("change", [
    dict(eps=0.0), dict(eps=-0.0), dict(eps=math.pi), dict(eps=np.float32(0.02)), dict(eps=1),
    dict(lower_bound=-2 ** 31), dict(lower_bound=2 ** 31 - 1), dict(lower_bound=np.int64(-3)),
    dict(lower_bound=np.uint8(2)), dict(repeat=np.bool_(False)), dict(repeat=0),
], ids=repr)
def test_edge_values_are_accepted(change):
    arguments = dict(X=np.eye(4, 3), Y=np.eye(4, 3), eps=EPS, lower_bound=0)
    arguments.update(change)
    assert cull.prune(**arguments).lower_bound >= arguments["lower_bound"]


def test_too_many_rows_are_refused_before_any_copy():
    huge = np.broadcast_to(np.zeros(3, dtype=np.float32), (2 ** 31, 3))  # no memory behind it
    with pytest.raises(ValueError, match=r"at most 2147483647 rows, got \(2147483648, 3\)"):
        cull.prune(huge, huge, EPS)


def test_allocation_failure_raises_memory_error():
    # Under a cap on address space that holds the inputs and the driver's
    # copies but not the engine's working memory; then the cap is lifted.
    script = textwrap.dedent("""
        import resource, cull, numpy as np
        X = np.zeros((4000000, 3)); X[:, 2] = 1.0
        size = next(int(line.split()[1]) * 1024 for line in open("/proc/self/status")
                    if line.startswith("VmSize:"))
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (size + 300 * 2 ** 20, hard))
        try:
            cull.prune(X, X, 0.01)
        except MemoryError:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
            print(cull.prune(X[:50], X[:50], 0.01).lower_bound)
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "50\n"


def test_other_threads_run_while_it_prunes():
    problem = demo_problem(2000, 0.9, 1.0, 21)
    window = []

    def prune():
        start = time.perf_counter()
        cull.prune(problem.X, problem.Y, problem.eps)
        window[:] = [start, time.perf_counter()]

    worker = threading.Thread(target=prune)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.perf_counter())
        time.sleep(0.0005)
    worker.join()
    start, end = window
    quarter = (end - start) / 4
    # Holding the lock, the call would leave no tick in the middle of its window.
    assert any(start + quarter < t < end - quarter for t in ticks)


def test_concurrent_calls_give_the_results_of_serial_ones():
    problems = [demo_problem(400, 0.8, 2.0, seed) for seed in range(30, 36)]
    serial = [cull.prune(p.X, p.Y, p.eps) for p in problems]
    concurrent = [None] * len(problems)

    def run(k):
        concurrent[k] = cull.prune(problems[k].X, problems[k].Y, problems[k].eps)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(problems))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(serial, concurrent):
        assert same_result(a, b)


def test_the_docstring_example_runs():
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner()
    for test in finder.find(cull.prune, "cull.prune", globs={}):
        runner.run(test)
    assert runner.tries >= 4 and runner.failures == 0


def test_the_type_stub_beside_the_module_matches_it():
    stub = Path(cull.__file__).with_name("cull.pyi")
    tree = ast.parse(stub.read_text())
    stubs = {node.name: node for node in tree.body if hasattr(node, "name")}
    prune = stubs["prune"]
    names = [a.arg for a in prune.args.args]
    defaults = [ast.literal_eval(d) for d in prune.args.defaults]
    parameters = inspect.signature(cull.prune).parameters.values()
    assert names == [p.name for p in parameters]
    assert defaults == [p.default for p in parameters if p.default is not p.empty]
    fields = stubs["PruneResult"].body
    assert [f.target.id for f in fields if isinstance(f, ast.AnnAssign)] == list(cull.PruneResult._fields)
