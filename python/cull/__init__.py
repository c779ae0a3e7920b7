"""Provable outlier pruning for rotation search, and the certified rotation
with the most inliers.

Rows X[k] and Y[k] of two (N, 3) arrays are a putative correspondence
between 3-D directions; it is an inlier of a rotation R when the angle
between R @ X[k] and Y[k] is at most eps.

prune   removes the correspondences that provably cannot be inliers of any
        rotation with more inliers than a lower bound.
solve   finds the rotation with the most inliers and proves that none has
        more (or says which limit stopped it).
refine  gives the least-squares rotation of a set of inliers.

prune returns a PruneResult and solve a SolveResult, named tuples. Every
result is the same bit for bit for every thread count. A long call lets
other Python threads run, stops with KeyboardInterrupt within a fraction of
a second of Ctrl-C, and reports its progress when asked.

>>> import numpy as np, cull
>>> rng = np.random.default_rng(0)
>>> X = rng.standard_normal((1000, 3))
>>> Y = rng.standard_normal((1000, 3))          # random pairs: outliers
>>> Q = np.array([[0.0, -1, 0], [1, 0, 0], [0, 0, 1]])  # 90 degrees about z
>>> Y[:100] = X[:100] @ Q.T                     # and 100 inliers of Q
>>> result = cull.solve(X, Y, np.radians(1.0))
>>> result.status, result.count
('certified', 100)
"""

import sys
import time
from typing import NamedTuple

import numpy as np

from . import _core
from ._core import __version__

# The functions only: help(cull) shows what __all__ names, and a named
# tuple's help is some eighty lines of tuple methods. The result types are
# documented with the functions that return them, and help(cull.SolveResult)
# shows them in full.
__all__ = ["prune", "solve", "refine"]


class PruneResult(NamedTuple):
    """What cull.prune returns: the survivors, the best rotation found and
    the final lower bound."""

    kept: np.ndarray
    R: np.ndarray
    lower_bound: int


class SolveResult(NamedTuple):
    """What cull.solve returns: the rotation found, its inliers and their
    number, an upper bound over all rotations, how the search ended and the
    cubes it evaluated."""

    R: np.ndarray
    inliers: np.ndarray
    count: int
    upper_bound: int
    status: str
    nodes: int


PruneResult.kept.__doc__ = "int64 array: the 0-based rows of the survivors, in the order the removals leave them."
PruneResult.R.__doc__ = "(3, 3) float64 array: the best rotation found; zeros when none beat the bound given."
PruneResult.lower_bound.__doc__ = "int: the final lower bound; R, when not zero, makes exactly this many inliers."
SolveResult.R.__doc__ = "(3, 3) float64 array: the rotation found; the identity when N is 0."
SolveResult.inliers.__doc__ = "int64 array: the 0-based rows of its inliers, ascending."
SolveResult.count.__doc__ = "int: the number of its inliers."
SolveResult.upper_bound.__doc__ = "int: no rotation has more inliers; equals count when certified."
SolveResult.status.__doc__ = "str: 'certified', or the limit that ended the search first."
SolveResult.nodes.__doc__ = "int: the cubes of rotations the search evaluated."


class _ProgressLine:
    """Writes the progress line to sys.stderr, rewritten in place (a carriage
    return and the line, padded over the last one) about four times a
    second; close ends it with a newline."""

    interval = 0.25  # seconds

    def __init__(self):
        self.stream = sys.stderr  # None under pythonw
        self.next = 0.0
        self.width = 0

    def __call__(self, done, total, line):
        now = time.monotonic()
        if self.stream is None or now < self.next:
            return
        self.next = now + self.interval
        text = line.ljust(self.width)
        self.stream.write("\r" + text)
        self.stream.flush()
        self.width = len(text)

    def close(self):
        if self.width > 0:
            self.stream.write("\n")
            self.stream.flush()


def _watched(call, progress, *arguments):
    """call(*arguments, report) with the core's report for progress: None, or
    a callable taking (done, total, line)."""
    if progress is None or isinstance(progress, (bool, np.bool_)):
        if not progress:
            return call(*arguments, None)
        line = _ProgressLine()
        try:
            return call(*arguments, line)
        finally:
            line.close()
    if callable(progress):
        return call(*arguments, lambda done, total, line: progress(done, total))
    raise TypeError("progress must be True, False or a callable taking (done, total), got %s"
                    % type(progress).__name__)


# Paragraphs that prune's and solve's docstrings share.
_SHARED_DOC = dict(
    progress="""progress : bool or callable, optional
        False (default) or None: nothing. True: one line on sys.stderr,
        rewritten in place about four times a second and ended with a
        newline, such as "cull: pass 1, candidate 1200 of 5000, 4100 left,
        bound 41" or "cull: search, 120000 cubes, best 41, bound 57". A
        callable is called as progress(done, total) on the calling thread
        about every 50 ms: in a pruning pass, the candidates tried of the
        rows live when the pass began; in the search, the cubes evaluated of
        max_nodes. What it raises stops the call and is raised by it.
        Progress never changes a result.""",
    interrupt="""The GIL is released while it works, so other Python threads go on and
    several calls may run at once. Ctrl-C (in the main thread) stops it
    within a fraction of a second with KeyboardInterrupt, with everything it
    took released.""",
    directions="""X, Y : array_like, shape (N, 3)
        Directions, any real dtype (converted to float64), used at unit
        length; N may be 0. The arrays are never written; a C-contiguous
        float64 array is read in place.""",
    threads="""threads : int, optional
        Threads that share the work: 1, the calling thread only (default);
        0, one per CPU this process may use; at most 64. The result is the
        same bit for bit for every number.""",
)


def _shared_doc(function):
    if function.__doc__ is not None:  # None under python -OO
        function.__doc__ = function.__doc__.format(**_SHARED_DOC)
    return function


@_shared_doc
def prune(X, Y, eps, lower_bound=0, repeat=True, *, threads=1, progress=False):
    """Remove the correspondences that provably cannot be inliers of a rotation
    that beats a lower bound.

    Each correspondence is tried as a candidate inlier; it is removed only
    when no rotation that makes it an inlier can have more than lower_bound
    inliers. On the way, the best candidate rotation found raises the bound.
    So every inlier of a rotation that reaches the final bound survives.

    {interrupt}

    Parameters
    ----------
    {directions}
    eps : float
        The inlier angle in radians, finite and in [0, pi].
    lower_bound : int, optional
        The inlier count to beat, a 32-bit signed integer. Default 0.
    repeat : bool, optional
        True (default): repeat passes over the survivors with the raised
        bound until a pass removes nothing. False: one pass.
    {threads}
    {progress}

    Returns
    -------
    PruneResult
        A named tuple (kept, R, lower_bound):

        kept : ndarray of int64, shape (n,)
            The 0-based rows of the survivors, in the order the removals
            leave them (not sorted).
        R : ndarray of float64, shape (3, 3)
            The best rotation found; all zeros when none beat the lower
            bound given. Rotate rows with X @ R.T.
        lower_bound : int
            The final bound, never below the one given. When R is not zero,
            it makes exactly this many inliers.

    Raises
    ------
    TypeError
        X or Y is not an array of real numbers; eps is not a real number;
        lower_bound or threads is not an integer; repeat is not a bool;
        progress is neither a bool nor callable.
    ValueError
        X or Y does not have shape (N, 3), or they differ in shape; N is
        2**31 or more; eps is not finite or not in [0, pi]; lower_bound is
        not a whole number or lies outside the 32-bit range; threads is
        not 0 to 64.
    MemoryError
        An allocation failed.
    KeyboardInterrupt
        Ctrl-C stopped the call.

    Examples
    --------
    >>> import numpy as np, cull
    >>> X = np.array([[1.0, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 0]])
    >>> Y = X[:, [1, 0, 2]] * [1, -1, 1]       # X turned by -90 degrees about z
    >>> result = cull.prune(X, Y, np.radians(1.0))
    >>> result.kept, result.lower_bound
    (array([0, 1, 2, 3]), 4)
    >>> np.allclose(X @ result.R.T, Y, atol=np.radians(1.0))
    True
    """
    return PruneResult(*_watched(_core.prune, progress, X, Y, eps, lower_bound, repeat, threads))




@_shared_doc
def solve(X, Y, eps, *, threads=1, road="auto", max_nodes=_core.MAX_NODES,
          max_memory=_core.MAX_MEMORY, time_limit=None, progress=False):
    """Find the rotation with the most inliers, and prove that none has more.

    Correspondence k is an inlier of a rotation Q when
    |Q @ X[k] - Y[k]|**2 <= 4 * sin(eps / 2)**2 for the rows at unit length,
    the test that prune counts with. The rotations are searched exactly, by
    branch and bound over cubes of angle-axis vectors; on the road "prune"
    the search runs on the survivors of prune, from the rotation and bound
    that the pruning found, which changes how fast it is but not what it
    proves: every inlier of the best rotation survives the pruning. Finally
    the rotation's inliers are taken among all N rows.

    R maximises the count, to about the size of the cube it came from;
    refine(X, Y, result.inliers) gives the least-squares rotation of its
    inliers, the more accurate one, which may count a few fewer.

    {interrupt}

    Parameters
    ----------
    {directions}
    eps : float
        The inlier angle in radians, finite and in [0, pi].
    {threads}
    road : {{"auto", "search", "prune"}}, optional
        "search": the search on all rows. "prune": the pruning first, then
        the search on its survivors. "auto" (default): the cheaper of the
        two as the problem shows it; the choice never depends on a clock.
    max_nodes : int, optional
        The search stops with status "node limit" before it would evaluate
        more cubes than this.
    max_memory : int, optional
        Bytes that the search's queued cubes may hold (512 MiB by default).
        A smaller budget costs work, never the certificate: the search then
        forgets the longest lists and settles cubes depth-first.
    time_limit : float or None, optional
        Seconds after which the search stops with status "time limit"; None
        (default): no limit. With a time limit, the result depends on the
        machine and its load; without one, it does not.
    {progress}

    Returns
    -------
    SolveResult
        A named tuple (R, inliers, count, upper_bound, status, nodes):

        R : ndarray of float64, shape (3, 3)
            The rotation found; the identity when N is 0. Rotate rows with
            X @ R.T.
        inliers : ndarray of int64, shape (count,)
            The 0-based rows of its inliers, ascending.
        count : int
            Their number.
        upper_bound : int
            No rotation has more inliers. It equals count when the search
            proved R optimal.
        status : str
            "certified" when upper_bound equals count; otherwise the limit
            that ended the search: "node limit", "size limit" (cubes of
            1e-9 radians that could still beat count) or "time limit".
            The memory budget never ends a search: it costs work instead.
        nodes : int
            The cubes the search evaluated.

    Raises
    ------
    TypeError
        X or Y is not an array of real numbers; eps or time_limit is not a
        real number; threads, max_nodes or max_memory is not an integer;
        road is not a string; progress is neither a bool nor callable.
    ValueError
        X or Y does not have shape (N, 3), or they differ in shape; N is
        2**31 or more; eps is not finite or not in [0, pi]; threads is not
        0 to 64; road is none of the three; max_nodes or max_memory is not
        positive; time_limit is negative or NaN.
    MemoryError
        An allocation failed.
    KeyboardInterrupt
        Ctrl-C stopped the call.

    Examples
    --------
    >>> import numpy as np, cull
    >>> rng = np.random.default_rng(1)
    >>> X = rng.standard_normal((200, 3))
    >>> Y = rng.standard_normal((200, 3))
    >>> Q = np.array([[0.0, -1, 0], [1, 0, 0], [0, 0, 1]])  # 90 degrees about z
    >>> Y[:40] = X[:40] @ Q.T                   # 40 inliers among random pairs
    >>> result = cull.solve(X, Y, np.radians(1.0))
    >>> result.status, result.count, result.upper_bound
    ('certified', 40, 40)
    >>> np.array_equal(result.inliers, np.arange(40))
    True
    >>> np.allclose(result.R, Q, atol=np.radians(1.0))
    True
    """
    return SolveResult(*_watched(_core.solve, progress, X, Y, eps, threads, road, max_nodes,
                                 max_memory, time_limit))




def refine(X, Y, inliers):
    """The least-squares rotation of the correspondences at the given rows.

    The rotation R that minimises the sum of |R @ X[k] - Y[k]|**2 over the
    rows k in inliers, at unit length (Wahba's problem), from the singular
    value decomposition of the sum of outer(Y[k], X[k]), with the
    determinant fixed to +1. Given the inliers of solve, it is the accurate
    rotation for them, while solve's R is the one that maximises the count.

    Parameters
    ----------
    X, Y : array_like, shape (N, 3)
        Directions as solve takes them.
    inliers : array_like of int, shape (n,)
        0-based rows from 0 to N - 1, repeats allowed (a repeated row
        weighs more). A boolean mask is refused: np.flatnonzero(mask)
        gives its rows.

    Returns
    -------
    ndarray of float64, shape (3, 3)
        The rotation. When the rows do not fix one (fewer than two
        independent directions; no rows at all give the identity), one of
        the optimal rotations; NaN when a row has no direction (zero, NaN
        or infinite).

    Raises
    ------
    TypeError
        X or Y is not an array of real numbers; inliers is not an array of
        integers.
    ValueError
        X or Y does not have shape (N, 3), or they differ in shape;
        inliers is not 1-D or holds a row outside [0, N - 1].

    Examples
    --------
    >>> import numpy as np, cull
    >>> rng = np.random.default_rng(2)
    >>> X = rng.standard_normal((500, 3))
    >>> Q = np.array([[0.0, -1, 0], [1, 0, 0], [0, 0, 1]])
    >>> Y = X @ Q.T + 0.002 * rng.standard_normal((500, 3))  # noisy rows
    >>> result = cull.solve(X, Y, np.radians(1.0))
    >>> R = cull.refine(X, Y, result.inliers)
    >>> bool(np.abs(R - Q).max() < np.abs(result.R - Q).max())
    True
    """
    return _core.refine(X, Y, inliers)
