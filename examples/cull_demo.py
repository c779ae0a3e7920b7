"""Prunes a synthetic problem with cull and draws what was kept and removed.

    python examples/cull_demo.py [picture.png]

Writes cull_demo.png into the current folder unless another path is given.
"""

import sys
import time

import numpy as np


def synthetic_problem(n, outlier_fraction, eps, seed):
    """N correspondences between unit directions (rows), a known rotation Q,
    inliers tilted by less than eps and outliers paired with random
    directions. Deterministic for a given seed."""
    rng = np.random.default_rng(seed)
    axis = rng.standard_normal(3)
    axis /= np.linalg.norm(axis)
    angle = np.pi * rng.random()
    K = np.array([[0.0, -axis[2], axis[1]], [axis[2], 0.0, -axis[0]], [-axis[1], axis[0], 0.0]])
    Q = np.eye(3) + np.sin(angle) * K + (1.0 - np.cos(angle)) * (K @ K)

    def unit_rows(V):
        return V / np.linalg.norm(V, axis=1, keepdims=True)

    X = unit_rows(rng.standard_normal((n, 3)))
    Y = unit_rows(rng.standard_normal((n, 3)))
    is_inlier = rng.random(n) >= outlier_fraction
    QX = X[is_inlier] @ Q.T
    # Tilt each inlier by less than eps about a random axis perpendicular to it.
    side = unit_rows(np.cross(QX, rng.standard_normal(QX.shape)))
    tilt = 0.9 * eps * rng.random(len(QX))
    Y[is_inlier] = QX * np.cos(tilt)[:, None] + side * np.sin(tilt)[:, None]
    return X, Y, Q, is_inlier


def main(picture):
    import cull

    n = 1000
    eps = np.pi / 180
    X, Y, Q, is_inlier = synthetic_problem(n, 0.9, eps, 42)

    start = time.perf_counter()
    kept_rows, R, lower_bound = cull.prune(X, Y, eps, 0, repeat=True)
    seconds = time.perf_counter() - start

    kept = np.zeros(n, dtype=bool)
    kept[kept_rows] = True
    residual = np.arccos(np.clip(np.sum((X @ Q.T) * Y, axis=1), -1.0, 1.0))
    rotation_error = np.arccos(np.clip((np.trace(R.T @ Q) - 1.0) / 2.0, -1.0, 1.0))

    print("correspondences       %d" % n)
    print("true inliers          %d" % is_inlier.sum())
    print("removed               %d" % (n - len(kept_rows)))
    print("survivors             %d" % len(kept_rows))
    print("true inliers kept     %d of %d" % ((kept & is_inlier).sum(), is_inlier.sum()))
    print("lower bound reached   %d" % lower_bound)
    print("angle of R to truth   %.4f degrees" % np.degrees(rotation_error))
    print("time                  %.1f ms" % (seconds * 1000))

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    degrees = np.degrees(residual)
    rows = np.arange(1, n + 1)
    figure, axes = plt.subplots(figsize=(8, 5))
    axes.semilogy(rows[~kept], degrees[~kept], ".", color=(0.85, 0.33, 0.1), markersize=4,
                  label="removed")
    axes.semilogy(rows[kept], degrees[kept], "o", color=(0, 0.45, 0.74), markersize=4,
                  markerfacecolor="none", label="kept")
    axes.axhline(np.degrees(eps), color="k", linestyle="--", label="threshold eps")
    axes.set_xlabel("correspondence")
    axes.set_ylabel("residual under the true rotation (degrees)")
    axes.set_title("cull: %d of %d kept, %d of %d true inliers kept, lower bound %d"
                   % (len(kept_rows), n, (kept & is_inlier).sum(), is_inlier.sum(), lower_bound),
                   fontsize=10)
    axes.legend(loc="lower right")
    figure.savefig(picture, dpi=90)
    print("picture               %s" % picture)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "cull_demo.png")
