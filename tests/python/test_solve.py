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
    R, inliers, count, upper_bound, status, nodes = result
    assert isinstance(result, cull.SolveResult) and result.R is R and result.inliers is inliers
    assert R.dtype == np.float64 and R.shape == (3, 3) and R.flags.c_contiguous
    assert inliers.dtype == np.int64 and type(count) is int and type(upper_bound) is int
    assert status == "certified" and type(nodes) is int and nodes > 0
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
    R, inliers, count, upper_bound, status, _ = cull.solve(X, Y, eps)
    assert inliers.dtype == np.int64 and inliers.tolist() == expected
    assert count == upper_bound == len(expected) and status == "certified"
    if len(X) == 0:
        assert np.array_equal(R, np.eye(3))
    else:
        assert inliers_of(R, X, Y, eps) == expected


@pytest.fixture(scope="module")
def planted():
    """A planted problem and its certified count."""
    eps = math.radians(5.0)
    X, Y, _, _ = demo.synthetic_problem(2000, 0.9, eps, 3)
    result = cull.solve(X, Y, eps)
    assert result.status == "certified"
    return X, Y, eps, result.count


# Options, and the statuses that each may end with: a search with bounded
# memory may go on to certify.
LIMITS = {
    "road search": (dict(road="search"), {"certified"}),
    "road prune": (dict(road="prune"), {"certified"}),
    "road auto on threads": (dict(road="auto", threads=3), {"certified"}),
    "loose limits": (dict(max_nodes=10 ** 12, max_memory=2 ** 40, time_limit=1e9), {"certified"}),
    "few nodes": (dict(road="search", max_nodes=50), {"node limit"}),
    "no time": (dict(road="search", time_limit=0), {"time limit"}),
    "no memory": (dict(road="search", max_memory=1), {"certified"}),
}


@pytest.mark.parametrize("options, statuses", LIMITS.values(), ids=LIMITS.keys())
def test_every_road_and_limit_ends_with_an_honest_status(planted, options, statuses):
    X, Y, eps, best = planted
    R, inliers, count, upper_bound, status, nodes = cull.solve(X, Y, eps, **options)
    assert status in statuses
    assert (status == "certified") == (upper_bound == count)
    assert count <= best <= upper_bound
    assert type(nodes) is int and 1 <= nodes <= options.get("max_nodes", nodes)
    assert inliers.tolist() == inliers_of(R, X, Y, eps)


BAD_OPTIONS = {
    "road unknown": (dict(road="fast"), ValueError,
                     "road must be 'auto', 'search' or 'prune', got 'fast'"),
    "road None": (dict(road=None), TypeError, "road must be a string, got NoneType"),
    "max_nodes 0": (dict(max_nodes=0), ValueError,
                    "max_nodes must be an integer from 1 to 9223372036854775807, got 0"),
    "max_nodes 1e6": (dict(max_nodes=1e6), ValueError,
                      "max_nodes must be an integer, got 1000000.0"),
    "max_memory negative": (dict(max_memory=-1), ValueError, "max_memory must be an integer from 1"),
    "max_memory beyond 64 bits": (dict(max_memory=2 ** 63), ValueError,
                                  "max_memory must be an integer from 1"),
    "time_limit negative": (dict(time_limit=-1), ValueError,
                            "time_limit must be None or a number of seconds from 0, got -1"),
    "time_limit nan": (dict(time_limit=math.nan), ValueError, "time_limit must be None or"),
    "time_limit str": (dict(time_limit="1"), TypeError,
                       "time_limit must be None or a number of seconds from 0, got str"),
}


@pytest.mark.parametrize("options, error, message", BAD_OPTIONS.values(), ids=BAD_OPTIONS.keys())
def test_bad_options_raise_pythons_errors(options, error, message):
    with pytest.raises(error, match=message) as raised:
        cull.solve(np.eye(4, 3), np.eye(4, 3), 0.1, **options)
    assert "\n" not in str(raised.value)
