"""dbsalvage.recover_frame: a pandas DataFrame per table holding exactly the rows recover gives,
and a clear message when pandas is not installed."""

import os
import subprocess
import sys
import textwrap

import pytest

import dbsalvage
from conftest import messages

pandas = pytest.importorskip("pandas")

PROVENANCE = [
    "file", "table", "rowid", "rowid_status", "region", "page", "offset", "parser", "header",
    "attribution", "status", "completeness", "older_version_of", "same_as_live", "certainty", "reasons", "image", "frame", "state", "transaction", "also",
    "candidates",
    "serial_types", "lost", "rebuilt", "partial", "readings",
]


def cell(value):
    return None if value is pandas.NA else value


@pytest.fixture
def clashing(tmp_path):
    """Messages, a table whose columns share names with the provenance, and one with no row
    deleted."""
    db = messages(tmp_path / "clash.db")
    db.exec("CREATE TABLE pages (id INTEGER PRIMARY KEY, page INTEGER, Offset TEXT, big INTEGER)")
    db.exec("INSERT INTO pages VALUES (?, ?, ?, ?)", [(i, i * 3, f"at {i}", 2**62 + i) for i in range(1, 200)])
    db.exec("CREATE TABLE untouched (id INTEGER PRIMARY KEY, note TEXT)")
    db.exec("INSERT INTO untouched VALUES (1, 'kept')")
    db.exec("DELETE FROM pages WHERE id % 3 = 0")
    db.exec("DELETE FROM messages WHERE id % 5 = 0")
    return db.close()


@pytest.mark.parametrize("mode", ["extended", "faithful"])
def test_frames_hold_the_rows_recover_gives(clashing, mode):
    rows = list(dbsalvage.recover(clashing, mode=mode))
    frames = dbsalvage.recover_frame(clashing, mode=mode)
    assert set(frames) == {row.table for row in rows} | {"untouched"}
    assert sum(len(frame) for frame in frames.values()) == len(rows)
    schema = {t.name: [f.name for f in t.fields] for t in dbsalvage.tables(clashing)}
    for name, frame in frames.items():
        mine = [row for row in rows if row.table == name]
        # A table the schema lists, or one the scan found (the deleted schema rows).
        fields = schema.get(name) or list(max((row.columns for row in mine), key=len))
        # The table's own columns keep their names; a provenance column gives way.
        clash = {"page", "offset"} if name == "pages" else set()
        provenance = [("_" if n in clash else "") + n for n in PROVENANCE]
        assert list(frame.columns) == provenance + fields
        for got, row in zip(frame.itertuples(index=False), mine):
            got = [cell(v) for v in got]
            expected = [getattr(row, n) for n in PROVENANCE]
            expected += list(row.values) + [None] * (len(fields) - len(row.values))
            assert got == expected


def test_column_types_keep_every_value_exact(clashing):
    """Integers stay integers (nullable Int64 where some are missing), never floats."""
    frame = dbsalvage.recover_frame(clashing, mode="faithful")["pages"]
    assert str(frame["_page"].dtype) == "int64"
    assert str(frame["rowid"].dtype) in ("int64", "Int64")
    assert str(frame["big"].dtype) in ("int64", "Int64")
    big = [cell(v) for v in frame["big"]]
    # 2**62 + i is no float's value: a conversion through float would change it.
    assert big and all(v is None or v - 2**62 in range(1, 200) for v in big)
    assert frame["Offset"].dtype == object


def test_a_table_with_nothing_recovered_has_an_empty_frame(clashing):
    frames = dbsalvage.recover_frame(clashing, tables=["untouched"])
    assert list(frames) == ["untouched"]
    assert len(frames["untouched"]) == 0
    assert list(frames["untouched"].columns) == PROVENANCE + ["id", "note"]


def test_without_pandas_the_message_says_what_is_missing(inbox):
    """pandas hidden from a fresh interpreter: recover_frame says so, recover still works."""
    script = textwrap.dedent(
        """
        import sys
        sys.modules["pandas"] = None  # import pandas now raises ImportError
        import dbsalvage
        try:
            dbsalvage.recover_frame(sys.argv[1])
        except ImportError as error:
            print("ImportError:", error)
        print(len(list(dbsalvage.recover(sys.argv[1]))))
        """
    )
    done = subprocess.run([sys.executable, "-c", script, os.fspath(inbox)],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    message, count = done.stdout.splitlines()
    assert message.startswith("ImportError: dbsalvage.recover_frame needs pandas")
    assert "python3-pandas" in message
    assert int(count) == len(list(dbsalvage.recover(inbox)))


def test_frames_take_the_certainty(tmp_path):
    db = messages(tmp_path / "control.db")
    db.exec(
        "INSERT INTO messages VALUES (?, ?, ?, ?, ?, ?)",
        [(5000 + i, "s", f"\x1b[{i}m", 5, 0.5, None) for i in range(40)],
    )
    db.exec("DELETE FROM messages WHERE id % 4 = 1")
    path = db.close()
    for certainty in ("certain", "probable", "possible"):
        rows = list(dbsalvage.recover(path, certainty=certainty))
        frames = dbsalvage.recover_frame(path, certainty=certainty)
        assert sum(len(frame) for frame in frames.values()) == len(rows), certainty
        shown = [c for frame in frames.values() for c in frame["certainty"]]
        assert sorted(shown) == sorted(row.certainty for row in rows)
