import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

HERE = Path(__file__).resolve().parent


def pytest_addoption(parser):
    parser.addoption("--octave-mex", default=os.environ.get("CULL_OCTAVE_MEX"),
                     help="folder of the Octave plug-in cull.mex, to compare with it bit for bit")


def pytest_report_header(config):
    import cull
    return "cull module: %s" % cull.__file__


@pytest.fixture(scope="session")
def octave_prune(request, tmp_path_factory):
    """Runs problems through the Octave plug-in: [(keptIdx, R column-major, lowerBound)]."""
    folder = request.config.getoption("--octave-mex")
    if folder is None:
        pytest.skip("no --octave-mex folder given")
    if not (Path(folder) / "cull.mex").is_file():
        pytest.fail("no cull.mex in %s" % folder)

    def run(problems):
        work = tmp_path_factory.mktemp("octave")
        with open(work / "problems.bin", "wb") as out:
            for p in problems:
                np.array([len(p.X), p.eps, p.lower_bound, p.repeat], dtype="<f8").tofile(out)
                np.asarray(p.X, dtype="<f8").tofile(out)
                np.asarray(p.Y, dtype="<f8").tofile(out)
        command = "addpath('%s'); addpath('%s'); octave_prune('%s', '%s')" % (
            folder, HERE, work / "problems.bin", work / "results.bin")
        run = subprocess.run(["octave-cli", "--no-gui", "--norc", "--quiet", "--eval", command],
                             capture_output=True, text=True, timeout=600)
        assert run.returncode == 0, run.stdout + run.stderr
        values = np.fromfile(work / "results.bin", dtype="<f8")
        results, at = [], 0
        for _ in problems:
            n = int(values[at])
            kept = values[at + 1:at + 1 + n]
            R = values[at + 1 + n:at + 10 + n]
            results.append((kept, R, values[at + 10 + n]))
            at += 11 + n
        assert at == len(values), "Octave wrote more results than there were problems"
        return results

    return run
