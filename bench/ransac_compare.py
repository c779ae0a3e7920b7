#!/usr/bin/python3
"""Open3D's correspondence RANSAC on the pipeline's benchmark problems.

Reads the problems that build/bench/export_problems writes (one file per
problem, with the pipeline's certified answer), runs
registration_ransac_based_on_correspondence on each with 3-point hypotheses
(rotation and translation by point-to-point estimation, the points being the
unit directions) and prints, per problem and in a summary per (N, outliers,
iterations): whether RANSAC found the rotation (its rotation part within
3 eps of the planted rotation), its inliers under cull's test against the
certified optimum, and its time.

Open3D 0.16 ends its loop after a few hypotheses unless a checker is given
(its early exit trusts an inlier ratio that it has not yet estimated), so a
CorrespondenceCheckerBasedOnDistance at the inlier chord is passed.

    ransac_compare.py DIR [--iterations 100000 1000000] [--threads 6]
"""

import argparse
import collections
import glob
import math
import os
import sys
import time


def read_problem(path):
    import numpy as np

    values = np.fromfile(path, dtype=np.float64)
    n = int(values[0])
    eps = values[1]
    Q = values[2:11].reshape(3, 3, order="F")
    X = values[11 : 11 + 3 * n].reshape(n, 3)
    Y = values[11 + 3 * n : 11 + 6 * n].reshape(n, 3)
    count, upper_bound, seconds = values[11 + 6 * n :]
    return n, eps, Q, X, Y, int(count), int(upper_bound), seconds


def rotation_error(R, Q):
    cosine = (float((R.T @ Q).trace()) - 1.0) / 2.0
    return math.acos(max(-1.0, min(1.0, cosine)))


def inliers(R, X, Y, eps):
    import numpy as np

    h = math.sin(eps * 0.5)
    return int(np.count_nonzero(((X @ R.T - Y) ** 2).sum(axis=1) <= (4.0 * h) * h))


def ransac(X, Y, eps, iterations):
    import numpy as np
    import open3d as o3d

    reg = o3d.pipelines.registration
    chord = 2.0 * math.sin(eps * 0.5)
    source = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(X))
    target = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(Y))
    pairs = np.repeat(np.arange(len(X), dtype=np.int32)[:, None], 2, axis=1)
    start = time.perf_counter()
    result = reg.registration_ransac_based_on_correspondence(
        source,
        target,
        o3d.utility.Vector2iVector(pairs),
        chord,
        reg.TransformationEstimationPointToPoint(False),
        3,
        [reg.CorrespondenceCheckerBasedOnDistance(chord)],
        reg.RANSACConvergenceCriteria(iterations, 0.999),
    )
    seconds = time.perf_counter() - start
    return np.asarray(result.transformation)[:3, :3].copy(), seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("problems", help="folder written by export_problems")
    parser.add_argument("--iterations", type=int, nargs="+", default=[100000, 1000000])
    parser.add_argument("--threads", type=int, default=6)
    args = parser.parse_args()
    os.environ.setdefault("OMP_NUM_THREADS", str(args.threads))
    import open3d as o3d

    o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)
    paths = sorted(glob.glob(os.path.join(args.problems, "*.bin")))
    if not paths:
        sys.exit(f"no problems in {args.problems}")

    summary = collections.OrderedDict()
    print(f"Open3D {o3d.__version__}, OMP_NUM_THREADS={os.environ['OMP_NUM_THREADS']}")
    print("problem                      iterations  found  error(deg)  inliers/optimum  seconds")
    for iterations in args.iterations:
        for path in paths:
            n, eps, Q, X, Y, optimum, upper_bound, _ = read_problem(path)
            outliers = os.path.basename(path).split("_")[1]
            R, seconds = ransac(X, Y, eps, iterations)
            error = rotation_error(R, Q)
            found = error <= 3.0 * eps
            count = inliers(R, X, Y, eps)
            print(f"{os.path.basename(path):28s} {iterations:10d}  {'yes' if found else 'no':5s}"
                  f"  {math.degrees(error):10.3f}  {count:7d}/{optimum:<7d}  {seconds:7.2f}")
            key = (n, outliers, iterations)
            found_all, share_all, time_all = summary.get(key, (0, [], []))
            summary[key] = (found_all + found, share_all + [count / max(optimum, 1)],
                            time_all + [seconds])
    print()
    print("N      outliers  iterations  found    mean inliers/optimum  mean seconds")
    for (n, outliers, iterations), (found, shares, times) in summary.items():
        print(f"{n:<6d} {outliers[3:]:>6s} %  {iterations:10d}  {found}/{len(times)}"
              f"      {sum(shares) / len(shares):17.2f}  {sum(times) / len(times):12.2f}")


if __name__ == "__main__":
    main()
