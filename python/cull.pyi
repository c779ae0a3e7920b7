from typing import NamedTuple

import numpy as np
import numpy.typing as npt

class PruneResult(NamedTuple):
    kept: npt.NDArray[np.int64]
    R: npt.NDArray[np.float64]
    lower_bound: int

def prune(
    X: npt.ArrayLike,
    Y: npt.ArrayLike,
    eps: float,
    lower_bound: int = 0,
    repeat: bool = True,
    threads: int = 1,
) -> PruneResult: ...

class SolveResult(NamedTuple):
    R: npt.NDArray[np.float64]
    inliers: npt.NDArray[np.int64]
    count: int
    upper_bound: int

def solve(X: npt.ArrayLike, Y: npt.ArrayLike, eps: float, threads: int = 1) -> SolveResult: ...
