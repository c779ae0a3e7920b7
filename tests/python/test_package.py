"""The package as pip installed it: its version, help, metadata and
signatures; and its distributions, built from a clean clone and installed
offline."""

import doctest
import importlib.metadata
import inspect
import os
import pydoc
import re
import shutil
import subprocess
import sys
import tarfile
import zipfile

import cull
import numpy as np
import pytest

from cases import ROOT, demo_problem, same_result

VERSION = (ROOT / "VERSION").read_text().strip()


def test_version_and_metadata():
    assert cull.__version__ == VERSION
    metadata = importlib.metadata.metadata("cull")
    assert metadata["Version"] == VERSION
    assert metadata["License"] == "BSD-3-Clause"
    assert metadata["Author"] == "The cull authors"
    assert metadata["Home-page"].startswith("https://")
    assert metadata.get_all("Requires-Dist") == ["numpy"]


def test_help_shows_the_functions_and_no_boilerplate():
    text = pydoc.render_doc(cull, renderer=pydoc.plaintext)
    for signature in ("prune(X, Y, eps, lower_bound=0, repeat=True, *, threads=1, progress=False)",
                      "solve(X, Y, eps, *, threads=1, road='auto', max_nodes=",
                      "refine(X, Y, inliers)"):
        assert signature in text
    for noise in ("PyCapsule", "Alias for field number", "_asdict"):
        assert noise not in text
    assert not re.search(r"\{[a-z]+\}", text)  # every shared paragraph filled in
    assert sorted(cull.__all__) == ["prune", "refine", "solve"]


def test_the_examples_in_the_docstrings_run():
    runner = doctest.DocTestRunner()
    tests = doctest.DocTestFinder().find(cull, "cull", globs={})
    for test in tests:
        runner.run(test)
    assert {t.name for t in tests if t.examples} == {
        "cull", "cull.prune", "cull.solve", "cull.refine"}
    assert runner.failures == 0


def test_signatures_take_the_options_by_keyword():
    def keyword_only(function):
        return [p.name for p in inspect.signature(function).parameters.values()
                if p.kind is p.KEYWORD_ONLY]

    assert keyword_only(cull.prune) == ["threads", "progress"]
    assert keyword_only(cull.solve) == ["threads", "road", "max_nodes", "max_memory",
                                        "time_limit", "progress"]


def run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, timeout=900, **options)
    assert done.returncode == 0, " ".join(map(str, command)) + "\n" + done.stdout + done.stderr
    return done.stdout


@pytest.mark.skipif(shutil.which("git") is None or not (ROOT / ".git").exists(),
                    reason="needs git and the repository")
def test_distributions_build_from_a_clean_clone_and_install_offline(tmp_path):
    clone = tmp_path / "clone"
    run(["git", "clone", "--quiet", str(ROOT), str(clone)])
    run([sys.executable, "-m", "build", "--sdist", "--wheel", "--no-isolation",
         "--outdir", str(tmp_path / "dist"), str(clone)])
    sdist = tmp_path / "dist" / ("cull-%s.tar.gz" % VERSION)
    wheel, = (tmp_path / "dist").glob("cull-%s-*.whl" % VERSION)
    names = [name.split("/", 1)[1] for name in tarfile.open(sdist).getnames() if "/" in name]
    assert {"VERSION", "LICENSE", "setup.py", "python/core.cpp", "python/cull/__init__.py",
            "gateway/refine.h", "engine/monitor.h"} <= set(names)
    assert not any(name.startswith(("build", "tests/")) for name in names)
    packaged = zipfile.ZipFile(wheel).namelist()
    assert {"cull/__init__.py", "cull/__init__.pyi", "cull/py.typed"} <= set(packaged)
    assert any(name.startswith("cull/_core.") and name.endswith(".so") for name in packaged)

    # The sdist alone, without the network, into an environment that has
    # only Debian's packages.
    venv = tmp_path / "venv"
    run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)])
    python = venv / "bin" / "python"
    run([python, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-index",
         str(sdist)], cwd=tmp_path, env=dict(os.environ, PIP_NO_CACHE_DIR="1"))
    p = demo_problem(1000, 0.9, 1.0, 8)
    np.save(tmp_path / "X.npy", p.X)
    np.save(tmp_path / "Y.npy", p.Y)
    run([python, "-c", "import cull, numpy as np; "
                       "np.save('R.npy', cull.solve(np.load('X.npy'), np.load('Y.npy'), %r).R)"
         % p.eps], cwd=tmp_path)
    assert same_result((np.load(tmp_path / "R.npy"),), (cull.solve(p.X, p.Y, p.eps).R,))
