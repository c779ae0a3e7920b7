"""cull.prune: what it returns, and the lower bound and repeat that only it
takes (test_calls.py has what it shares with cull.solve)."""

import math

import cull
import numpy as np
import pytest

from cases import demo, same_result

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


BAD_BOUNDS = [
    (2.5, ValueError, "lower_bound must be an integer, got 2.5"),
    (np.float64(7.0), ValueError, "lower_bound must be an integer, got 7.0"),
    (2 ** 31, ValueError,
     "lower_bound must lie between -2147483648 and 2147483647, got 2147483648"),
    (-2 ** 31 - 1, ValueError, "lower_bound must lie between"),
    (10 ** 30, ValueError, "lower_bound must lie between"),
    ("3", TypeError, "lower_bound must be an integer, got str"),
    (None, TypeError, "lower_bound must be an integer, got NoneType"),
    (True, TypeError, "lower_bound must be an integer, got bool"),
]


@pytest.mark.parametrize("lower_bound, error, message", BAD_BOUNDS, ids=repr)
def test_bad_lower_bounds_raise_pythons_errors(lower_bound, error, message):
    with pytest.raises(error, match=message):
        cull.prune(np.eye(4, 3), np.eye(4, 3), EPS, lower_bound)


# Anything but a bool is refused: None or 0 would read as one pass.
@pytest.mark.parametrize("repeat", [None, 0, 1, "yes", np.array([True])], ids=repr)
def test_repeat_must_be_a_bool(repeat):
    with pytest.raises(TypeError, match="repeat must be True or False, got "):
        cull.prune(np.eye(4, 3), np.eye(4, 3), EPS, 0, repeat)


def test_lower_bound_is_checked_after_eps():
    with pytest.raises(TypeError, match="eps must be a real number"):
        cull.prune(np.eye(4, 3), np.eye(4, 3), "0.1", "3")


@pytest.mark.parametrize("change", [
    dict(lower_bound=-2 ** 31), dict(lower_bound=2 ** 31 - 1), dict(lower_bound=np.int64(-3)),
    dict(lower_bound=np.uint8(2)), dict(repeat=np.bool_(False)), dict(repeat=False),
], ids=repr)
def test_edge_values_are_accepted(change):
    arguments = dict(X=np.eye(4, 3), Y=np.eye(4, 3), eps=EPS, lower_bound=0)
    arguments.update(change)
    assert cull.prune(**arguments).lower_bound >= arguments["lower_bound"]
