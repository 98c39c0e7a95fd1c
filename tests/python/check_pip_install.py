"""Installs the package as the README tells a user to: in a new virtual environment made by
`python3 -m venv`, with nothing in it but what venv puts there (no setuptools or wheel of the
system's), `pip install --no-build-isolation .` from a copy of the sources; then runs the row and
frame tests against what was installed.

    check_pip_install.py WORK_DIR

Everything it writes stays in WORK_DIR (the copy, its build, the environment). pip is told, by
its environment only, to use no index and no cache, so nothing is fetched and nothing is kept
elsewhere, and the command it runs is the README's.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def run(*command, **kwargs):
    print("+", " ".join(map(str, command)), flush=True)
    subprocess.run([str(c) for c in command], check=True, **kwargs)


def main() -> int:
    work = Path(sys.argv[1]).resolve()
    shutil.rmtree(work, ignore_errors=True)
    source = work / "source"
    shutil.copytree(ROOT, source, ignore=lambda d, names: {"build", ".git"} if Path(d) == ROOT else set())

    venv = work / "venv"
    run(sys.executable, "-m", "venv", venv)
    quiet = {**os.environ, "PIP_NO_INDEX": "1", "PIP_NO_CACHE_DIR": "1",
             "PIP_DISABLE_PIP_VERSION_CHECK": "1"}
    run(venv / "bin" / "pip", "install", "--no-build-isolation", ".", cwd=source, env=quiet)

    # The installed package, not one on PYTHONPATH or in the current directory.
    python = venv / "bin" / "python"
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["PYTHONDONTWRITEBYTECODE"] = "1"
    where = subprocess.run([str(python), "-c", "import dbsalvage; print(dbsalvage.__file__)"],
                           cwd=work, env=environment, capture_output=True, text=True, check=True)
    installed = Path(where.stdout.strip())
    if venv not in installed.parents:
        print(f"dbsalvage was imported from {installed}, not from the environment")
        return 1
    # The environment holds no pytest or pandas: the system's interpreter (the one it was made
    # from) runs the tests with the environment's packages first on its path.
    site = subprocess.run([str(python), "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"],
                          capture_output=True, text=True, check=True).stdout.strip()
    environment["PYTHONPATH"] = site
    tests = source / "tests" / "python"
    run(sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", f"--basetemp={work / 'tmp'}",
        tests / "test_rows.py", tests / "test_frames.py", cwd=work, env=environment)
    return 0


if __name__ == "__main__":
    sys.exit(main())
