import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

HERE = Path(__file__).resolve().parent


def pytest_addoption(parser):
    parser.addoption("--octave-mex", default=os.environ.get("CULL_OCTAVE_MEX"),
                     help="folder of the Octave plug-ins cull.mex and cullsolve.mex, to compare with "
                          "them bit for bit")


def pytest_report_header(config):
    import cull
    return "cull module: %s" % cull.__file__


# The Octave plug-in behind each function of the module.
PLUGINS = {"prune": "cull.mex", "solve": "cullsolve.mex"}


@pytest.fixture(scope="session")
def octave(request, tmp_path_factory):
    """Runs problems through an Octave plug-in: octave("prune" or "solve",
    problems) gives, for each problem, the 1-based indices the plug-in
    returned (keptIdx or inliers) and the doubles after them: R column-major,
    then lowerBound, or count and upperBound."""
    folder = request.config.getoption("--octave-mex")
    if folder is None:
        pytest.skip("no --octave-mex folder given")

    def run(what, problems):
        if not (Path(folder) / PLUGINS[what]).is_file():
            pytest.fail("no %s in %s" % (PLUGINS[what], folder))
        work = tmp_path_factory.mktemp("octave")
        with open(work / "problems.bin", "wb") as out:
            for p in problems:
                np.array([len(p.X), p.eps, p.lower_bound, p.repeat], dtype="<f8").tofile(out)
                np.asarray(p.X, dtype="<f8").tofile(out)
                np.asarray(p.Y, dtype="<f8").tofile(out)
        command = "addpath('%s'); addpath('%s'); octave_run('%s', '%s', '%s')" % (
            folder, HERE, what, work / "problems.bin", work / "results.bin")
        run = subprocess.run(
            ["octave-cli", "--no-gui", "--norc", "--quiet", "--no-history", "--eval", command],
            capture_output=True, text=True, timeout=600)
        assert run.returncode == 0, run.stdout + run.stderr
        values = np.fromfile(work / "results.bin", dtype="<f8")
        results, at = [], 0
        for _ in problems:
            n = int(values[at])
            indices = values[at + 1:at + 1 + n]
            m = int(values[at + 1 + n])
            results.append((indices, values[at + 2 + n:at + 2 + n + m]))
            at += 2 + n + m
        assert at == len(values), "Octave wrote more results than there were problems"
        return results

    return run
