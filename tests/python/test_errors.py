"""Failures as Python exceptions that name the path and the reason, as the command's error lines
do; and the evidence left as it was, whatever is asked of it."""

import errno
import hashlib
import os
from pathlib import Path

import pytest

import dbsalvage
from conftest import messages, run_command

ENTRY_POINTS = {
    "recover": lambda path, **kw: dbsalvage.recover(path, **kw),
    "recover_frame": lambda path, **kw: dbsalvage.recover_frame(path, **kw),
    "tables": lambda path, **kw: dbsalvage.tables(path),
    "info": lambda path, **kw: dbsalvage.info(path),
}


def missing(directory: Path) -> Path:
    return directory / "no-such.db"


def a_directory(directory: Path) -> Path:
    (directory / "folder.db").mkdir()
    return directory / "folder.db"


def empty(directory: Path) -> Path:
    (directory / "empty.db").write_bytes(b"")
    return directory / "empty.db"


def text(directory: Path) -> Path:
    (directory / "notes.txt").write_text("SQLite format 2\0 is not what this is\n" * 100)
    return directory / "notes.txt"


# The file, the exception and the errno of an OSError.
CASES = {
    "missing": (missing, FileNotFoundError, errno.ENOENT),
    "directory": (a_directory, IsADirectoryError, errno.EISDIR),
    "empty": (empty, dbsalvage.NotADatabaseError, None),
    "not a database": (text, dbsalvage.NotADatabaseError, None),
}


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@pytest.mark.parametrize("case", CASES)
def test_a_file_that_cannot_be_read_raises_with_path_and_reason(tmp_path, case, entry):
    make, exception, number = CASES[case]
    path = make(tmp_path)
    with pytest.raises(exception) as raised:
        ENTRY_POINTS[entry](path)
    error = raised.value
    # The command says the same on its error line.
    done = run_command("info", os.fspath(path))
    assert done.returncode == 1
    if number is not None:
        assert (error.errno, error.filename) == (number, os.fspath(path))
        assert f"dbsalvage: {error.filename}: {error.strerror}" == done.stderr.strip()
    else:
        assert error.path == os.fspath(path) and error.reason
        assert f"dbsalvage: {error}" == done.stderr.strip()
        assert isinstance(error, dbsalvage.Error)


@pytest.mark.parametrize("entry", ["recover", "recover_frame"])
def test_a_table_not_in_the_schema(inbox, entry):
    with pytest.raises(dbsalvage.TableNotFoundError) as raised:
        ENTRY_POINTS[entry](inbox, tables=["messages", "nope"])
    assert raised.value.path == os.fspath(inbox)
    assert raised.value.reason == "no table named nope in the schema"
    assert isinstance(raised.value, LookupError)


@pytest.mark.parametrize(
    "arguments, exception, words",
    [
        ({"mode": "careful"}, ValueError, "mode must be one of"),
        ({"threads": 0}, ValueError, "threads must be from 1 to 64"),
        ({"threads": 65}, ValueError, "threads must be from 1 to 64"),
        ({"tables": [3]}, TypeError, "a table name is a str"),
    ],
)
def test_arguments_the_scan_refuses(inbox, arguments, exception, words):
    with pytest.raises(exception, match=words):
        dbsalvage.recover(inbox, **arguments)


def snapshot(directory: Path) -> dict:
    """Every file under `directory` with its size, modification time and content."""
    files = {}
    for path in sorted(directory.rglob("*")):
        status = path.stat()
        digest = hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None
        files[os.fspath(path)] = (status.st_size, status.st_mtime_ns, status.st_mode, digest)
    return files


def test_the_evidence_is_only_read(tmp_path):
    """A database with a log and a hot journal beside it: every entry point, every mode, and
    nothing in its directory changes, nothing is added."""
    work = messages(tmp_path / "work" / "seized.db", journal_mode="WAL")
    work.exec("PRAGMA wal_checkpoint(TRUNCATE)")
    work.exec("DELETE FROM messages WHERE id % 3 = 0")
    evidence = work.copy_to(tmp_path / "evidence" / "seized.db")
    work.close()
    journal = Path(f"{evidence}-journal")
    journal.write_bytes(b"")  # a journal beside it too, as a seized device may hold one
    before = snapshot(evidence.parent)
    assert list(dbsalvage.recover(evidence))
    for mode in ("faithful", "restricted"):
        list(dbsalvage.recover(evidence, mode=mode, wal=False))
    dbsalvage.recover_frame(evidence)
    dbsalvage.tables(evidence)
    dbsalvage.info(evidence)
    next(iter(dbsalvage.recover(evidence)))  # and a scan left early
    assert snapshot(evidence.parent) == before
