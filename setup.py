"""The build step of the Python package (pyproject.toml has its metadata): CMake configures the
project with the tests off and builds the native module, which links the library statically;
setuptools puts it beside the package's Python files. No network is needed: pip runs this with
--no-build-isolation and the setuptools and wheel already installed."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def version() -> str:
    """The project's version, as CMakeLists.txt states it."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(dbsalvage VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DDBSALVAGE_BUILD_TESTS=OFF",
            "-DDBSALVAGE_PYTHON=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        if not (build / "CMakeCache.txt").exists() and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        command = ["cmake", "--build", str(build), "--target", "dbsalvage_python"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            command += ["--parallel", str(os.cpu_count() or 1)]
        subprocess.run(command, check=True)

        [built] = (build / "python" / "dbsalvage").glob("_dbsalvage*.so")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


# setuptools' own notes on the package go under build/, not among the sources.
EGG_BASE = ROOT / "build" / "python-egg-info"
EGG_BASE.mkdir(parents=True, exist_ok=True)

setup(
    version=version(),
    options={"egg_info": {"egg_base": os.path.relpath(EGG_BASE, ROOT)}},
    ext_modules=[Extension("dbsalvage._dbsalvage", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
