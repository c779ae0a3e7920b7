#!/usr/bin/env python3
"""Stitch two photos from a camera turned about its centre, with cull.solve.

SIFT keypoints are matched between the photos, each match becomes a pair of
bearing vectors K^-1 [u v 1], and cull.solve finds the rotation with the most
matches within a pixel tolerance, with a proof that none has more. The least-
squares rotation of those inliers then warps the second photo into the first's
frame (the homography K R K^-1), and the two are blended into one picture.

With no photos given it stitches the two renders of Debian's opencv-doc
package (apt-get install opencv-doc python3-opencv), whose camera turned 30
degrees about its centre, and prints the angle to that true rotation.

    python3 examples/stitch.py                      # writes stitched.png
    python3 examples/stitch.py left.jpg right.jpg --focal 1200
"""

import argparse
import os
import sys
import time

import numpy as np

DATA = "/usr/share/doc/opencv-doc/examples/data"
DEFAULT_PHOTOS = (os.path.join(DATA, "Blender_Suzanne1.jpg"), os.path.join(DATA, "Blender_Suzanne2.jpg"))
DEFAULT_FOCAL = 700.0  # pixels, of the renders; their principal point is the image centre


def axis_angle(axis, degrees):
    """The rotation by an angle about an axis (Rodrigues' formula)."""
    axis = np.asarray(axis, dtype=float) / np.linalg.norm(axis)
    cross = np.array([[0.0, -axis[2], axis[1]], [axis[2], 0.0, -axis[0]], [-axis[1], axis[0], 0.0]])
    angle = np.radians(degrees)
    return np.eye(3) + np.sin(angle) * cross + (1.0 - np.cos(angle)) * (cross @ cross)


# The renders' camera looks 20 degrees down and turns 30 degrees about the
# scene's vertical, which in the camera's frame (x right, y down, z ahead) is
# the axis (0, cos 20, sin 20). Maps the second photo's bearings to the first's.
DEFAULT_TRUTH = axis_angle([0.0, np.cos(np.radians(20.0)), np.sin(np.radians(20.0))], 30.0)


def rotation_angle(R, Q):
    """The angle in degrees of the rotation that takes R to Q."""
    return float(np.degrees(np.arccos(np.clip((np.trace(R.T @ Q) - 1.0) / 2.0, -1.0, 1.0))))


def camera_matrix(focal, centre):
    return np.array([[focal, 0.0, centre[0]], [0.0, focal, centre[1]], [0.0, 0.0, 1.0]])


def sift_matches(grey1, grey2, ratio, two_nearest):
    """Pixel positions (M, 2) in each photo of the SIFT matches from the second
    photo's keypoints to the first's, and the two keypoint counts.

    Each keypoint of the second photo keeps its nearest neighbour when Lowe's
    ratio test passes, or with two_nearest both of its two nearest neighbours,
    one-to-many matches that cull.solve takes as they are."""
    import cv2

    sift = cv2.SIFT_create()
    keys1, descriptors1 = sift.detectAndCompute(grey1, None)
    keys2, descriptors2 = sift.detectAndCompute(grey2, None)
    if len(keys1) < 2 or len(keys2) < 2:
        return np.empty((0, 2)), np.empty((0, 2)), (len(keys1), len(keys2))
    neighbours = cv2.BFMatcher(cv2.NORM_L2).knnMatch(descriptors2, descriptors1, k=2)
    if two_nearest:
        matches = [m for pair in neighbours for m in pair]
    else:
        matches = [pair[0] for pair in neighbours if len(pair) == 2 and pair[0].distance < ratio * pair[1].distance]
    points1 = np.array([keys1[m.trainIdx].pt for m in matches], dtype=float).reshape(-1, 2)
    points2 = np.array([keys2[m.queryIdx].pt for m in matches], dtype=float).reshape(-1, 2)
    return points1, points2, (len(keys1), len(keys2))


def bearings(points, K):
    """Unit bearing vectors K^-1 [u v 1] of pixel positions (M, 2), as rows."""
    rays = np.column_stack([points, np.ones(len(points))]) @ np.linalg.inv(K).T
    return rays / np.linalg.norm(rays, axis=1, keepdims=True)


def stitch_picture(photo1, photo2, H):
    """photo2 warped by the homography H into photo1's frame, on a canvas that
    holds both; the overlap is the mean of the two, so a misfit shows double."""
    import cv2

    height1, width1 = photo1.shape[:2]
    height2, width2 = photo2.shape[:2]
    corners = np.array([[0, 0, 1], [width2, 0, 1], [width2, height2, 1], [0, height2, 1]], dtype=float) @ H.T
    if np.any(corners[:, 2] <= 0):
        raise SystemExit("stitch: the second photo reaches behind the first camera; the turn is too large to draw on one plane")
    corners = corners[:, :2] / corners[:, 2:]
    low = np.floor(np.minimum(corners.min(axis=0), 0)).astype(int)
    high = np.ceil(np.maximum(corners.max(axis=0), [width1, height1])).astype(int)
    size = tuple(int(s) for s in high - low)
    if size[0] * size[1] > 64 * width1 * height1:
        raise SystemExit("stitch: the warped photo would cover %d x %d pixels; is the focal length right?" % size)
    shift = np.array([[1.0, 0, -low[0]], [0, 1.0, -low[1]], [0, 0, 1.0]])
    warped = cv2.warpPerspective(photo2, shift @ H, size).astype(np.float32)
    covered2 = cv2.warpPerspective(np.ones(photo2.shape[:2], np.float32), shift @ H, size)[..., None]
    placed = np.zeros_like(warped)
    covered1 = np.zeros(covered2.shape, np.float32)
    placed[-low[1] : -low[1] + height1, -low[0] : -low[0] + width1] = photo1
    covered1[-low[1] : -low[1] + height1, -low[0] : -low[0] + width1] = 1.0
    weight = covered1 + covered2
    blend = (placed * covered1 + warped * covered2) / np.maximum(weight, 1.0)
    both = (covered1[..., 0] > 0.5) & (covered2[..., 0] > 0.99)
    misfit = float(np.abs(placed - warped)[both].mean()) if both.any() else float("nan")
    return np.clip(blend + 0.5, 0, 255).astype(np.uint8), misfit


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Stitch two photos from a camera turned about its centre, with the rotation that cull.solve certifies.",
        epilog="Default photos: Debian's opencv-doc package (apt-get install opencv-doc), whose camera turned 30 degrees.")
    parser.add_argument("photos", nargs="*", metavar="PHOTO", help="two photos, the first the frame of the picture (default: the opencv-doc renders)")
    parser.add_argument("--focal", type=float, help="focal length in pixels (needed with your own photos; 700 for the default ones)")
    parser.add_argument("--centre", type=float, nargs=2, metavar=("U", "V"), help="principal point in pixels (default: the first photo's centre)")
    parser.add_argument("--pixels", type=float, default=2.0, help="inlier tolerance in pixels; eps = pixels / focal (default 2)")
    parser.add_argument("--ratio", type=float, default=0.8, help="Lowe's ratio test (default 0.8)")
    parser.add_argument("--two-nearest", action="store_true", help="keep both nearest neighbours of every keypoint, no ratio test (one-to-many matches)")
    parser.add_argument("--threads", type=int, default=1, help="threads for cull.solve (0: every CPU this process may use)")
    parser.add_argument("--output", default="stitched.png", help="the picture to write (default stitched.png)")
    parser.add_argument("--scale", type=float, default=1.0, help="size of the picture against the photos' (default 1)")
    arguments = parser.parse_args(argv)
    if len(arguments.photos) not in (0, 2):
        parser.error("give two photos, or none for the default ones")
    if arguments.photos and arguments.focal is None:
        parser.error("give the focal length of your photos in pixels with --focal")
    if arguments.focal is not None and not arguments.focal > 0:
        parser.error("--focal must be positive")
    if not arguments.pixels > 0 or not 0 < arguments.scale <= 1:
        parser.error("--pixels must be positive and --scale in (0, 1]")
    return arguments


def main(argv=None):
    """Runs the example and returns what it printed, as a dict."""
    import cv2
    import cull

    arguments = parse_arguments(argv)
    defaults = not arguments.photos
    paths = DEFAULT_PHOTOS if defaults else tuple(arguments.photos)
    focal = DEFAULT_FOCAL if arguments.focal is None else arguments.focal
    photos = [cv2.imread(path, cv2.IMREAD_COLOR) for path in paths]
    for path, photo in zip(paths, photos):
        if photo is None:
            hint = " (apt-get install opencv-doc)" if defaults else ""
            raise SystemExit("stitch: cannot read %s%s" % (path, hint))
    height, width = photos[0].shape[:2]
    centre = arguments.centre or (width / 2.0, height / 2.0)
    K = camera_matrix(focal, centre)

    start = time.perf_counter()
    greys = [cv2.cvtColor(photo, cv2.COLOR_BGR2GRAY) for photo in photos]
    points1, points2, keypoints = sift_matches(greys[0], greys[1], arguments.ratio, arguments.two_nearest)
    feature_seconds = time.perf_counter() - start

    # The rotation maps the second photo's bearings onto the first's.
    X = bearings(points2, K)
    Y = bearings(points1, K)
    eps = arguments.pixels / focal
    start = time.perf_counter()
    result = cull.solve(X, Y, eps, threads=arguments.threads)
    solve_seconds = time.perf_counter() - start
    R = cull.refine(X, Y, result.inliers) if result.count >= 2 else result.R
    picture, misfit = stitch_picture(photos[0], photos[1], K @ R @ np.linalg.inv(K))
    if arguments.scale < 1:
        picture = cv2.resize(picture, None, fx=arguments.scale, fy=arguments.scale, interpolation=cv2.INTER_AREA)
    if not cv2.imwrite(arguments.output, picture):
        raise SystemExit("stitch: cannot write %s" % arguments.output)

    h = np.sin(eps * 0.5)
    refined_count = int(np.count_nonzero(((X @ R.T - Y) ** 2).sum(axis=1) <= (4.0 * h) * h))
    turn = rotation_angle(R, np.eye(3))
    axis = np.array([R[2, 1] - R[1, 2], R[0, 2] - R[2, 0], R[1, 0] - R[0, 1]])
    axis = axis / np.linalg.norm(axis) if np.linalg.norm(axis) > 0 else axis
    matching = "two nearest neighbours each" if arguments.two_nearest else "ratio test %g" % arguments.ratio
    report = dict(matches=len(X), count=result.count, upper_bound=result.upper_bound, status=result.status,
                  R=result.R, refined=R, refined_count=refined_count, misfit=misfit, picture=arguments.output,
                  size=picture.shape[1::-1])
    print("photos         %s, %s (%d x %d)" % (os.path.basename(paths[0]), os.path.basename(paths[1]), width, height))
    print("keypoints      %d and %d; %d matches (%s)" % (keypoints[0], keypoints[1], len(X), matching))
    print("eps            %g px / %g px = %.4f degrees" % (arguments.pixels, focal, np.degrees(eps)))
    print("inliers        %d of %d, %s (upper bound %d, %d cubes)"
          % (result.count, len(X), result.status, result.upper_bound, result.nodes))
    print("time           %.1f ms solve, %.0f ms SIFT and matching" % (solve_seconds * 1e3, feature_seconds * 1e3))
    print("refined        %.3f degrees about (%.3f, %.3f, %.3f); %d inliers within eps"
          % (turn, axis[0], axis[1], axis[2], refined_count))
    if defaults:
        report["error"] = rotation_angle(R, DEFAULT_TRUTH)
        report["certified_error"] = rotation_angle(result.R, DEFAULT_TRUTH)
        print("to the truth   %.3f degrees refined, %.3f certified" % (report["error"], report["certified_error"]))
    print("overlap        mean difference %.1f grey levels" % misfit)
    print("picture        %s (%d x %d)" % (arguments.output, picture.shape[1], picture.shape[0]))
    return report


if __name__ == "__main__":
    main()
