#!/usr/bin/python3
"""cull.solve against OpenCV's and Open3D's robust estimators on the data of
examples/stitch.py and examples/register.py.

Photos: the opencv-doc renders, SIFT matches by the ratio test and by the two
nearest neighbours; cv2.findHomography with RANSAC, USAC_MAGSAC and
USAC_ACCURATE at the pixel tolerance, its rotation taken as the nearest one to
K^-1 H K; cull.solve on the bearings at eps = pixels / f. Each rotation is
then refined, by cull.refine on the estimator's own inliers. Scans: the bunny moved
by the example's seeded motions, mutual FPFH matches; Open3D's
registration_ransac_based_on_correspondence (3-point hypotheses, edge-length
and distance checkers, 10^5 iterations) on the matches; cull.solve on the
directions of pairs of matches, then cull.refine and the translation vote;
both then ICP.

For every method: its own inliers and those under cull's test at eps for its
rotation (the count cull.solve maximises), whether the count is certified,
the angle to the true rotation before and after refinement, and the median
time of repeated runs (the estimator alone). Markdown tables on stdout.

    peers_compare.py [--repeats 5] [--seeds 1 2 3 4 5 6] [--threads 1]
"""

import argparse
import math
import os
import statistics
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
import register  # noqa: E402
import stitch  # noqa: E402


def timed(call, repeats):
    """The last result of call() and the median seconds of repeats runs."""
    seconds = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        seconds.append(time.perf_counter() - start)
    return result, statistics.median(seconds)


def cull_count(R, X, Y, eps):
    h = math.sin(eps * 0.5)
    return int(np.count_nonzero(((X @ R.T - Y) ** 2).sum(axis=1) <= (4.0 * h) * h))


def nearest_rotation(M):
    U, _, Vt = np.linalg.svd(M)
    return U @ np.diag([1.0, 1.0, np.linalg.det(U @ Vt)]) @ Vt


def photo_rows(repeats, threads):
    import cv2
    import cull

    photos = [cv2.imread(path, cv2.IMREAD_GRAYSCALE) for path in stitch.DEFAULT_PHOTOS]
    K = stitch.camera_matrix(stitch.DEFAULT_FOCAL, (photos[0].shape[1] / 2.0, photos[0].shape[0] / 2.0))
    pixels = 2.0
    eps = pixels / stitch.DEFAULT_FOCAL
    rows = []
    for two_nearest, matching in [(False, "ratio test 0.8"), (True, "two nearest")]:
        points1, points2, _ = stitch.sift_matches(photos[0], photos[1], 0.8, two_nearest)
        X, Y = stitch.bearings(points2, K), stitch.bearings(points1, K)
        label = "%s, %d matches" % (matching, len(X))
        for name, method in [("findHomography RANSAC", cv2.RANSAC), ("findHomography USAC_MAGSAC", cv2.USAC_MAGSAC),
                             ("findHomography USAC_ACCURATE", cv2.USAC_ACCURATE)]:
            cv2.setRNGSeed(0)
            (H, mask), seconds = timed(lambda: cv2.findHomography(points2, points1, method, pixels), repeats)
            own = np.flatnonzero(mask.ravel())
            R = nearest_rotation(np.linalg.inv(K) @ H @ K)
            refined = cull.refine(X, Y, own) if len(own) >= 2 else R
            rows.append((label, name, "%d within 2 px" % len(own), cull_count(R, X, Y, eps), "no",
                         stitch.rotation_angle(R, stitch.DEFAULT_TRUTH), cull_count(refined, X, Y, eps),
                         stitch.rotation_angle(refined, stitch.DEFAULT_TRUTH), seconds))
        for road in ["auto", "search"]:
            result, seconds = timed(lambda: cull.solve(X, Y, eps, threads=threads, road=road), repeats)
            refined = cull.refine(X, Y, result.inliers)
            rows.append((label, 'cull.solve, road "%s"' % road, "%d at eps" % result.count, result.count,
                         result.status, stitch.rotation_angle(result.R, stitch.DEFAULT_TRUTH),
                         cull_count(refined, X, Y, eps), stitch.rotation_angle(refined, stitch.DEFAULT_TRUTH),
                         seconds))
    return eps, rows


def scan_rows(seeds, repeats, threads):
    import open3d as o3d
    import cull

    reg = o3d.pipelines.registration
    points = np.asarray(o3d.io.read_point_cloud(register.DEFAULT_SCAN).points)
    diameter = np.linalg.norm(points.max(axis=0) - points.min(axis=0))
    eps = math.radians(4.0)
    radius = 0.02 * diameter
    per_method = {}
    for seed in seeds:
        # As examples/register.py makes and matches its default scans.
        rng = np.random.default_rng(seed)
        source, target, Q, t_true = register.moved_copy(points, rng, 0.002 * diameter)
        source_cloud, source_features = register.fpfh(source, 0.05 * diameter, 0.12 * diameter)
        target_cloud, target_features = register.fpfh(target, 0.05 * diameter, 0.12 * diameter)
        matches = register.feature_matches(source_features, target_features, True)
        p, q = source[matches[:, 0]], target[matches[:, 1]]
        X, Y, pairs = register.pair_directions(p, q, 3000, 0.3 * diameter, rng)

        def fitting(R, t):
            return int(np.count_nonzero(((q - p @ R.T - t) ** 2).sum(axis=1) <= radius * radius))

        def icp(R, t):
            T = reg.registration_icp(source_cloud, target_cloud, radius, register.transform(R, t),
                                     reg.TransformationEstimationPointToPoint()).transformation
            return np.asarray(T)[:3, :3]

        def ransac():
            o3d.utility.random.seed(seed)
            return reg.registration_ransac_based_on_correspondence(
                source_cloud, target_cloud, o3d.utility.Vector2iVector(matches.astype(np.int32)), radius,
                reg.TransformationEstimationPointToPoint(False), 3,
                [reg.CorrespondenceCheckerBasedOnEdgeLength(0.9), reg.CorrespondenceCheckerBasedOnDistance(radius)],
                reg.RANSACConvergenceCriteria(100000, 0.999))

        found, seconds = timed(ransac, repeats)
        T = np.asarray(found.transformation)
        R, t = T[:3, :3], T[:3, 3]
        per_method.setdefault("registration_ransac_based_on_correspondence", []).append(
            (cull_count(R, X, Y, eps), fitting(R, t), "no", register.rotation_angle(R, Q),
             register.rotation_angle(icp(R, t), Q), seconds))
        for road in ["auto", "search"]:
            def solved():
                result = cull.solve(X, Y, eps, threads=threads, road=road)
                R = cull.refine(X, Y, result.inliers)
                voted = np.unique(pairs[result.inliers])
                return result, R, register.translation_vote(p[voted], q[voted], R, radius)[0]

            (result, R, t), seconds = timed(solved, repeats)
            per_method.setdefault('cull.solve, road "%s", refine, vote' % road, []).append(
                (result.count, fitting(R, t), result.status, register.rotation_angle(R, Q),
                 register.rotation_angle(icp(R, t), Q), seconds))
    return eps, len(X), per_method


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5, help="runs per timing, the median kept (default 5)")
    parser.add_argument("--seeds", type=int, nargs="+", default=[1, 2, 3, 4, 5, 6], help="seeds of the scans' motions")
    parser.add_argument("--threads", type=int, default=1, help="threads of cull.solve (default 1)")
    arguments = parser.parse_args()

    eps, rows = photo_rows(arguments.repeats, arguments.threads)
    print("Photos: opencv-doc's Blender_Suzanne1.jpg and 2.jpg, 2 px (eps = %.4f degrees)\n" % math.degrees(eps))
    print("| matches | method | its inliers | its rotation: inliers at eps | certified | angle to truth "
          "| refined: inliers at eps | angle to truth | time |")
    print("|---|---|---|---|---|---|---|---|---|")
    for label, name, own, count, status, error, refined_count, refined_error, seconds in rows:
        print("| %s | %s | %s | %d | %s | %.3f° | %d | %.3f° | %.1f ms |"
              % (label, name, own, count, status, error, refined_count, refined_error, 1e3 * seconds))

    eps, directions, per_method = scan_rows(arguments.seeds, arguments.repeats, arguments.threads)
    print("\nScans: opencv-doc's bunny.ply moved by seeds %s, %d directions at eps = %.0f degrees; "
          "per seed, in seed order\n" % (" ".join(map(str, arguments.seeds)), directions, math.degrees(eps)))
    print("| method | direction inliers at eps | matches within 0.02 diameter | certified | angle to truth | after ICP | median time |")
    print("|---|---|---|---|---|---|---|")
    for name, runs in per_method.items():
        columns = list(zip(*runs))
        print("| %s | %s | %s | %s | %s | %s | %.0f ms |" % (
            name, " ".join("%d" % c for c in columns[0]), " ".join("%d" % c for c in columns[1]),
            "%d of %d" % (sum(s == "certified" for s in columns[2]), len(runs)),
            " ".join("%.2f°" % e for e in columns[3]), " ".join("%.2f°" % e for e in columns[4]),
            1e3 * statistics.median(columns[5])))


if __name__ == "__main__":
    main()
