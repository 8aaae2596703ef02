"""Builds the package together with the library it loads.

`pip install --no-build-isolation ./python` runs this: the library is built
with the project's own CMake (the source tree above this folder, or the one
named by KEMTIFFN_SOURCE_DIR) and libkemtiffn.so.1 is put into the package,
so that the import needs nothing else on the path. KEMTIFFN_BUILD_JOBS sets
the build's parallel jobs (default: every core).
"""

import os
import re
import shutil
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.environ.get("KEMTIFFN_SOURCE_DIR") or os.path.dirname(HERE))
SONAME = "libkemtiffn.so.1"


def project_version():
    if not os.path.isfile(os.path.join(SOURCE, "include", "kemtiffn.h")):
        raise RuntimeError(f"{SOURCE} is not the libkemtiffn source tree: build from python/ "
                           "inside it (pip 21.3 and later build in place) or set "
                           "KEMTIFFN_SOURCE_DIR")
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as listing:
        found = re.search(r"project\(kemtiffn VERSION ([0-9.]+)", listing.read())
    if not found:
        raise RuntimeError(f"{SOURCE}/CMakeLists.txt names no kemtiffn version")
    return found.group(1)


def build_library(build_dir):
    """Configures and builds the shared library in build_dir; returns its file."""
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        command = ["cmake", "-S", SOURCE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                   "-DKEMTIFFN_TESTS=OFF"]
        if shutil.which("ninja"):
            command += ["-G", "Ninja"]
        subprocess.check_call(command)
    jobs = os.environ.get("KEMTIFFN_BUILD_JOBS") or str(os.cpu_count() or 2)
    subprocess.check_call(["cmake", "--build", build_dir, "--target", "kemtiffn", "-j", jobs])
    return os.path.realpath(os.path.join(build_dir, SONAME))


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        build_temp = self.get_finalized_command("build").build_temp
        library = build_library(os.path.abspath(os.path.join(build_temp, "libkemtiffn")))
        target = os.path.join(self.build_lib, "kemtiffn", SONAME)
        self.copy_file(library, target)


class BinaryDistribution(Distribution):
    """The package carries a shared library: its wheel is for this platform only."""

    def has_ext_modules(self):
        return True


setup(version=project_version(), cmdclass={"build_py": BuildWithLibrary},
      distclass=BinaryDistribution, zip_safe=False)
