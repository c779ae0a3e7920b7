"""Builds the Python module cull from the same sources as the MEX plug-in."""

import os
from glob import glob

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup


class BuildWithStub(build_ext):
    """Also ships the type stub beside the compiled module."""

    def run(self):
        super().run()
        self.copy_file(os.path.join("python", "cull.pyi"), os.path.join(self.build_lib, "cull.pyi"))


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
