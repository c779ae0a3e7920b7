import subprocess
import sys

from cases import ROOT


def test_the_demo_keeps_every_true_inlier_and_draws_them(tmp_path):
    picture = tmp_path / "demo.png"
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "cull_demo.py"), str(picture)],
                         capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    # A label padded to 22 columns, then the value.
    lines = {line[:22].strip(): line[22:].strip() for line in run.stdout.splitlines()}
    assert lines["correspondences"] == "1000"
    inliers = int(lines["true inliers"])
    assert 60 < inliers < 140
    assert lines["true inliers kept"] == "%d of %d" % (inliers, inliers)
    assert int(lines["removed"]) + int(lines["survivors"]) == 1000
    assert int(lines["survivors"]) < 2 * inliers
    assert int(lines["lower bound reached"]) >= inliers
    assert float(lines["angle of R to truth"].split()[0]) < 1.0
    assert lines["picture"] == str(picture)
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
