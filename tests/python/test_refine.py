"""cull.refine: the least-squares rotation of given rows, and what it
refuses."""

import math

import cull
import numpy as np
import pytest

from cases import demo


def angle_between(R, Q):
    return math.acos(min(1.0, max(-1.0, (np.trace(R.T @ Q) - 1.0) / 2.0)))


def test_refined_rotations_are_closer_to_the_truth_than_the_certified_ones():
    # Inlier noise up to 0.3 eps, over seeds: solve's R is the centre of a
    # small cube, the refined one fits its inliers.
    eps = math.radians(2.0)
    certified, refined = [], []
    for seed in range(8):
        X, Y, Q, _ = demo.synthetic_problem(1000, 0.8, eps / 3, seed)
        result = cull.solve(X, Y, eps)
        R = cull.refine(X, Y, result.inliers)
        assert R.dtype == np.float64 and R.shape == (3, 3) and R.flags.c_contiguous
        np.testing.assert_allclose(R @ R.T, np.eye(3), atol=1e-12)
        certified.append(angle_between(result.R, Q))
        refined.append(angle_between(R, Q))
    assert np.median(refined) <= 0.3 * np.median(certified)


def test_exact_rows_give_their_rotation_at_any_length_and_dtype():
    rng = np.random.default_rng(4)
    X = rng.standard_normal((30, 3))
    Q = demo.synthetic_problem(3, 0.0, 0.1, 9)[2]
    Y = (X @ Q.T) * rng.uniform(0.1, 10.0, (30, 1))
    rows = np.arange(30, dtype=np.uint32)
    np.testing.assert_allclose(cull.refine(X.astype(np.float32), Y.tolist(), rows), Q, atol=1e-6)
    np.testing.assert_allclose(cull.refine(X, Y, rows[::-1].astype(np.int16)), Q, atol=1e-12)


def test_a_repeated_row_counts_as_often_as_it_is_named():
    rng = np.random.default_rng(7)
    X, Y = rng.standard_normal((2, 6, 3))
    rows = [0, 1, 1, 1, 2, 5, 5]
    assert np.array_equal(cull.refine(X, Y, rows), cull.refine(X[rows], Y[rows], np.arange(7)))


def test_a_reflection_is_never_returned():
    # Y mirrors X in the plane z = 0: the best orthogonal fit is the mirror;
    # the best rotation is a proper one.
    X = np.random.default_rng(5).standard_normal((50, 3))
    R = cull.refine(X, X * [1, 1, -1], np.arange(50))
    assert np.linalg.det(R) == pytest.approx(1.0)


# X, Y, rows, the rotation expected (NaN: every element NaN).
CASES = {
    "no rows": (np.eye(3), np.eye(3), [], np.eye(3)),
    "no rows of no directions": (np.empty((0, 3)), np.empty((0, 3)), [], np.eye(3)),
    "a row without a direction": ([[1.0, 0, 0], [0, 0, 0]], [[1.0, 0, 0], [0, 1, 0]], [0, 1],
                                  np.full((3, 3), np.nan)),
}


@pytest.mark.parametrize("X, Y, rows, expected", CASES.values(), ids=CASES.keys())
def test_edge_cases(X, Y, rows, expected):
    R = cull.refine(X, Y, rows)
    if np.isnan(expected).all():
        assert np.isnan(R).all()
    else:
        np.testing.assert_allclose(R, expected, atol=1e-12)


BAD_ROWS = {
    "2-D": (np.zeros((2, 2), dtype=int), ValueError,
            r"inliers must be a 1-D array of rows, got shape \(2, 2\)"),
    "a mask": (np.ones(10, dtype=bool), TypeError, "got dtype bool .np.flatnonzero"),
    "floats": ([0.0, 1.0], TypeError, "inliers must be an array of integer rows, got dtype float64"),
    "strings": (["0"], TypeError, "inliers must be an array of integer rows, got dtype <U1"),
    "N": ([3, 10], ValueError, "inliers must hold rows from 0 to N - 1 = 9, got 10"),
    "negative": ([-1], ValueError, "inliers must hold rows from 0 to N - 1 = 9, got -1"),
    "beyond 63 bits": (np.array([2 ** 64 - 1], dtype=np.uint64), ValueError,
                       "got 18446744073709551615"),
    "a scalar": (3, ValueError, r"got shape \(\)"),
}


@pytest.mark.parametrize("rows, error, message", BAD_ROWS.values(), ids=BAD_ROWS.keys())
def test_bad_rows_raise_pythons_errors(rows, error, message):
    X = np.random.default_rng(6).standard_normal((10, 3))
    with pytest.raises(error, match=message) as raised:
        cull.refine(X, X, rows)
    assert "\n" not in str(raised.value)


def test_directions_are_checked_as_solve_checks_them():
    with pytest.raises(ValueError, match=r"X must have shape \(N, 3\), got \(3, 4\)"):
        cull.refine(np.ones((3, 4)), np.ones((3, 4)), [0])
    with pytest.raises(ValueError, match="X and Y must have the same shape"):
        cull.refine(np.ones((4, 3)), np.ones((5, 3)), [0])
