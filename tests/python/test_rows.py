"""The rows of dbsalvage.recover against the command's jsonl for the same database and options:
the same rows, in the same order, with the same provenance, values and certainty."""

import os
import sqlite3
import subprocess
import sys
from pathlib import Path

import pytest

import dbsalvage
from conftest import Database, as_jsonl, command_jsonl, message_rows, messages


def freeblocks_and_freelist(directory: Path) -> Path:
    db = messages(directory / "inbox.db")
    db.exec("DELETE FROM messages WHERE id % 7 = 3")
    db.exec("DELETE FROM messages WHERE id BETWEEN 200 AND 380")
    return db.close()


def small_pages_and_overflow(directory: Path) -> Path:
    db = messages(directory / "overflow.db", page_size=1024)
    db.exec(
        "INSERT INTO messages VALUES (?, ?, ?, ?, ?, ?)",
        [(1000 + i, "+1", "long " * (300 * i), 0, 0.5, b"\x00\xff" * (700 * i)) for i in range(1, 5)],
    )
    db.exec("DELETE FROM messages WHERE id > 1000 OR id % 5 = 1")
    return db.close()


def text_that_does_not_decode(directory: Path) -> Path:
    """UTF-8 database with texts whose bytes are not UTF-8 (a stray byte, a cut sequence, an
    overlong form, a surrogate), written with CAST so the engine stores them as they are, and
    deleted: the live texts are well-formed, so the deleted ones' are unusual for their column."""
    db = messages(directory / "bytes.db")
    for i, bad in enumerate(["FF", "E282", "C0AF", "F0908D", "EDA080", "E6978DFE"] * 4):
        db.exec(
            f"INSERT INTO messages VALUES ({2000 + i}, 'sender {i}', "
            f"CAST(X'6162636465{bad}666768' AS TEXT), 1, 2.5, NULL)"
        )
    db.exec("DELETE FROM messages WHERE id >= 2000 OR id % 11 = 0")
    return db.close()


def utf16(directory: Path, encoding: str) -> Path:
    """UTF-16 texts, among them characters outside the basic plane and lone surrogates, which are
    deleted."""
    db = messages(directory / f"{encoding}.db", encoding=encoding)
    order = "little" if encoding.endswith("le") else "big"
    text = lambda s: s.encode("utf-16-le" if order == "little" else "utf-16-be").hex()
    for i, unit in enumerate([0xD800, 0xDC00, 0xD83D] * 4):
        bad = text("abc") + unit.to_bytes(2, order).hex() + text("defgh")
        db.exec(f"INSERT INTO messages VALUES ({3000 + i}, 'x{i}', CAST(X'{bad}' AS TEXT), 1, 1, NULL)")
    db.exec("INSERT INTO messages VALUES (3100, '😀', 'Grüße 😀 日本', 1700030000, 3, NULL)")
    db.exec("DELETE FROM messages WHERE id >= 3000 OR id % 6 = 2")
    return db.close()


def dropped_table(directory: Path) -> Path:
    """A table dropped with its rows: its schema row and its pages are all that is left."""
    db = messages(directory / "dropped.db")
    db.exec("CREATE TABLE contacts (id INTEGER PRIMARY KEY, name TEXT, phone TEXT, added INTEGER)")
    db.exec(
        "INSERT INTO contacts VALUES (?, ?, ?, ?)",
        [(i, f"contact {i} " + "x" * (i % 50), f"+1555{4000000 + i * 13}", 1600000000 + i) for i in range(1, 400)],
    )
    db.exec("DROP TABLE contacts")
    db.exec("DELETE FROM messages WHERE id % 13 = 0")
    return db.close()


def wal(directory: Path) -> Path:
    """Rows deleted and updated after the last checkpoint: the log holds them."""
    db = messages(directory / "work" / "wal.db", journal_mode="WAL")
    db.exec("DELETE FROM messages WHERE id % 10 = 7")
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)")
    db.exec("DELETE FROM messages WHERE id % 10 = 1")
    db.exec("UPDATE messages SET body = 'changed' WHERE id % 10 = 2")
    db.exec("DELETE FROM messages WHERE id > 350")
    return db.copy_to(directory / "wal.db")


def hot_journal(directory: Path) -> Path:
    """A transaction still open: the journal holds the pages as they stood before it."""
    db = messages(directory / "work" / "hot.db")
    db.exec("DELETE FROM messages WHERE id % 8 = 5")
    db.exec("PRAGMA cache_size=10")
    db.exec("BEGIN")
    db.exec("INSERT INTO messages VALUES (?, ?, ?, ?, ?, ?)", message_rows(401, 700, seed=3))
    db.exec("DELETE FROM messages WHERE id < 100")
    evidence = db.copy_to(directory / "hot.db")
    db.exec("ROLLBACK")
    db.close()
    return evidence


def control_characters(directory: Path) -> Path:
    """Texts holding ESC, NUL and other C0 bytes among plain ones, deleted singly (freeblocks,
    the headers of long cells intact, of short ones rebuilt) and in bulk (freed pages). The live
    texts hold none, so the deleted ones' are unusual for their column."""
    db = messages(directory / "control.db")
    controls = ["\x1b[1m", "\x00", "\x07", "\x08", "\x0b", "\x1f"]
    gone = lambda i: (5000 + i) % 3 == 1 or i >= 200  # as the DELETE below takes them
    text = lambda i: f"{controls[i % 6]} #{i} " if gone(i) else f"plain #{i} "
    db.exec(
        "INSERT INTO messages VALUES (?, ?, ?, ?, ?, ?)",
        [(5000 + i, f"s{i}", text(i) + "." * (i % 3 * 80), 5, 0.5, None) for i in range(300)],
    )
    db.exec("DELETE FROM messages WHERE id % 3 = 1 OR id >= 5200")
    return db.close()


SITUATIONS = {
    "freeblocks and freelist": freeblocks_and_freelist,
    "small pages and overflow": small_pages_and_overflow,
    "text that does not decode": text_that_does_not_decode,
    "utf-16le": lambda d: utf16(d, "UTF-16le"),
    "utf-16be": lambda d: utf16(d, "UTF-16be"),
    "dropped table": dropped_table,
    "write-ahead log": wal,
    "hot journal": hot_journal,
    "control characters": control_characters,
}

# The module's arguments and the command's options that ask for the same scan.
OPTIONS = {
    "extended": ({}, []),
    "faithful": ({"mode": "faithful"}, ["--faithful"]),
    "restricted": ({"mode": "restricted"}, ["--faithful", "--restricted"]),
    "live copies": ({"live_copies": True}, ["--include-live-copies"]),
    "no freelist": ({"freelist": False}, ["--no-freelist"]),
    "no freelist, faithful": ({"freelist": False, "mode": "faithful"}, ["--no-freelist", "--faithful"]),
    "raw": ({"raw": True}, ["--raw"]),
    "no log or journal": ({"wal": False}, ["--wal", "", "--journal", ""]),
    "threads": ({"threads": 4}, ["--jobs", "4"]),
    "named table": ({"tables": ["messages"]}, ["--table", "messages"]),
    "every certainty": ({"certainty": "possible"}, ["--certainty", "possible"]),
    "certain rows": ({"certainty": "certain"}, ["--certainty", "certain"]),
    "every certainty, faithful": ({"certainty": "possible", "mode": "faithful"}, ["--faithful"]),
}


@pytest.fixture(scope="module")
def situations(tmp_path_factory):
    made = {}
    for name, build in SITUATIONS.items():
        made[name] = build(tmp_path_factory.mktemp(name.replace(" ", "-")))
    return made


@pytest.mark.parametrize("option", OPTIONS)
@pytest.mark.parametrize("situation", SITUATIONS)
def test_rows_equal_the_command_jsonl(situations, situation, option):
    path = situations[situation]
    arguments, flags = OPTIONS[option]
    rows = [as_jsonl(row, raw=arguments.get("raw", False)) for row in dbsalvage.recover(path, **arguments)]
    expected = command_jsonl(path, *flags)
    assert expected, "the situation gives the command no rows to compare with"
    assert rows == expected


def test_situations_show_what_they_are_for(situations):
    """The comparisons above are worth something only if the situations hold what they are
    named after."""
    def rows(situation, **arguments):
        return list(dbsalvage.recover(situations[situation], **arguments))

    assert {r.region for r in rows("freeblocks and freelist")} >= {"freeblock", "freelist"}
    assert any(len(v) > 1024 for r in rows("small pages and overflow") for v in r.values
               if isinstance(v, (str, bytes)))
    # Both scans show ill-formed text as the command does, each undecodable sequence as U+FFFD;
    # the extended recovery rates the rows that hold it, some below the default certainty.
    for situation in ("text that does not decode", "utf-16le", "utf-16be"):
        for mode in ("faithful", "extended"):
            texts = [v for r in rows(situation, mode=mode, certainty="possible") for v in r.values
                     if isinstance(v, str)]
            assert any("\ufffd" in v for v in texts), (situation, mode)
        rated = rows(situation, certainty="possible")
        assert any("malformed-text" in r.reasons for r in rated), situation
        assert any(r.certainty == "possible" for r in rated), situation
    assert any("😀" in v for r in rows("utf-16be") for v in r.values if isinstance(v, str))
    assert any(r.status == "dropped" for r in rows("dropped table"))
    assert {r.image for r in rows("write-ahead log")} >= {"wal"}
    assert any(p.image == "journal" for r in rows("hot journal") for p in (r, *r.also))
    # The modes ask for different scans.
    faithful = rows("freeblocks and freelist", mode="faithful")
    extended = rows("freeblocks and freelist")
    assert {r.status for r in faithful} == {"unchecked"}
    assert {r.status for r in extended} <= {"deleted", "older-version", "dropped"}
    assert [as_jsonl(r) for r in faithful] != [as_jsonl(r) for r in extended]


def test_the_other_readings_of_a_row_equal_the_command_jsonl(tmp_path):
    """Recent searches, a table of one text column, many deleted: a freed cell of a two-byte rowid
    also reads with its text one byte longer, and that other reading goes with the row."""
    db = Database(tmp_path / "recent.db")
    db.exec("CREATE TABLE recent (term TEXT)")
    db.exec("INSERT INTO recent VALUES (?)", [(f"search {i}",) for i in range(1, 301)])
    db.exec("DELETE FROM recent WHERE rowid > 150 AND rowid % 5 = 0")
    path = db.close()
    rows = list(dbsalvage.recover(path))
    assert [as_jsonl(row) for row in rows] == command_jsonl(path)
    row = next(r for r in rows if r.values == ("search 300",))
    assert row.readings == (("!search 300",),)


def test_a_script_recovers_rows_in_three_lines(inbox, tmp_path):
    script = tmp_path / "three_lines.py"
    script.write_text(
        "import dbsalvage, sys\n"
        "for row in dbsalvage.recover(sys.argv[1]):\n"
        "    print(row.table, row.rowid, row.values)\n"
    )
    done = subprocess.run([sys.executable, os.fspath(script), os.fspath(inbox)],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        f"{row.table} {row.rowid} {row.values}" for row in dbsalvage.recover(inbox)
    ]
    assert len(done.stdout.splitlines()) == len(command_jsonl(inbox)) > 0


@pytest.mark.parametrize("tables", ["messages", ["MESSAGES"], ("messages",), iter(["messages"])])
def test_tables_are_named_as_the_command_names_them(inbox, tables):
    rows = [as_jsonl(row) for row in dbsalvage.recover(inbox, tables=tables)]
    assert rows == command_jsonl(inbox, "--table", "messages")


def test_paths_may_be_path_objects_or_bytes(inbox):
    expected = command_jsonl(inbox)
    for path in (inbox, os.fspath(inbox), os.fsencode(inbox)):
        rows = [as_jsonl(row) for row in dbsalvage.recover(path)]
        assert rows == [{**line, "file": os.fsdecode(path)} for line in expected]


def test_rows_are_values_that_cannot_change(inbox):
    row = next(iter(dbsalvage.recover(inbox)))
    with pytest.raises(AttributeError):
        row.rowid = 1
    assert isinstance(row.values, tuple) and isinstance(row.also, tuple)
    assert row == row and hash(row) == hash(row)


def test_certainty_decides_which_rows_are_yielded(situations):
    path = situations["control characters"]
    every = list(dbsalvage.recover(path, certainty="possible"))
    assert {r.certainty for r in every} == {"certain", "probable", "possible"}
    for level, shown in (("probable", ("certain", "probable")), ("certain", ("certain",))):
        assert list(dbsalvage.recover(path, certainty=level)) == [
            r for r in every if r.certainty in shown
        ]
    assert list(dbsalvage.recover(path)) == list(dbsalvage.recover(path, certainty="probable"))
    for row in every:
        texts = [v for v in row.values if isinstance(v, str)]
        controls = any(ord(c) < 32 and c not in "\t\r\n" for t in texts for c in t)
        assert ("control-characters" in row.reasons) == controls, row
        assert (row.reasons == ()) == (row.certainty == "certain"), row
        assert isinstance(row.reasons, tuple)
    # The faithful scan's rows are rated too, and all of them are yielded.
    faithful = list(dbsalvage.recover(path, mode="faithful", certainty="certain"))
    assert faithful == list(dbsalvage.recover(path, mode="faithful"))
    assert all(r.certainty in ("probable", "possible") and "unverified" in r.reasons
               for r in faithful)
    with pytest.raises(ValueError, match="certainty"):
        dbsalvage.recover(path, certainty="sure")


def test_rows_name_the_live_row_they_are_an_older_version_of_or_the_same_as(tmp_path):
    """A table emptied and filled again with the same content: its old rows name the live rows
    that hold their values; a keyed row written again under its key names the row that holds
    the key now."""
    db = Database(tmp_path / "refreshed.db")
    db.exec("CREATE TABLE contacts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, phone TEXT)")
    content = [(f"contact {i} " + "of the address book " * (i % 4), f"+1 555 {i:04d}")
               for i in range(1, 151)]
    db.exec("INSERT INTO contacts (name, phone) VALUES (?, ?)", content)
    db.exec("DELETE FROM contacts")
    db.exec("INSERT INTO contacts (name, phone) VALUES (?, ?)", content)
    db.exec("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT UNIQUE, text TEXT)")
    db.exec("INSERT INTO message VALUES (?, ?, ?)",
            [(i, f"guid-{i:04d}-{i * 7919:08x}", f"message {i}") for i in range(1, 31)])
    db.exec("INSERT OR REPLACE INTO message (guid, text) SELECT guid, text || ' (edited)' "
            "FROM message WHERE ROWID % 5 = 0")
    path = db.close()
    live = {row[0]: row[1:] for row in
            sqlite3.connect(path).execute("SELECT id, name, phone FROM contacts")}
    keys = {row[1]: row[0] for row in
            sqlite3.connect(path).execute("SELECT ROWID, guid FROM message")}
    rows = list(dbsalvage.recover(path))
    refreshed = [r for r in rows if r.table == "contacts"]
    assert refreshed
    for row in refreshed:
        assert row.same_as_live in live and row.same_as_live != row.rowid, row
        assert live[row.same_as_live] == tuple(row.values[1:]), row
        assert row.older_version_of is None
    older = [r for r in rows if r.table == "message" and r.status == "older-version"]
    assert older
    for row in older:
        assert row.older_version_of == keys[row.values[1]], row
        assert row.same_as_live is None
    assert all(r.older_version_of is None for r in rows if r.status != "older-version")
