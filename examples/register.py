#!/usr/bin/env python3
"""Register two scans with cull.solve: the rotation first, then the translation.

FPFH features (Open3D) match points of the two scans. A translation moves
both points of every pair of matches alike, so the difference of two matched
points in one scan, normalised, is a direction that the rotation alone turns
into the same difference in the other scan, when both matches are right.
cull.solve finds the rotation with the most such directions within eps, with a
proof that none has more; the translation is then the mode of the inlier
matches' q - R p, and ICP (Open3D) may refine both. A picture shows the
clouds before and after.

With no scans given it registers the bunny of Debian's opencv-doc package
(apt-get install opencv-doc python3-open3d python3-matplotlib) with a copy of
itself, moved by a seeded rotation and translation, resampled and noisy, and
prints the error against that truth.

    python3 examples/register.py                       # writes registered.png
    python3 examples/register.py scan1.ply scan2.ply --icp
"""

import argparse
import os
import time

import numpy as np

DEFAULT_SCAN = "/usr/share/doc/opencv-doc/examples/viz/data/bunny.ply"


def rotation_angle(R, Q):
    """The angle in degrees of the rotation that takes R to Q."""
    return float(np.degrees(np.arccos(np.clip((np.trace(R.T @ Q) - 1.0) / 2.0, -1.0, 1.0))))


def random_rotation(rng):
    """A rotation drawn uniformly, from a uniform unit quaternion."""
    w, x, y, z = (lambda q: q / np.linalg.norm(q))(rng.standard_normal(4))
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
                     [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
                     [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)]])


def moved_copy(points, rng, noise, keep=0.8):
    """Two scans of one cloud: each keeps its own random share of the points,
    and the second is moved by a random rotation Q and translation t, with
    Gaussian noise of deviation noise. Returns source, target, Q, t."""
    diameter = np.linalg.norm(points.max(axis=0) - points.min(axis=0))
    Q = random_rotation(rng)
    t = rng.uniform(-0.5, 0.5, 3) * diameter
    source = points[rng.random(len(points)) < keep]
    target = points[rng.random(len(points)) < keep] @ Q.T + t
    target = target + noise * rng.standard_normal(target.shape)
    return source, target, Q, t


def fpfh(points, normal_radius, feature_radius):
    """The Open3D cloud of the points, with normals, and its FPFH features (M, 33)."""
    import open3d as o3d

    cloud = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(points))
    cloud.estimate_normals(o3d.geometry.KDTreeSearchParamHybrid(radius=normal_radius, max_nn=30))
    features = o3d.pipelines.registration.compute_fpfh_feature(
        cloud, o3d.geometry.KDTreeSearchParamHybrid(radius=feature_radius, max_nn=100))
    return cloud, features


def feature_matches(source_features, target_features, mutual):
    """Index pairs (M, 2): each source point with its nearest target point in
    feature space; with mutual, only pairs that are each other's nearest."""
    import open3d as o3d

    def nearest(features, tree):
        data = np.asarray(features.data)
        return np.array([tree.search_knn_vector_xd(data[:, k], 1)[1][0] for k in range(data.shape[1])], dtype=np.int64)

    forward = nearest(source_features, o3d.geometry.KDTreeFlann(target_features))
    pairs = np.column_stack([np.arange(len(forward)), forward])
    if mutual:
        backward = nearest(target_features, o3d.geometry.KDTreeFlann(source_features))
        pairs = pairs[backward[forward] == pairs[:, 0]]
    return pairs


def pair_directions(p, q, count, floor, rng):
    """Translation-invariant directions from pairs of matches (p[k], q[k]):
    for seeded pairs of matches (a, b), the unit differences p[b] - p[a] and
    q[b] - q[a], kept when both lengths exceed floor, until count are kept
    (or the draws run out). Returns X, Y (n, 3) and the pairs (n, 2)."""
    draws = 20 * count
    a = rng.integers(0, len(p), draws)
    b = rng.integers(0, len(p), draws)
    dp = p[b] - p[a]
    dq = q[b] - q[a]
    lp = np.linalg.norm(dp, axis=1)
    lq = np.linalg.norm(dq, axis=1)
    kept = np.flatnonzero((lp > floor) & (lq > floor))[:count]
    return dp[kept] / lp[kept, None], dq[kept] / lq[kept, None], np.column_stack([a[kept], b[kept]])


def translation_vote(p, q, R, radius):
    """The translation that most of the matches (p[k], q[k]) agree on within
    radius after the rotation R: the offset q - R p with the most others
    within radius, averaged over those. Returns t and their number."""
    offsets = q - p @ R.T
    best, votes = 0, -1
    for start in range(0, len(offsets), 1024):
        block = offsets[start : start + 1024]
        near = (((block[:, None, :] - offsets[None, :, :]) ** 2).sum(axis=2) <= radius * radius).sum(axis=1)
        if near.max() > votes:
            best, votes = start + int(near.argmax()), int(near.max())
    agree = ((offsets - offsets[best]) ** 2).sum(axis=1) <= radius * radius
    return offsets[agree].mean(axis=0), int(votes)


def transform(R, t):
    T = np.eye(4)
    T[:3, :3] = R
    T[:3, 3] = t
    return T


def draw(source, target, R, t, path, title):
    """Two views side by side: the clouds as given, and the source moved by
    (R, t). Both are seen in the target's principal axes, its broad side
    facing the viewer."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    centre = target.mean(axis=0)
    axes_of_target = np.linalg.svd(target - centre, full_matrices=False)[2]
    if np.linalg.det(axes_of_target) < 0:
        axes_of_target[2] = -axes_of_target[2]
    # Display coordinates: widest spread across, the next up, the least in depth.
    display = axes_of_target[[0, 2, 1]] * [[1], [-1], [1]]
    rng = np.random.default_rng(0)

    def shown(points):
        return (points[rng.permutation(len(points))[:4000]] - centre) @ display.T

    figure = plt.figure(figsize=(10, 5))
    for column, (moved, name) in enumerate([(source, "before"), (source @ R.T + t, "after")]):
        axes = figure.add_subplot(1, 2, column + 1, projection="3d")
        both = [shown(target), shown(moved)]
        for points, colour, label in [(both[0], (0.85, 0.33, 0.1), "target"), (both[1], (0, 0.45, 0.74), "source")]:
            axes.scatter(points[:, 0], points[:, 1], points[:, 2], s=1.0, color=colour, alpha=0.6, label=label,
                         depthshade=False)
        every = np.vstack(both)
        middle = (every.max(axis=0) + every.min(axis=0)) / 2
        half = (every.max(axis=0) - every.min(axis=0)).max() / 2
        axes.set_xlim(middle[0] - half, middle[0] + half)
        axes.set_ylim(middle[1] - half, middle[1] + half)
        axes.set_zlim(middle[2] - half, middle[2] + half)
        axes.set_box_aspect((1, 1, 1), zoom=1.4)
        axes.view_init(elev=10, azim=-85)
        axes.set_axis_off()
        axes.set_title(name)
        axes.legend(loc="upper left", markerscale=8)
    figure.suptitle(title, fontsize=10, y=0.99)
    figure.subplots_adjust(left=0, right=1, bottom=0, top=0.9, wspace=0)
    figure.savefig(path, dpi=80)
    plt.close(figure)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Register two scans: the rotation that cull.solve certifies on pairs of FPFH matches, then the translation.",
        epilog="Lengths are fractions of the source scan's diameter (its bounding box's diagonal). "
               "Default scans: the bunny of Debian's opencv-doc package (apt-get install opencv-doc) and a moved copy.")
    parser.add_argument("scans", nargs="*", metavar="SCAN", help="two point clouds that Open3D reads (.ply, .pcd, ...), source then target")
    parser.add_argument("--eps", type=float, default=4.0, help="inlier angle of the directions, in degrees (default 4)")
    parser.add_argument("--pairs", type=int, default=3000, help="pairs of matches to draw directions from (default 3000)")
    parser.add_argument("--floor", type=float, default=0.3, help="shortest difference of two matched points (default 0.3)")
    parser.add_argument("--voxel", type=float, default=0.0, help="voxel size to thin the scans to first (default 0: keep every point)")
    parser.add_argument("--normal-radius", type=float, default=0.05, help="radius for the normals (default 0.05)")
    parser.add_argument("--feature-radius", type=float, default=0.12, help="radius for FPFH (default 0.12)")
    parser.add_argument("--distance", type=float, default=0.02, help="match inlier distance for the translation vote and ICP (default 0.02)")
    parser.add_argument("--mutual", action=argparse.BooleanOptionalAction, default=True,
                        help="keep only matches that are each other's nearest in feature space (default; --no-mutual keeps every point's nearest)")
    parser.add_argument("--icp", action="store_true", help="refine with Open3D's point-to-point ICP")
    parser.add_argument("--seed", type=int, default=1, help="seed of the pairs, and of the default scans' motion (default 1)")
    parser.add_argument("--noise", type=float, default=0.002, help="noise of the default target scan (default 0.002)")
    parser.add_argument("--threads", type=int, default=1, help="threads for cull.solve (0: every CPU this process may use)")
    parser.add_argument("--road", default="auto", choices=["auto", "search", "prune"], help="cull.solve's road (default auto)")
    parser.add_argument("--output", default="registered.png", help="the picture to write (default registered.png)")
    arguments = parser.parse_args(argv)
    if len(arguments.scans) not in (0, 2):
        parser.error("give two scans, or none for the default ones")
    if not 0 < arguments.eps < 180:
        parser.error("--eps must lie between 0 and 180 degrees")
    if arguments.pairs < 1 or not arguments.floor > 0:
        parser.error("--pairs and --floor must be positive")
    return arguments


def read_scan(path, hint):
    import open3d as o3d

    points = np.asarray(o3d.io.read_point_cloud(path).points)
    if len(points) < 3:
        raise SystemExit("register: cannot read a point cloud from %s%s" % (path, hint))
    return points


def main(argv=None):
    """Runs the example and returns what it printed, as a dict."""
    import open3d as o3d
    import cull

    arguments = parse_arguments(argv)
    rng = np.random.default_rng(arguments.seed)
    truth = None
    if arguments.scans:
        source, target = (read_scan(path, "") for path in arguments.scans)
        names = tuple(os.path.basename(path) for path in arguments.scans)
    else:
        points = read_scan(DEFAULT_SCAN, " (apt-get install opencv-doc)")
        diameter = np.linalg.norm(points.max(axis=0) - points.min(axis=0))
        source, target, Q, t_true = moved_copy(points, rng, arguments.noise * diameter)
        truth = (Q, t_true)
        names = ("bunny.ply", "bunny.ply moved (seed %d)" % arguments.seed)
    diameter = np.linalg.norm(source.max(axis=0) - source.min(axis=0))
    if arguments.voxel > 0:
        def thin(points):
            cloud = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(points))
            return np.asarray(cloud.voxel_down_sample(arguments.voxel * diameter).points)
        source, target = thin(source), thin(target)

    start = time.perf_counter()
    source_cloud, source_features = fpfh(source, arguments.normal_radius * diameter, arguments.feature_radius * diameter)
    target_cloud, target_features = fpfh(target, arguments.normal_radius * diameter, arguments.feature_radius * diameter)
    matches = feature_matches(source_features, target_features, arguments.mutual)
    if len(matches) < 2:
        raise SystemExit("register: %d feature matches; a direction needs two" % len(matches))
    p, q = source[matches[:, 0]], target[matches[:, 1]]
    X, Y, pairs = pair_directions(p, q, arguments.pairs, arguments.floor * diameter, rng)
    feature_seconds = time.perf_counter() - start

    eps = np.radians(arguments.eps)
    start = time.perf_counter()
    result = cull.solve(X, Y, eps, threads=arguments.threads, road=arguments.road)
    solve_seconds = time.perf_counter() - start
    R = cull.refine(X, Y, result.inliers) if result.count >= 2 else result.R
    voted = np.unique(pairs[result.inliers])
    radius = arguments.distance * diameter
    t, votes = translation_vote(p[voted], q[voted], R, radius) if len(voted) else (np.zeros(3), 0)
    match_inliers = int(np.count_nonzero(((q - p @ R.T - t) ** 2).sum(axis=1) <= radius * radius))

    report = dict(matches=len(matches), directions=len(X), count=result.count, upper_bound=result.upper_bound,
                  status=result.status, R=R, t=t, match_inliers=match_inliers, picture=arguments.output)
    print("scans          %s (%d points), %s (%d points), diameter %.4g" % (names[0], len(source), names[1], len(target), diameter))
    print("matches        %d FPFH matches%s; %d directions from pairs of them"
          % (len(matches), " (mutual)" if arguments.mutual else "", len(X)))
    print("inliers        %d of %d directions at eps %g degrees, %s (upper bound %d, %d cubes)"
          % (result.count, len(X), arguments.eps, result.status, result.upper_bound, result.nodes))
    print("translation    %d of the %d matches in inlier pairs agree within %.3g; %d of %d matches fit"
          % (votes, len(voted), radius, match_inliers, len(matches)))
    print("time           %.3f s solve, %.3f s features, matches and pairs" % (solve_seconds, feature_seconds))
    if truth is not None:
        report["error"] = rotation_angle(R, truth[0])
        report["translation_error"] = float(np.linalg.norm(t - truth[1]) / diameter)
        print("to the truth   %.3f degrees, translation off by %.4f of the diameter"
              % (report["error"], report["translation_error"]))
    if arguments.icp:
        icp = o3d.pipelines.registration.registration_icp(
            source_cloud, target_cloud, radius, transform(R, t),
            o3d.pipelines.registration.TransformationEstimationPointToPoint())
        T = np.asarray(icp.transformation)
        R, t = T[:3, :3].copy(), T[:3, 3].copy()
        report.update(R=R, t=t, icp_fitness=icp.fitness)
        print("ICP            fitness %.3f, inlier RMSE %.3g" % (icp.fitness, icp.inlier_rmse))
        if truth is not None:
            report["icp_error"] = rotation_angle(R, truth[0])
            report["icp_translation_error"] = float(np.linalg.norm(t - truth[1]) / diameter)
            print("after ICP      %.3f degrees, translation off by %.4f of the diameter"
                  % (report["icp_error"], report["icp_translation_error"]))
    draw(source, target, R, t, arguments.output,
         "cull.solve: %d of %d directions, %s%s" % (result.count, len(X), result.status, ", then ICP" if arguments.icp else ""))
    print("picture        %s" % arguments.output)
    return report


if __name__ == "__main__":
    main()
