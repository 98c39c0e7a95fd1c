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


def patched_log_seed(seed, fields, sign=False):
    """A log target input whose log or journal has the big-endian 4-byte `fields`
    ({offset: value}) set; with `sign`, a log's header and frames are signed again so that its
    checksums still hold."""
    length = struct.unpack(">I", seed[:4])[0]
    side = bytearray(seed[5 + length:])
    for offset, value in fields.items():
        side[offset:offset + 4] = struct.pack(">I", value)
    if sign:
        sign_log(side)
    return seed[:5 + length] + bytes(side)


def sign_log(log, page_size=1024):
    """The log's checksums computed again over the words its magic names."""
    order = ">" if struct.unpack(">I", log[:4])[0] & 1 else "<"
    s = [0, 0]

    def add(offset, size):
        for i in range(offset, offset + size, 8):
            w0, w1 = struct.unpack(order + "II", log[i:i + 8])
            s[0] = (s[0] + w0 + s[1]) & 0xFFFFFFFF
            s[1] = (s[1] + w1 + s[0]) & 0xFFFFFFFF

    add(0, 24)
    log[24:32] = struct.pack(">II", *s)
    at = 32
    while at + 24 + page_size <= len(log):
        add(at, 8)
        add(at + 24, page_size)
        log[at + 16:at + 24] = struct.pack(">II", *s)
        at += 24 + page_size


# Seeds of the header target: what its fields are set to (see fuzz/HeaderFuzzer.cpp). The first
# byte chooses the journal (1) or the log (0), signing the log again (2) and the database's own
# fields (4); the second which fields are set, one bit each in order.
FFFF = 0xFFFFFFFF
HEADER_SEEDS = {
    # journal: record count, nonce, size before the transaction, sector size, page size
    "journal-size-before-ffffffff": (1, 0b00100, [0, 0, FFFF, 0, 0]),
    "journal-every-field-ffffffff": (1, 0b11111, [FFFF] * 5),
    "journal-count-ffffffff-sector-0": (1, 0b01001, [FFFF, 0, 0, 0, 0]),
    "journal-sector-80000000": (1, 0b01000, [0, 0, 0, 0x80000000, 0]),
    "journal-size-before-ffffffff-database-count-ffffffff":
        (5, 0b1000100, [0, 0, FFFF, 0, 0], [0, FFFF]),
    # log: page size, checkpoint, salt-1, salt-2, frame number, its page, its database size
    "log-page-size-ffffffff": (0, 0b000001, [FFFF, 0, 0, 0], 0, [0, 0]),
    "log-checkpoint-ffffffff-signed": (2, 0b000010, [0, FFFF, 0, 0], 0, [0, 0]),
    "log-salts-signed": (2, 0b001100, [0, 0, 0x01020304, 0xA0B0C0D0], 0, [0, 0]),
    "log-frame-page-ffffffff-signed": (2, 0b010000, [0] * 4, 3, [FFFF, 0]),
    "log-frame-page-7fffffff-commit-ffffffff-signed": (2, 0b110000, [0] * 4, 255,
                                                       [0x7FFFFFFF, FFFF]),
    "log-frame-page-0-signed": (2, 0b010000, [0] * 4, 1, [0, 0]),
    "log-database-page-size-0-count-ffffffff": (4, 0b11000000, [0] * 4, 0, [0, 0], [0, FFFF]),
    "log-database-page-size-1": (4, 0b01000000, [0] * 4, 0, [0, 0], [1, 0]),
}


def header_seed(chosen):
    what, mask = chosen[0], chosen[1]
    out = bytes([what, mask])
    if what & 1:
        out += b"".join(struct.pack(">I", v) for v in chosen[2])
        database = chosen[3] if len(chosen) > 3 else None
    else:
        out += b"".join(struct.pack(">I", v) for v in chosen[2])
        out += bytes([chosen[3]]) + b"".join(struct.pack(">I", v) for v in chosen[4])
        database = chosen[5] if len(chosen) > 5 else None
    if database is not None:
        out += struct.pack(">HI", database[0], database[1])
    return out


def main():
    for name in ("page", "file", "log", "header", "cipher"):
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
            # The same log or journal with header fields as large as they hold.
            if name == "journal":
                extremes = {"journal-size-before-ffffffff": ({16: FFFF}, False),
                            "journal-count-and-sector-ffffffff": ({8: FFFF, 20: FFFF}, False)}
            else:
                extremes = {"wal-page-size-ffffffff": ({8: FFFF}, False),
                            "wal-checkpoint-ffffffff-signed": ({12: FFFF}, True),
                            "wal-first-frame-page-ffffffff-signed": ({32: FFFF}, True)}
            for extreme, (fields, sign) in extremes.items():
                with open(os.path.join(HERE, "corpus", "log", extreme), "wb") as f:
                    f.write(patched_log_seed(seed, fields, sign))
        for name, chosen in HEADER_SEEDS.items():
            with open(os.path.join(HERE, "corpus", "header", name), "wb") as f:
                f.write(header_seed(chosen))


if __name__ == "__main__":
    main()
