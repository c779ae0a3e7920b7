"""Long calls: Ctrl-C stops them, and they report their progress when asked,
without either changing a result."""

import re
import signal
import subprocess
import sys
import textwrap
import time

import cull
import pytest

from cases import ROOT, demo_problem, same_result

# Runs one kind of long call again and again in a child process; before each
# it prints "calling", and when a KeyboardInterrupt stops it, "stopped" with
# the last progress reported and the process's resident memory. Finally it
# checks that its arrays were not written and that a short call still works.
CHILD = textwrap.dedent("""
    import sys
    import numpy as np, cull
    sys.path.insert(0, sys.argv[1])
    from cull_demo import synthetic_problem

    what, n, degrees = sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    eps = np.radians(degrees)
    X, Y, _, _ = synthetic_problem(n, 0.99, eps, 1)
    before = X.copy(), Y.copy()
    last = []
    def progress(done, total):
        last[:] = [done, total]
    call = {
        "prune": lambda: cull.prune(X, Y, eps, progress=progress),
        "prune on threads": lambda: cull.prune(X, Y, eps, threads=3, progress=progress),
        "search": lambda: cull.solve(X, Y, eps, road="search", progress=progress),
    }[what]
    def resident():
        return int(open("/proc/self/statm").read().split()[1]) * 4096
    for attempt in range(3):
        print("calling", flush=True)
        try:
            call()
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("stopped", last[0], last[1], resident(), flush=True)
    assert np.array_equal(X, before[0]) and np.array_equal(Y, before[1])
    print("afterwards", *cull.prune(X[:2000], Y[:2000], eps).kept, flush=True)
""")

# Each runs for many seconds uninterrupted: the pruning's first pass over
# 100000 rows, and the search over as many at a wide eps.
LONG_CALLS = {"prune": ("prune", 100000, 1.0),
              "prune on threads": ("prune on threads", 100000, 1.0),
              "search": ("search", 100000, 10.0)}


@pytest.mark.parametrize("what, n, degrees", LONG_CALLS.values(), ids=LONG_CALLS.keys())
def test_ctrl_c_stops_a_long_call_soon(what, n, degrees):
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, str(ROOT / "examples"), what, str(n), str(degrees)],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        waits, memory = [], []
        for attempt in range(3):
            assert child.stdout.readline() == "calling\n"
            time.sleep(0.7)
            sent = time.perf_counter()
            child.send_signal(signal.SIGINT)
            line = child.stdout.readline().split()
            waits.append(time.perf_counter() - sent)
            assert line[0] == "stopped", line
            done, total, resident = map(int, line[1:])
            # Stopped in the middle of the first pass, or far from the node limit.
            assert done < total // 2
            memory.append(resident)
        afterwards = child.stdout.readline().split()
        assert child.wait(timeout=30) == 0, child.stderr.read()
    finally:
        child.kill()
        child.wait()
    assert max(waits) < 1.0, waits
    # The interpreter goes on as before.
    p = demo_problem(n, 0.99, degrees, 1)
    assert afterwards == ["afterwards"] + [str(k) for k in cull.prune(p.X[:2000], p.Y[:2000], p.eps).kept]
    # Nothing kept from the calls stopped: their working memory is tens of MB.
    assert memory[2] - memory[0] < 8 * 2 ** 20, memory


LINES = {
    "prune": (lambda p, **progress: cull.prune(p.X, p.Y, p.eps, **progress),
              r"cull: pass \d+, candidate \d+ of \d+, \d+ left, bound \d+"),
    "search": (lambda p, **progress: cull.solve(p.X, p.Y, p.eps, road="search", **progress),
               r"cull: search, \d+ cubes?, best \d+, bound \d+"),
}


@pytest.mark.parametrize("call, pattern", LINES.values(), ids=LINES.keys())
def test_progress_is_a_line_on_stderr_rewritten_in_place(capsys, call, pattern):
    # Each long enough for a few lines, most of a second on one core.
    p = demo_problem(60000, 0.99, 10.0, 3) if "search" in pattern else \
        demo_problem(30000, 0.95, 1.0, 3)
    quiet = call(p)
    assert capsys.readouterr() == ("", "")
    start = time.perf_counter()
    loud = call(p, progress=True)
    seconds = time.perf_counter() - start
    out, err = capsys.readouterr()
    assert same_result(quiet, loud) and out == ""
    assert err.startswith("\r") and err.endswith("\n") and err.count("\n") == 1
    lines = err[1:-1].split("\r")
    for line in lines:
        assert re.fullmatch(pattern + " *", line), line
    # A few times a second: each line over-writes the one before it.
    assert 2 <= len(lines) <= 5 * seconds + 1
    assert all(len(a) <= len(b) for a, b in zip(lines, lines[1:]))


def test_a_progress_callable_gets_done_and_total_and_may_stop_the_call():
    # Long enough for several polls, 50 ms apart.
    p = demo_problem(30000, 0.95, 1.0, 3)
    reports = []
    result = cull.prune(p.X, p.Y, p.eps, progress=lambda done, total: reports.append((done, total)))
    assert same_result(result, cull.prune(p.X, p.Y, p.eps))
    assert len(reports) >= 5
    assert all(type(d) is int and type(t) is int and 0 <= d <= t <= len(p.X) for d, t in reports)
    assert reports[0] == (0, len(p.X))

    def tired(done, total):
        if done > 100:
            raise StopIteration("enough")

    with pytest.raises(StopIteration, match="enough"):
        cull.solve(p.X, p.Y, p.eps, road="prune", progress=tired)
