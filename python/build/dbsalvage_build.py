"""The build backend of the Python package (PEP 517), in the source tree so that pip needs
nothing but itself: `pip install --no-build-isolation .` in any virtual environment, one made
by `python3 -m venv` with nothing in it included, builds the native module with CMake and writes
the wheel here, with the standard library alone (no setuptools, no wheel package, nothing
fetched).

The module is built in release mode with the tests off, for the interpreter that runs this
(`-DPython3_EXECUTABLE`), in build/pip under the source tree; the wheel holds the package's
Python files from python/dbsalvage and the module, and names the interpreter's tag.
"""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PACKAGE = ROOT / "python" / "dbsalvage"
NAME = "dbsalvage"
SUMMARY = "Recovers deleted rows from SQLite 3 database files"
REQUIRES_PYTHON = ">=3.9"


def _version() -> str:
    """The project's version, as CMakeLists.txt states it."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(dbsalvage VERSION ([0-9.]+)", text).group(1)


def _tag() -> str:
    """The wheel's tag: this interpreter, its ABI, its platform."""
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{python}-{python}{sys.abiflags}-{platform}"


def _dist_info() -> str:
    return f"{NAME}-{_version()}.dist-info"


def _metadata() -> dict:
    """The files of the .dist-info directory but RECORD."""
    metadata = (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {_version()}\n"
        f"Summary: {SUMMARY}\n"
        f"Requires-Python: {REQUIRES_PYTHON}\n"
        "Provides-Extra: pandas\n"
        'Requires-Dist: pandas; extra == "pandas"\n'
    )
    wheel = f"Wheel-Version: 1.0\nGenerator: dbsalvage_build\nRoot-Is-Purelib: false\nTag: {_tag()}\n"
    return {"METADATA": metadata, "WHEEL": wheel, "top_level.txt": f"{NAME}\n"}


def _build_module() -> Path:
    """Builds the native module with CMake; answers its file."""
    build = ROOT / "build" / "pip"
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
    subprocess.run(configure, check=True, stdout=sys.stderr)
    command = ["cmake", "--build", str(build), "--target", "dbsalvage_python"]
    if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
        command += ["--parallel", str(os.cpu_count() or 1)]
    subprocess.run(command, check=True, stdout=sys.stderr)
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    [built] = (build / "python" / "dbsalvage").glob("_dbsalvage*" + (suffix or ".so"))
    return built


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


# PEP 517 hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    directory = Path(metadata_directory) / _dist_info()
    directory.mkdir(parents=True, exist_ok=True)
    for name, text in _metadata().items():
        (directory / name).write_text(text, encoding="utf-8")
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = {}
    for path in sorted(PACKAGE.iterdir()):
        if path.suffix in (".py", ".pyi") or path.name == "py.typed":
            files[f"{NAME}/{path.name}"] = path.read_bytes()
    module = _build_module()
    files[f"{NAME}/{module.name}"] = module.read_bytes()
    for name, text in _metadata().items():
        files[f"{_dist_info()}/{name}"] = text.encode("utf-8")
    record = [_record_line(name, data) for name, data in files.items()]
    record.append(f"{_dist_info()}/RECORD,,")
    files[f"{_dist_info()}/RECORD"] = ("\n".join(record) + "\n").encode("utf-8")

    wheel = f"{NAME}-{_version()}-{_tag()}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    return wheel
