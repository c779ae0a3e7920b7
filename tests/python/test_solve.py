"""cull.solve: the rotation with the most inliers, its inliers among all the
rows, and the certificate (test_calls.py has what it shares with
cull.prune)."""

import math

import cull
import numpy as np
import pytest

from cases import demo, inliers_of


def one_to_many(X, Y, Q, is_inlier, eps, seed):
    """Each x matched to two y, as a 2-nearest-neighbour match gives: an inlier
    x to its own y and to a second one within 0.9 eps of Q x, an outlier x to
    its own y and to a random direction."""
    rng = np.random.default_rng(seed)
    second = rng.standard_normal(X.shape)
    second /= np.linalg.norm(second, axis=1, keepdims=True)
    QX = X[is_inlier] @ Q.T
    side = np.cross(QX, second[is_inlier])
    side /= np.linalg.norm(side, axis=1, keepdims=True)
    tilt = 0.9 * eps * rng.random(len(QX))
    second[is_inlier] = QX * np.cos(tilt)[:, None] + side * np.sin(tilt)[:, None]
    return np.vstack([X, X]), np.vstack([Y, second]), np.concatenate([is_inlier, is_inlier])


# N, outlier fraction, eps in degrees, seed, one-to-many; inlier noise up to
# 0.9 eps.
PLANTED = [
    (2000, 0.99, 1.0, 1, False),
    (1000, 0.9, 0.1, 2, False),
    (300, 0.5, 10.0, 3, False),
    (500, 0.9, 2.0, 4, True),
]


@pytest.mark.parametrize("n, outliers, degrees, seed, doubled", PLANTED, ids=str)
def test_planted_problems_get_certified_optima(n, outliers, degrees, seed, doubled):
    eps = math.radians(degrees)
    X, Y, Q, is_inlier = demo.synthetic_problem(n, outliers, eps, seed)
    if doubled:
        X, Y, is_inlier = one_to_many(X, Y, Q, is_inlier, eps, seed)
    result = cull.solve(X, Y, eps)
    R, inliers, count, upper_bound = result
    assert isinstance(result, cull.SolveResult) and result.R is R and result.inliers is inliers
    assert R.dtype == np.float64 and R.shape == (3, 3) and R.flags.c_contiguous
    assert inliers.dtype == np.int64 and type(count) is int and type(upper_bound) is int
    # The inliers are those of R, by the stated test, and they are all of them.
    assert inliers.tolist() == inliers_of(R, X, Y, eps)
    assert len(inliers) == count
    # Certified, and no worse than the planted rotation.
    assert upper_bound == count >= len(inliers_of(Q, X, Y, eps)) >= 0.9 * is_inlier.sum()
    np.testing.assert_allclose(R @ R.T, np.eye(3), atol=1e-12)
    assert np.linalg.det(R) > 0


# Rows of X and Y, eps, the inliers expected.
DEGENERATE = {
    "none": (np.empty((0, 3)), np.empty((0, 3)), 0.1, []),
    "one": ([[1.0, 2, 3]], [[0.0, 0, -4]], 0.01, [0]),
    "two opposite": ([[1.0, 0, 0], [-1, 0, 0]], [[0.0, 1, 0], [0, 0, 1]], 0.01, [0]),
    "all identical": ([[0.3, -0.2, 0.9]] * 40, [[-0.5, 0.5, 0.1]] * 40, 0.001, list(range(40))),
    "no direction": (np.zeros((5, 3)), np.zeros((5, 3)), 0.1, []),
}


@pytest.mark.parametrize("X, Y, eps, expected", DEGENERATE.values(), ids=DEGENERATE.keys())
def test_degenerate_inputs_give_certified_results(X, Y, eps, expected):
    R, inliers, count, upper_bound = cull.solve(X, Y, eps)
    assert inliers.dtype == np.int64 and inliers.tolist() == expected
    assert count == upper_bound == len(expected)
    if len(X) == 0:
        assert np.array_equal(R, np.eye(3))
    else:
        assert inliers_of(R, X, Y, eps) == expected
