"""The examples on their default data, checked for what a user looks at: the
rotation against the truth, the certificate, the picture."""

import importlib.util
import math
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))  # as running an example puts its folder first


def load(name):
    found = importlib.util.spec_from_file_location(name, EXAMPLES / (name + ".py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


stitch = load("stitch")
register = load("register")


def picture_size(path):
    """(width, height) of a PNG, from its header, or None when it is no PNG."""
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


@pytest.mark.parametrize("options, fewest", [([], 70), (["--two-nearest"], 80)])
def test_stitching_the_renders_finds_their_turn(tmp_path, capsys, options, fewest):
    picture = tmp_path / "stitched.png"
    report = stitch.main(options + ["--output", str(picture)])
    assert report["status"] == "certified" and report["count"] == report["upper_bound"] >= fewest
    # Refined, the rotation fits to a small share of eps (0.16 degrees).
    assert report["error"] < 0.05 and report["certified_error"] < 0.16
    assert report["refined_count"] >= report["count"] - 3
    # The warped second photo lies on the first: the overlap differs by little.
    assert report["misfit"] < 4.0
    width, height = picture_size(picture)
    assert (width, height) == tuple(report["size"]) and 1.5 * 640 < width < 2.5 * 640
    assert "certified" in capsys.readouterr().out


def test_stitching_named_photos_needs_a_focal_length_and_matches_the_defaults(tmp_path):
    photos = [str(path) for path in stitch.DEFAULT_PHOTOS]
    with pytest.raises(SystemExit):
        stitch.main(photos)
    named = stitch.main(photos + ["--focal", "700", "--output", str(tmp_path / "named.png")])
    default = stitch.main(["--output", str(tmp_path / "default.png")])
    assert "error" not in named
    assert named["R"].tobytes() == default["R"].tobytes() and named["count"] == default["count"]


def test_registering_the_moved_bunny_finds_the_motion(tmp_path):
    picture = tmp_path / "registered.png"
    report = register.main(["--icp", "--output", str(picture)])
    assert report["status"] == "certified" and report["count"] == report["upper_bound"]
    # Directions between matched points that lie off by about their spacing:
    # the vote's start is within a few degrees, and ICP closes the gap.
    assert report["error"] < 3.0 and report["translation_error"] < 0.02
    assert report["icp_error"] < 0.2 and report["icp_translation_error"] < 0.002
    assert picture_size(picture) == (800, 400)


def test_registering_two_scan_files(tmp_path):
    import open3d as o3d

    points = np.asarray(o3d.io.read_point_cloud(register.DEFAULT_SCAN).points)
    diameter = np.linalg.norm(points.max(axis=0) - points.min(axis=0))
    source, target, Q, t = register.moved_copy(points, np.random.default_rng(5), 0.002 * diameter)
    paths = [str(tmp_path / "source.ply"), str(tmp_path / "target.ply")]
    for path, cloud in zip(paths, (source, target)):
        assert o3d.io.write_point_cloud(path, o3d.geometry.PointCloud(o3d.utility.Vector3dVector(cloud)))
    report = register.main(paths + ["--icp", "--output", str(tmp_path / "files.png")])
    assert report["status"] == "certified" and "error" not in report
    assert register.rotation_angle(report["R"], Q) < 0.2
    assert np.linalg.norm(report["t"] - t) < 0.002 * diameter


def test_many_problems_on_two_workers_match_the_serial_run(tmp_path):
    # As a user runs it: the solving function goes to the workers from __main__.
    run = subprocess.run(
        [sys.executable, str(EXAMPLES / "many_problems.py"), "--workers", "2", "--worker-threads", "2",
         "--solve-threads", "2", "--problems", "8"],
        capture_output=True, text=True, timeout=300, cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
    lines = {line[:15].strip(): line[15:].strip() for line in run.stdout.splitlines()}
    assert lines["cluster"].startswith("a LocalCluster: 2 workers, 4 threads, 2 per call")
    assert lines["certified"].startswith("8 of 8")
    assert float(lines["certified"].split("within ")[1].split()[0]) < 2.0
    assert lines["identical"].startswith("8 of 8")
