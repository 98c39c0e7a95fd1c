"""dbsalvage.tables and dbsalvage.info against `dbsalvage tables --json` and `dbsalvage info
--json --frames` for the same files: the same names and values."""

import json
import os
from pathlib import Path

import pytest

import dbsalvage
from conftest import command_json, message_rows, messages, plain, run_command


def plain_database(directory: Path) -> Path:
    db = messages(directory / "plain.db", page_size=1024)
    db.exec("CREATE TABLE settings (name TEXT PRIMARY KEY, value) WITHOUT ROWID")
    db.exec("CREATE VIRTUAL TABLE search USING fts4(body)")
    db.exec("CREATE TABLE \"odd name\" (\"a b\" INTEGER, c)")
    db.exec("CREATE TABLE \"a(b\" (\"li\nne\" TEXT, n INTEGER)")
    db.exec("PRAGMA user_version=42")
    db.exec("DELETE FROM messages WHERE id > 250")
    return db.close()


def with_log(directory: Path) -> Path:
    """A log with committed frames, a table created since the last checkpoint, and an open
    transaction's frames."""
    db = messages(directory / "work" / "wal.db", journal_mode="WAL")
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)")
    db.exec("DELETE FROM messages WHERE id % 3 = 0")
    db.exec("CREATE TABLE later (id INTEGER PRIMARY KEY, note TEXT)")
    db.exec("INSERT INTO later VALUES (1, 'after the checkpoint')")
    db.exec("PRAGMA cache_size=10")
    db.exec("BEGIN")
    db.exec("INSERT INTO messages VALUES (?, ?, ?, ?, ?, ?)", message_rows(401, 900))
    evidence = db.copy_to(directory / "wal.db")
    db.exec("ROLLBACK")
    db.close()
    return evidence


def with_journal(directory: Path) -> Path:
    db = messages(directory / "work" / "hot.db")
    db.exec("PRAGMA cache_size=10")
    db.exec("BEGIN")
    db.exec("DELETE FROM messages WHERE id % 2 = 0")
    db.exec("UPDATE messages SET body = 'x' WHERE id % 5 = 1")
    evidence = db.copy_to(directory / "hot.db")
    db.exec("ROLLBACK")
    db.close()
    return evidence


SITUATIONS = {"plain": plain_database, "log": with_log, "journal": with_journal}
SIDES = {
    "beside": ({}, []),
    "none": ({"wal": False}, ["--wal", "", "--journal", ""]),
}


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    return {name: build(tmp_path_factory.mktemp(name)) for name, build in SITUATIONS.items()}


@pytest.mark.parametrize("side", SIDES)
@pytest.mark.parametrize("situation", SITUATIONS)
def test_tables_equal_the_command(files, situation, side):
    arguments, flags = SIDES[side]
    path = files[situation]
    assert plain(dbsalvage.tables(path, **arguments)) == command_json("tables", os.fspath(path), *flags)


@pytest.mark.parametrize("side", SIDES)
@pytest.mark.parametrize("situation", SITUATIONS)
def test_info_equals_the_command(files, situation, side):
    arguments, flags = SIDES[side]
    path = files[situation]
    [expected] = command_json("info", os.fspath(path), "--frames", *flags)
    # The command names "encryption" only for an encrypted file; Info always has it.
    assert plain(dbsalvage.info(path, **arguments)) == {**expected, "encryption": None}


def test_the_situations_hold_what_they_are_named_after(files):
    tables = {t.name: t for t in dbsalvage.tables(files["plain"])}
    assert tables["settings"].kind == "without rowid" and tables["search"].kind == "virtual"
    assert tables["messages"].fields[0] == dbsalvage.Field("id", "INT")
    # Named as the engine names them, whatever the CREATE TABLE text holds.
    assert [c.name for c in tables["a(b"].columns] == ["li\nne", "n"]
    assert [f.name for f in tables["a(b"].fields] == ["li\nne", "n"]
    logged = dbsalvage.info(files["log"])
    assert logged.wal_read.committed > 0 and logged.wal_read.uncommitted > 0
    assert [t.name for t in dbsalvage.tables(files["log"]) if t.live_view_only] == ["later"]
    assert dbsalvage.info(files["log"], wal=False).wal_read is None
    journaled = dbsalvage.info(files["journal"])
    assert journaled.journal_read.records > 0 and journaled.journal_read.hot
    assert {r.state for r in journaled.journal_read.record_list} == {"journaled"}


def test_a_log_named_elsewhere_is_read(files, tmp_path):
    """wal=PATH reads that file as the log, as --wal PATH does."""
    source = files["log"]
    database = tmp_path / "copy.db"
    database.write_bytes(source.read_bytes())
    log = tmp_path / "extracted-log"
    log.write_bytes(Path(f"{source}-wal").read_bytes())
    facts = dbsalvage.info(database, wal=log)
    assert facts.wal_read.path == os.fspath(log)
    assert facts.wal_read.frames == dbsalvage.info(source).wal_read.frames
    assert [t.name for t in dbsalvage.tables(database, wal=log)] == [t.name for t in dbsalvage.tables(source)]


def test_what_could_not_be_read_is_given_as_warnings_without_raising(tmp_path):
    """A schema row the engine cannot read: info and tables give the warnings the command says
    (`PATH: warning`) and lists (`info --json`), the tables past the row are listed, and
    recover raises nothing new."""
    db = messages(tmp_path / "damaged.db")
    db.exec("CREATE TABLE notes (title TEXT)")
    db.exec("CREATE TABLE calls (number TEXT, seconds INTEGER)")
    db.exec("DELETE FROM messages WHERE id % 9 = 4")
    db.exec("PRAGMA writable_schema=ON")
    db.exec("UPDATE sqlite_master SET sql = 'CREATE TABLE notes (((' WHERE name = 'notes'")
    path = db.close()

    facts = dbsalvage.info(path)
    assert facts.warnings[0].startswith(
        "the engine cannot read the schema whole (malformed database schema (notes)"
    )
    listed = dbsalvage.tables(path)
    assert [t.name for t in listed] == ["messages", "notes", "calls"]
    assert listed.warnings == facts.warnings

    done = run_command("info", os.fspath(path), "--json", "--frames")
    assert done.returncode == 1
    assert done.stderr.splitlines() == [f"dbsalvage: {path}: {w}" for w in facts.warnings]
    assert plain(facts) == {**json.loads(done.stdout), "encryption": None}

    rows = list(dbsalvage.recover(path))
    assert rows and {row.table for row in rows} == {"messages"}
