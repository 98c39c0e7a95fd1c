"""Shared pieces of the Python module's tests: databases made by the SQLite engine (Python's
sqlite3 module) with secure_delete off, the command run on the same files, and a row put into
the shape of the command's jsonl.

ctest runs these with the built package on PYTHONPATH and the command's path in
DBSALVAGE_COMMAND.
"""

import json
import math
import os
import random
import shutil
import sqlite3
import subprocess
from pathlib import Path

import pytest

import dbsalvage


def command_path() -> str:
    path = os.environ.get("DBSALVAGE_COMMAND")
    if not path:
        pytest.fail("DBSALVAGE_COMMAND names no dbsalvage command (ctest sets it)")
    return path


def run_command(*args: str) -> subprocess.CompletedProcess:
    """Runs the command; its standard output is the data."""
    return subprocess.run(
        [command_path(), *args], capture_output=True, text=True, encoding="utf-8",
        errors="surrogateescape", check=False,
    )


def command_jsonl(database, *options: str) -> list:
    """The row lines of the command's jsonl (the run's record around them left out)."""
    done = run_command("recover", os.fspath(database), "--format", "jsonl", "--quiet", *options)
    assert done.returncode == 0, done.stderr
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert lines[0]["kind"] == "run" and lines[-1]["kind"] == "end", lines
    return [line for line in lines if line["kind"] == "row"]


def command_json(*args: str) -> list:
    done = run_command(*args, "--json")
    assert done.returncode == 0, done.stderr
    return [json.loads(line) for line in done.stdout.splitlines()]


def _json_value(value, raw: bool):
    if raw:
        return None if value is None else value.hex()
    if isinstance(value, bytes):
        return {"blob": value.hex()}
    if isinstance(value, float) and not math.isfinite(value):
        return "NaN" if math.isnan(value) else ("Infinity" if value > 0 else "-Infinity")
    return value


def _image(place) -> dict:
    return {
        "image": place.image,
        "frame": place.frame,
        "state": place.state,
        "transaction": place.transaction,
    }


def as_jsonl(row: dbsalvage.Row, raw: bool = False) -> dict:
    """The row as the command's jsonl writes it (lists for tuples)."""
    values = [_json_value(v, raw) for v in row.values]
    line = {
        "kind": "row",
        "file": row.file,
        "table": row.table,
        "index_of": row.index_of,
        "row_found": row.row_found,
        "index_entries_found": row.index_entries_found,
        "rowid": row.rowid,
        "rowid_status": row.rowid_status,
        "region": row.region,
        "page": row.page,
        "offset": row.offset,
        "parser": row.parser,
        "header": row.header,
        "attribution": row.attribution,
        "status": row.status,
        "completeness": row.completeness,
        "older_version_of": row.older_version_of,
        "same_as_live": row.same_as_live,
        "certainty": row.certainty,
        "reasons": list(row.reasons),
        **_image(row),
        "also": [
            {"region": p.region, "page": p.page, "offset": p.offset, **_image(p)} for p in row.also
        ],
        "candidates": list(row.candidates),
        "columns": list(row.columns),
        "values": values,
        "row": dict(zip(row.names, values)),
        "times": {t.column: {"utc": t.utc, "epoch": t.epoch} for t in row.times},
        "serial_types": list(row.serial_types),
        "lost": list(row.lost),
        "rebuilt": list(row.rebuilt),
        "partial": list(row.partial),
        "readings": [[_json_value(v, raw) for v in reading] for reading in row.readings],
    }
    return line


def plain(value):
    """Dataclasses and tuples as the dicts and lists JSON reads back."""
    if hasattr(value, "__dataclass_fields__"):
        return {name: plain(getattr(value, name)) for name in value.__dataclass_fields__}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


class Database:
    """A database file made by the engine: 4096-byte pages unless said, no auto-vacuum, a
    rollback journal and secure_delete off, so deleted cells stay in the file."""

    def __init__(self, path: Path, page_size: int = 4096, encoding: str = None,
                 journal_mode: str = "DELETE"):
        self.path = path
        path.parent.mkdir(parents=True, exist_ok=True)
        self.connection = sqlite3.connect(path, isolation_level=None)
        if encoding:
            self.exec(f"PRAGMA encoding='{encoding}'")
        self.exec(f"PRAGMA page_size={page_size}")
        self.exec("PRAGMA auto_vacuum=NONE")
        self.exec(f"PRAGMA journal_mode={journal_mode}")
        self.exec("PRAGMA secure_delete=OFF")
        if journal_mode.upper() == "WAL":
            self.exec("PRAGMA wal_autocheckpoint=0")

    def exec(self, sql: str, rows=None) -> "Database":
        """One statement; with `rows`, once for each, in one transaction."""
        if rows is None:
            self.connection.execute(sql)
        elif self.connection.in_transaction:
            self.connection.executemany(sql, rows)
        else:
            self.connection.execute("BEGIN")
            self.connection.executemany(sql, rows)
            self.connection.execute("COMMIT")
        return self

    def copy_to(self, target: Path) -> Path:
        """The files as they stand now, with the log or journal beside them, the connection
        still open: a device seized mid-use."""
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.path, target)
        for suffix in ("-wal", "-journal"):
            side = Path(f"{self.path}{suffix}")
            if side.exists():
                shutil.copyfile(side, f"{target}{suffix}")
        return target

    def close(self) -> Path:
        self.connection.close()
        return self.path


MESSAGES = (
    "CREATE TABLE messages (id INTEGER PRIMARY KEY, sender TEXT, body TEXT, sent INTEGER, "
    "score REAL, attachment BLOB)"
)


def message_rows(first: int, last: int, seed: int = 7):
    generator = random.Random(seed)
    words = ["call", "me", "later", "tonight", "ok", "see", "you", "at", "the", "station", "ü", "日本"]
    for i in range(first, last + 1):
        body = " ".join(generator.choice(words) for _ in range(3 + generator.randrange(30)))
        attachment = generator.randbytes(generator.randrange(40)) if i % 3 == 0 else None
        score = None if i % 5 == 0 else i / 7
        yield (i, f"+44 20 7946 {i:04d}", body, 1700000000 + i * 60, score, attachment)


def messages(path: Path, page_size: int = 4096, journal_mode: str = "DELETE", **kwargs) -> Database:
    db = Database(path, page_size=page_size, journal_mode=journal_mode, **kwargs)
    db.exec(MESSAGES)
    db.exec("INSERT INTO messages VALUES (?, ?, ?, ?, ?, ?)", message_rows(1, 400))
    return db


@pytest.fixture
def inbox(tmp_path) -> Path:
    """Messages deleted singly (freeblocks) and in bulk (freelist pages)."""
    db = messages(tmp_path / "inbox.db")
    db.exec("DELETE FROM messages WHERE id % 9 = 4")
    db.exec("DELETE FROM messages WHERE id > 300")
    return db.close()


@pytest.fixture(scope="module")
def large(tmp_path_factory) -> Path:
    """A database whose extended recovery searches for seconds before its first row: a small
    table with rows deleted, and 32 MB of random bytes freed onto the freelist."""
    path = tmp_path_factory.mktemp("large") / "large.db"
    db = messages(path)
    db.exec("CREATE TABLE junk (b BLOB)")
    generator = random.Random(11)
    db.exec("INSERT INTO junk VALUES (?)", ((generator.randbytes(3000),) for _ in range(11000)))
    db.exec("DELETE FROM messages WHERE id % 4 = 0")
    db.exec("DELETE FROM junk")
    return db.close()


def threads_now() -> int:
    """Threads of this process, the scanning threads of the native module included."""
    return len(os.listdir("/proc/self/task"))
