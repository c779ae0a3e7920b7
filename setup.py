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


# Every engine and geometry source, so that new files are picked up.
sources = sorted(glob("geometry/*.cpp")) + sorted(glob("engine/*.cpp")) + [
    "gateway/driver.cpp", "python/cullmodule.cpp"]
headers = sorted(glob("geometry/*.h")) + sorted(glob("engine/*.h")) + ["gateway/driver.h"]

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
