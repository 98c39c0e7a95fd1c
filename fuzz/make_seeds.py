#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus: small databases made by the SQLite engine with
deleted rows (for the file target), their pages (for the page target), databases with the
write-ahead log or hot journal beside them (for the log target), and the same with the flags of
the cipher target (which encrypts the database itself)."""
import os
import shutil
import sqlite3
import struct
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMAS = {
    "t": "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT, c INTEGER)",
    "message": "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, "
               "text TEXT, handle_id INTEGER DEFAULT 0, date INTEGER)",
    "call": "CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, "
            "date INTEGER, duration INTEGER, flags INTEGER, name TEXT)",
}
TABLE_INDEX = {"t": 0, "message": 1, "call": 4}  # positions in the page target's name list


def build(path, page_size, rows, delete_where):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.executescript("PRAGMA page_size=%d; PRAGMA auto_vacuum=NONE; PRAGMA journal_mode=DELETE;"
                     "PRAGMA secure_delete=OFF;" % page_size)
    for schema in SCHEMAS.values():
        db.execute(schema)
    for i in range(1, rows + 1):
        db.execute("INSERT INTO t (b, c) VALUES (?, ?)", ("row %d " % i + "x" * (i % 17), i * 7))
        db.execute("INSERT INTO message (guid, text, handle_id, date) VALUES (?, ?, ?, ?)",
                   ("%08X-1A2B-4C3D-8E9F-%012X" % (i, i), "hello %d" % i, i % 5, 600000000 + i))
        db.execute("INSERT INTO call (address, date, duration, flags, name) VALUES (?, ?, ?, ?, ?)",
                   ("+1555%07d" % i, 1300000000 + i, i % 300, 4, "caller %d" % i))
    db.commit()
    for table in SCHEMAS:
        db.execute("DELETE FROM %s WHERE %s" % (table, delete_where))
    db.commit()
    db.close()
    with open(path, "rb") as f:
        return f.read()


def fill(db, first, last):
    for i in range(first, last + 1):
        db.execute("INSERT INTO t (b, c) VALUES (?, ?)", ("row %d " % i + "x" * (i % 17), i * 7))
        db.execute("INSERT INTO message (guid, text, handle_id, date) VALUES (?, ?, ?, ?)",
                   ("%08X-1A2B-4C3D-8E9F-%012X" % (i, i), "hello %d" % i, i % 5, 600000000 + i))


def log_seed(database, kind, log):
    """A log target input: the database's length, its bytes, the kind, the log's bytes."""
    with open(database, "rb") as f:
        data = f.read()
    with open(log, "rb") as f:
        side = f.read()
    return struct.pack(">I", len(data)) + data + bytes([kind]) + side


def wal_seed(work):
    """A database checkpointed, then rows deleted and written in frames of the log only."""
    path = os.path.join(work, "wal.db")
    db = sqlite3.connect(path, isolation_level=None)
    db.executescript("PRAGMA page_size=1024; PRAGMA auto_vacuum=NONE; PRAGMA secure_delete=OFF;"
                     "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;")
    for schema in SCHEMAS.values():
        db.execute(schema)
    fill(db, 1, 20)
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.execute("DELETE FROM t WHERE a % 3 = 0")
    fill(db, 21, 30)
    db.execute("DELETE FROM message WHERE ROWID % 4 = 1")
    # The files as they stand with the connection open: the log is not checkpointed on close.
    shutil.copy(path, path + ".copy")
    shutil.copy(path + "-wal", path + ".copy-wal")
    db.close()
    return log_seed(path + ".copy", 0, path + ".copy-wal")


def journal_seed(work):
    """A database and its hot journal, copied while a transaction that spilled was open."""
    path = os.path.join(work, "hot.db")
    db = sqlite3.connect(path, isolation_level=None)
    db.executescript("PRAGMA page_size=1024; PRAGMA auto_vacuum=NONE; PRAGMA secure_delete=OFF;"
                     "PRAGMA journal_mode=DELETE;")
    for schema in SCHEMAS.values():
        db.execute(schema)
    fill(db, 1, 30)
    db.execute("DELETE FROM t WHERE a % 3 = 0")
    db.executescript("PRAGMA cache_size=2; BEGIN; UPDATE t SET b = upper(b); "
                     "DELETE FROM message WHERE ROWID % 2 = 0;")
    shutil.copy(path, path + ".copy")
    shutil.copy(path + "-journal", path + ".copy-journal")
    db.execute("ROLLBACK")
    db.close()
    return log_seed(path + ".copy", 1, path + ".copy-journal")


def main():
    for name in ("page", "file", "log", "cipher"):
        os.makedirs(os.path.join(HERE, "corpus", name), exist_ok=True)
    cases = [(512, 12, "rowid % 3 = 0"), (512, 60, "rowid > 10"), (1024, 30, "rowid % 4 = 1")]
    with tempfile.TemporaryDirectory() as work:
        for n, (page_size, rows, where) in enumerate(cases):
            data = build(os.path.join(work, "seed.db"), page_size, rows, where)
            with open(os.path.join(HERE, "corpus", "file", "db%d" % n), "wb") as f:
                f.write(data)
            size_code = {512: 0, 1024: 1}[page_size]
            for page_no in range(1, len(data) // page_size + 1):
                page = data[(page_no - 1) * page_size:page_no * page_size]
                if page.count(0) == len(page):
                    continue
                for table, index in TABLE_INDEX.items():
                    seed = bytes([size_code, index]) + page
                    name = "db%d-page%d-%s" % (n, page_no, table)
                    with open(os.path.join(HERE, "corpus", "page", name), "wb") as f:
                        f.write(seed)
        for name, make in (("wal", wal_seed), ("journal", journal_seed)):
            seed = make(work)
            with open(os.path.join(HERE, "corpus", "log", name), "wb") as f:
                f.write(seed)
            # The cipher target's flags sit in the byte after the database, with the kind.
            length = struct.unpack(">I", seed[:4])[0]
            for flags in (0, 2, 4, 6, 8):
                kind = seed[4 + length] | flags
                cipher = seed[:4 + length] + bytes([kind]) + seed[5 + length:]
                with open(os.path.join(HERE, "corpus", "cipher", "%s-%d" % (name, flags)),
                          "wb") as f:
                    f.write(cipher)


if __name__ == "__main__":
    main()
