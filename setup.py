"""Builds the Python module cull from the same sources as the MEX plug-in."""

import os
from glob import glob

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup


# The quick reject's lanes use only + - * / and sqrt: without errno GCC makes
# sqrt the instruction itself, whose result is the same, and at -O3 it then
# vectorises them. Python's own flags say -O2 for every other file.
LANES = os.path.join("engine", "quickReject.cpp")
LANE_FLAGS = ["-O3", "-fno-math-errno"]


class BuildWithStub(build_ext):
    """Also ships the type stub beside the compiled module, and compiles the
    lanes with their flags."""

    def run(self):
        super().run()
        self.copy_file(os.path.join("python", "cull.pyi"), os.path.join(self.build_lib, "cull.pyi"))

    def build_extension(self, ext):
        compile_one = self.compiler._compile

        def compile_with_lane_flags(obj, src, ext_name, cc_args, extra_postargs, pp_opts):
            if os.path.normpath(src).endswith(LANES):
                extra_postargs = extra_postargs + LANE_FLAGS
            compile_one(obj, src, ext_name, cc_args, extra_postargs, pp_opts)

        self.compiler._compile = compile_with_lane_flags
        super().build_extension(ext)


# Every geometry, engine and solver source, so that new files are picked up.
libraries = ["geometry", "engine", "solver"]
sources = [f for folder in libraries for f in sorted(glob(folder + "/*.cpp"))] + [
    "gateway/driver.cpp", "gateway/solve.cpp", "python/cullmodule.cpp"]
headers = [f for folder in libraries for f in sorted(glob(folder + "/*.h"))] + [
    "gateway/driver.h", "gateway/solve.h"]

module = Pybind11Extension(
    "cull",
    sources,
    include_dirs=["."],
    depends=headers,
    cxx_std=17,
    # Results are compared bit for bit with the other builds: every double
    # operation rounded on its own, in the order written.
    extra_compile_args=["-ffp-contract=off", "-fno-fast-math", "-pthread"],
    extra_link_args=["-pthread"],
)

setup(
    py_modules=[],
    ext_modules=[module],
    cmdclass={"build_ext": BuildWithStub},
    # Apart from the CMake tree in build/.
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
