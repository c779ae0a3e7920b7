"""What cull.prune and cull.solve have in common: the directions and eps they
accept and convert, what they refuse, and how they behave towards the
caller's arrays, threads and memory, and their type stub."""

import ast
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
RESULTS = {"prune": cull.PruneResult, "solve": cull.SolveResult}


@pytest.fixture(params=sorted(RESULTS))
def function(request):
    return getattr(cull, request.param)


def inliers_found(result):
    """The number of inliers of the rotation that a result returns."""
    return result.lower_bound if isinstance(result, cull.PruneResult) else result.count


@pytest.fixture(scope="module")
def synthetic():
    X, Y, _, _ = demo.synthetic_problem(500, 0.8, EPS, 11)
    return X, Y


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
def test_real_inputs_are_read_as_float64(function, synthetic, convert):
    X, Y = synthetic
    X, Y = convert(X[:120]), convert(Y[:120])
    got = function(X, Y, 5 * EPS)
    expected = function(np.array(X, dtype=np.float64), np.array(Y, dtype=np.float64), 5 * EPS)
    assert same_result(got, expected) and inliers_found(got) > 3


def test_the_callers_arrays_are_never_written(function, synthetic):
    X, Y = synthetic
    X = X * np.linspace(0.5, 3.0, len(X))[:, None]  # not unit length
    Y = Y.copy()
    before = X.copy(), Y.copy()
    Y.flags.writeable = False
    function(X, Y, EPS)
    assert same_bits(X, before[0]) and same_bits(Y, before[1])


def test_float64_rows_are_read_in_place(function, synthetic):
    X, Y = synthetic
    X, Y = np.tile(X, (4, 1)), np.tile(Y, (4, 1))  # 48 kB each

    def traced_peak(*arrays):
        tracemalloc.start()
        function(*arrays, EPS)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        return peak

    # NumPy reports its copies to tracemalloc; the module's own blocks are not seen.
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
        r"X must have shape \(N, 3\), got \(3, 4\): pass X.T$"),
    bad("Y 3-D", dict(Y=np.ones((1, 4, 3))), ValueError,
        r"Y must have shape \(N, 3\), got \(1, 4, 3\)"),
    bad("X empty list", dict(X=[]), ValueError, r"X must have shape \(N, 3\), got \(0,\)"),
    bad("Y longer", dict(Y=np.ones((5, 3))), ValueError,
        r"X and Y must have the same shape, got \(4, 3\) and \(5, 3\)"),
    bad("X before eps", dict(X=np.ones((3, 4)), eps="0.1"), ValueError, r"X must have shape"),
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
    bad("threads negative", dict(threads=-1), ValueError,
        r"threads must be 0 \(the CPUs this process may use\) or from 1 to 64, got -1"),
    bad("threads 65", dict(threads=65), ValueError, "threads must be 0 .* from 1 to 64, got 65"),
    bad("threads beyond 32 bits", dict(threads=2 ** 31), ValueError, "threads must be 0"),
    bad("threads float", dict(threads=2.0), ValueError, "threads must be an integer, got 2.0"),
    bad("threads str", dict(threads="4"), TypeError, "threads must be an integer, got str"),
    bad("threads None", dict(threads=None), TypeError, "threads must be an integer, got NoneType"),
    bad("threads bool", dict(threads=True), TypeError, "threads must be an integer, got bool"),
    bad("progress int", dict(progress=1), TypeError,
        r"progress must be True, False or a callable taking \(done, total\), got int"),
]


@pytest.mark.parametrize("change, error, message", BAD_ARGUMENTS)
def test_bad_arguments_raise_pythons_errors(function, change, error, message):
    arguments = dict(X=np.eye(4, 3), Y=np.eye(4, 3), eps=EPS)
    arguments.update(change)
    with pytest.raises(error, match=message) as raised:
        function(**arguments)
    assert "\n" not in str(raised.value)


# Mistakes in the call itself, with arrays large enough that printing one
# would show.
WRONG_CALLS = {
    "eps forgotten": (lambda f, X: f(X, X), "missing 1 required positional argument: 'eps'"),
    "keyword misspelt": (lambda f, X: f(X, X, EPS, thread=2),
                         "got an unexpected keyword argument 'thread'"),
    "threads by position": (lambda f, X: f(X, X, EPS, 0, True, 2), "positional arguments"),
}


@pytest.mark.parametrize("call, message", WRONG_CALLS.values(), ids=WRONG_CALLS.keys())
def test_a_wrong_call_says_so_in_one_line(function, call, message):
    X = np.random.default_rng(3).standard_normal((1000, 3))
    with pytest.raises(TypeError, match=message) as raised:
        call(function, X)
    text = str(raised.value)
    assert "\n" not in text and len(text) < 120


@pytest.mark.parametrize("eps", [0.0, -0.0, math.pi, np.float32(0.02), 1], ids=repr)
def test_edge_values_of_eps_are_accepted(function, eps):
    X = np.eye(4, 3)  # the three axes and a zero row, which has no direction
    result = function(X, X, eps)
    assert same_result(result, function(X, X, float(eps))) and inliers_found(result) >= 1


def test_too_many_rows_are_refused_before_any_copy(function):
    huge = np.broadcast_to(np.zeros(3, dtype=np.float32), (2 ** 31, 3))  # no memory behind it
    with pytest.raises(ValueError, match=r"at most 2147483647 rows, got \(2147483648, 3\)"):
        function(huge, huge, EPS)


def test_allocation_failure_raises_memory_error(function):
    # Under a cap on address space that holds the inputs and the unit copies
    # but not the engine's working memory; then the cap is lifted. The
    # pruning's road: on these equal pairs the search alone needs little.
    script = textwrap.dedent("""
        import resource, sys, cull, numpy as np
        function = getattr(cull, sys.argv[1])
        road = {"road": "prune"} if sys.argv[1] == "solve" else {}
        X = np.zeros((4000000, 3)); X[:, 2] = 1.0
        size = next(int(line.split()[1]) * 1024 for line in open("/proc/self/status")
                    if line.startswith("VmSize:"))
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (size + 300 * 2 ** 20, hard))
        try:
            function(X, X, 0.01, **road)
        except MemoryError:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
            result = function(X[:50], X[:50], 0.01)
            print(result.lower_bound if sys.argv[1] == "prune" else result.upper_bound)
    """)
    run = subprocess.run([sys.executable, "-c", script, function.__name__], capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "50\n"


def test_other_threads_run_while_it_works(function):
    # Tens of milliseconds on either function: many ticks fit in the window.
    problem = demo_problem(5000, 0.99, 1.0, 21)
    window = []

    def work():
        start = time.perf_counter()
        function(problem.X, problem.Y, problem.eps)
        window[:] = [start, time.perf_counter()]

    worker = threading.Thread(target=work)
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


@pytest.mark.parametrize("threads", [0, 2, 3, 8, np.int64(4)], ids=repr)
def test_every_thread_count_gives_the_bits_of_one(function, threads):
    p = demo_problem(3000, 0.9, 1.0, 41)
    assert same_result(function(p.X, p.Y, p.eps), function(p.X, p.Y, p.eps, threads=threads))


def test_concurrent_calls_give_the_results_of_serial_ones(function):
    problems = [demo_problem(400, 0.8, 2.0, seed) for seed in range(30, 36)]
    serial = [function(p.X, p.Y, p.eps) for p in problems]
    concurrent = [None] * len(problems)

    def run(k):
        concurrent[k] = function(problems[k].X, problems[k].Y, problems[k].eps)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(problems))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(serial, concurrent):
        assert same_result(a, b)


def test_the_type_stub_beside_the_module_matches_it(function):
    stub = Path(cull.__file__).with_name("__init__.pyi")
    tree = ast.parse(stub.read_text())
    stubs = {node.name: node for node in tree.body if hasattr(node, "name")}
    declared = stubs[function.__name__].args
    parameters = list(inspect.signature(function).parameters.values())
    positional = [p for p in parameters if p.kind is p.POSITIONAL_OR_KEYWORD]
    keywords = [p for p in parameters if p.kind is p.KEYWORD_ONLY]
    assert [a.arg for a in declared.args] == [p.name for p in positional]
    assert [a.arg for a in declared.kwonlyargs] == [p.name for p in keywords]
    # The stub writes ... for a default that the core decides.
    defaults = [ast.literal_eval(d) for d in declared.defaults + declared.kw_defaults]
    assert all(d is Ellipsis or d == p.default
               for d, p in zip(defaults, [p for p in parameters if p.default is not p.empty]))
    assert len(defaults) == sum(p.default is not p.empty for p in parameters)
    result = RESULTS[function.__name__]
    assert ast.unparse(stubs[function.__name__].returns) == result.__name__
    fields = stubs[result.__name__].body
    assert [f.target.id for f in fields if isinstance(f, ast.AnnAssign)] == list(result._fields)
