"""The Python module against the Octave plug-ins built from the same sources,
and against the independent reference evaluation: the same survivors in the
same order, the same bound and the same bits of R; for solve, the same
rotation, inliers, count and upper bound."""

import cull
import numpy as np

from cases import demo_problem, reference, same_bits, same_result, seeded_problems


def difference(p, kept, R, lower_bound):
    """What the module's result for p differs in from the expected one, or None."""
    got = cull.prune(p.X, p.Y, p.eps, p.lower_bound, p.repeat)
    if not np.array_equal(got.kept, kept):
        return "kept %s, expected %s" % (got.kept.tolist(), list(kept))
    if got.lower_bound != lower_bound:
        return "lower_bound %d, expected %d" % (got.lower_bound, lower_bound)
    if not same_bits(got.R, R):
        return "R\n%r\nexpected\n%r" % (got.R, R)
    return None


def test_prune_gives_the_bits_of_the_octave_plugin(octave):
    problems = seeded_problems(1000) + [
        demo_problem(1000, 0.9, 1.0, seed) for seed in (1, 2)] + [
        demo_problem(1000, 0.9, 1.0, 3, repeat=False),
        demo_problem(600, 0.5, 5.0, 4, lower_bound=250),
        demo_problem(300, 0.95, 0.2, 5)]
    removing = raising = 0
    for p, (keptIdx, values) in zip(problems, octave("prune", problems)):
        kept = keptIdx.astype(np.int64) - 1
        lower_bound = values[9]
        found = difference(p, kept, values[:9].reshape(3, 3, order="F"), int(lower_bound))
        assert found is None, "%s (N %d, eps %r, lower_bound %d, repeat %s): %s" % (
            p.name, len(p.X), p.eps, p.lower_bound, p.repeat, found)
        removing += len(kept) < len(p.X)
        raising += lower_bound > p.lower_bound
    # A comparison in which nothing is removed or raised would prove little.
    assert removing > len(problems) // 10 and raising > len(problems) // 10


def test_solve_gives_the_bits_of_the_octave_plugin(octave):
    # The seeded problems hold eps = 0, where cubes reach their size limit
    # before the bound meets the count, and pi; the planted ones are certified.
    problems = seeded_problems(150, seed=5) + [
        demo_problem(1000, 0.99, 1.0, 7), demo_problem(1000, 0.9, 1.0, 8),
        demo_problem(500, 0.5, 10.0, 9), demo_problem(400, 0.95, 0.1, 10)]
    certified = limited = 0
    for p, (inliers, values) in zip(problems, octave("solve", problems)):
        expected = (values[:9].reshape(3, 3, order="F"), inliers.astype(np.int64) - 1,
                    int(values[9]), int(values[10]))
        got = cull.solve(p.X, p.Y, p.eps)
        assert same_result(tuple(got[:4]), expected), "%s (N %d, eps %r):\n%r\nexpected\n%r" % (
            p.name, len(p.X), p.eps, got, expected)
        certified += got.count == got.upper_bound and got.count > 2
        limited += got.count < got.upper_bound
    assert certified > len(problems) // 2 and limited > 0


def test_same_bits_as_the_reference_evaluation():
    compared = 0
    for p in seeded_problems(150, seed=7) + [demo_problem(200, 0.8, 2.0, 6)]:
        ids, lower_bound, R, trace = reference._cull(p.X.tolist(), p.Y.tolist(), len(p.X), p.eps,
                                                     p.lower_bound, p.repeat)
        if trace.tiesMatter:
            continue  # equal interval ends whose order the engine's sort leaves open
        found = difference(p, ids, np.array(R).reshape(3, 3, order="F"), lower_bound)
        assert found is None, "%s: %s" % (p.name, found)
        compared += 1
    assert compared >= 100
