"""Builds the Python package cull: cull/__init__.py and its compiled core
cull._core, from the same sources as the plug-ins."""

import os
from glob import glob

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

# The sources compile in parallel, on CULL_BUILD_JOBS processes (default:
# one per CPU).
ParallelCompile("CULL_BUILD_JOBS").install()

# The pass's and the search's lanes use only + - * / and sqrt: without errno
# GCC makes sqrt the instruction itself, whose result is the same, and at -O3
# it vectorises the plain loops. Python's own flags say -O2 for every other
# file.
LANES = (os.path.join("engine", "lanes.cpp"), os.path.join("solver", "cubeLanes.cpp"))
LANE_FLAGS = ["-O3", "-fno-math-errno"]

# Eigen is headers only: Debian's libeigen3-dev, or wherever
# EIGEN3_INCLUDE_DIR says.
EIGEN = os.environ.get("EIGEN3_INCLUDE_DIR", "/usr/include/eigen3")
if not os.path.isfile(os.path.join(EIGEN, "Eigen", "Dense")):
    raise SystemExit("cull needs the Eigen 3 headers, not found in %s: install libeigen3-dev "
                     "or set EIGEN3_INCLUDE_DIR" % EIGEN)

with open("VERSION") as f:
    VERSION = f.read().strip()

class BuildWithLaneFlags(build_ext):
    """Compiles the lanes with their flags."""

    def build_extension(self, ext):
        compile_one = self.compiler._compile

        def compile_with_lane_flags(obj, src, ext_name, cc_args, extra_postargs, pp_opts):
            if os.path.normpath(src).endswith(LANES):
                extra_postargs = extra_postargs + LANE_FLAGS
            compile_one(obj, src, ext_name, cc_args, extra_postargs, pp_opts)

        self.compiler._compile = compile_with_lane_flags
        super().build_extension(ext)


# Every geometry, engine and solver source, so that new files are picked up,
# and the host-free parts of the gateway.
libraries = ["geometry", "engine", "solver"]
gateway = ["driver", "progress", "refine", "solve"]
sources = [f for folder in libraries for f in sorted(glob(folder + "/*.cpp"))] + [
    "gateway/%s.cpp" % name for name in gateway] + ["python/core.cpp"]
headers = [f for folder in libraries for f in sorted(glob(folder + "/*.h"))] + [
    "gateway/%s.h" % name for name in gateway]

core = Pybind11Extension(
    "cull._core",
    sources,
    include_dirs=[".", EIGEN],
    depends=headers,
    define_macros=[("CULL_VERSION", '"%s"' % VERSION)],
    cxx_std=17,
    # Results are compared bit for bit with the other builds: every double
    # operation rounded on its own, in the order written.
    extra_compile_args=["-ffp-contract=off", "-fno-fast-math", "-pthread"],
    extra_link_args=["-pthread"],
)

setup(
    # The Home-page field, which pip show prints; pyproject.toml's urls
    # give the Project-URL ones.
    url="https://example.org/cull",
    license_files=["LICENSE"],
    packages=["cull"],
    package_dir={"": "python"},
    package_data={"cull": ["__init__.pyi", "py.typed"]},
    ext_modules=[core],
    cmdclass={"build_ext": BuildWithLaneFlags},
    # Apart from the CMake tree in build/.
    options={"build": {"build_base": "build-python"}},
)
