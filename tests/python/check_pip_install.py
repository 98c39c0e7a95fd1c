"""Installs the package as a user would, `pip install --no-build-isolation .` into a virtual
environment that sees the system's packages, from a copy of the sources, and runs the row and
frame tests against what was installed.

    check_pip_install.py WORK_DIR

Everything it writes stays in WORK_DIR (the copy, its build, the environment); pip is told to
use no index and no cache, so nothing is fetched and nothing is kept elsewhere.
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
    run(sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", venv)
    python = venv / "bin" / "python"
    run(python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-cache-dir",
        "--quiet", source)

    # The installed package, not one on PYTHONPATH or in the current directory.
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["PYTHONDONTWRITEBYTECODE"] = "1"
    where = subprocess.run([str(python), "-c", "import dbsalvage; print(dbsalvage.__file__)"],
                           cwd=work, env=environment, capture_output=True, text=True, check=True)
    installed = Path(where.stdout.strip())
    if venv not in installed.parents:
        print(f"dbsalvage was imported from {installed}, not from the environment")
        return 1
    tests = source / "tests" / "python"
    run(python, "-m", "pytest", "-q", "-p", "no:cacheprovider", f"--basetemp={work / 'tmp'}",
        tests / "test_rows.py", tests / "test_frames.py", cwd=work, env=environment)
    return 0


if __name__ == "__main__":
    sys.exit(main())
