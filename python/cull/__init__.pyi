from typing import Callable, List, NamedTuple, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

__version__: str
__all__: List[str]

_Progress = Union[bool, None, Callable[[int, int], object]]

class PruneResult(NamedTuple):
    kept: npt.NDArray[np.int64]
    R: npt.NDArray[np.float64]
    lower_bound: int

class SolveResult(NamedTuple):
    R: npt.NDArray[np.float64]
    inliers: npt.NDArray[np.int64]
    count: int
    upper_bound: int
    status: Literal["certified", "node limit", "size limit", "time limit"]
    nodes: int

def prune(
    X: npt.ArrayLike,
    Y: npt.ArrayLike,
    eps: float,
    lower_bound: int = 0,
    repeat: bool = True,
    *,
    threads: int = 1,
    progress: _Progress = False,
) -> PruneResult: ...
def solve(
    X: npt.ArrayLike,
    Y: npt.ArrayLike,
    eps: float,
    *,
    threads: int = 1,
    road: Literal["auto", "search", "prune"] = "auto",
    max_nodes: int = ...,
    max_memory: int = ...,
    time_limit: Optional[float] = None,
    progress: _Progress = False,
) -> SolveResult: ...
def refine(X: npt.ArrayLike, Y: npt.ArrayLike, inliers: npt.ArrayLike) -> npt.NDArray[np.float64]: ...
