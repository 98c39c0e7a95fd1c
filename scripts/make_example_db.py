#!/usr/bin/env python3
"""Makes a small example database laid out like a phone's stores, then deletes some of its rows.

    make_example_db.py OUTPUT_DB [--deleted-json PATH] [--force]

The database is written by the real SQLite engine (Python's sqlite3 module) with 4096-byte
pages, no auto-vacuum, a rollback journal and secure_delete OFF, so the deleted records stay in
the file where dbsalvage reads them: rows deleted one at a time leave their cells in freeblocks
of their b-tree leaf page, and the rows deleted in bulk empty whole leaf pages, which go onto the
freelist with their old bytes. Everything is fixed (seeded random numbers, fixed texts, no clock),
so two runs with the same SQLite give the same file.

The deleted rows, read with SELECT just before each DELETE, are written as JSON to
--deleted-json: a list of {"table", "rowid", "values": {column: value}}, blobs as hex strings.
"""

import argparse
import json
import os
import random
import sqlite3
import sys

# The message store. The tool's message-table profile is chosen by this table name and expects
# this column layout, so it is kept exactly as a phone writes it.
MESSAGE_SCHEMA = (
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, "
    "text TEXT, replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, "
    "subject TEXT, country TEXT, attributedBody BLOB, version INTEGER DEFAULT 0, "
    "type INTEGER DEFAULT 0, service TEXT, account TEXT, error INTEGER DEFAULT 0, date INTEGER, "
    "date_read INTEGER, is_from_me INTEGER DEFAULT 0)"
)

# The call history. Its profile looks for the record header bytes of `date` (a 4-byte integer,
# serial type 4) and `flags` (a 1-byte integer, serial type 1) two bytes apart, which the values
# below always give.
CALL_SCHEMA = (
    "CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, "
    "duration INTEGER, flags INTEGER, id INTEGER, name TEXT, country_code TEXT, "
    "network_code TEXT, read INTEGER, assisted INTEGER, face_time_data BLOB, "
    "originalAddress TEXT)"
)

# A table no profile knows, which the tool searches with its generic record decoder.
CONTACTS_SCHEMA = "CREATE TABLE contacts (id INTEGER PRIMARY KEY, name TEXT, phone TEXT, note TEXT)"

MESSAGE_COUNT = 300
CALL_COUNT = 150
CONTACT_COUNT = 80

PHRASES = [
    "ok",
    "On my way",
    "Running ten minutes late, sorry",
    "Can you pick up milk and bread on the way home?",
    "Call me when you land",
    "Happy birthday! Hope the day is a good one",
    "Meeting moved to Thursday at 3",
    "Did you see the game last night?",
    "Thanks, that works for me",
    "The parcel is at the front desk",
    "Where did we park?",
    "Dinner at Rosa's at eight, table booked under my name",
    "Send me the photos from Saturday please",
    "Lol",
    "The train is stuck outside the station again, no idea how long this will take",
    "Remember the dentist tomorrow morning",
    "Can't talk now, in a meeting",
    "Your code is 482913",
]

FIRST_NAMES = ["Ada", "Ben", "Cleo", "Dan", "Eve", "Finn", "Gus", "Hana", "Ivo", "Jo", "Kai",
               "Lena", "Milo", "Nora", "Otto", "Pia"]
LAST_NAMES = ["Archer", "Brook", "Castle", "Dale", "Ellis", "Frost", "Grant", "Hale", "Irwin",
              "Joyce"]
NOTES = [None, "work", "neighbour", "gym", "school run", "plumber, good and cheap",
         "met at the conference in spring", ""]

# The start of a keyed archive of an attributed string as the message store keeps it: a
# "streamtyped" header, the class chain, then a length byte and the string's UTF-8 bytes.
ARCHIVE_HEAD = (b"\x04\x0bstreamtyped\x81\xe8\x03\x84\x01\x40\x84\x84\x84\x12NSAttributedString"
                b"\x00\x84\x84\x08NSObject\x00\x85\x92\x84\x84\x84\x08NSString\x01\x94\x84\x01\x2b")
ARCHIVE_TAIL = b"\x86\x84\x02iI\x01\x86"


def message_text(i, rng):
    """A chat sentence of 10 to 120 characters: one or more fixed phrases and the row number."""
    parts = [rng.choice(PHRASES)]
    while rng.random() < 0.35:
        parts.append(rng.choice(PHRASES))
    text = parts[0]
    for part in parts[1:]:
        text += (" " if text[-1] in ".?!" else ". ") + part
    text += f" #{i}"
    if len(text) < 10:
        text = f"message number {i}: {text}"
    return text[:120]


def attributed_body(text):
    """About 80 to 150 bytes: the archive head, at most 70 bytes of the text, the tail."""
    encoded = text.encode("utf-8")[:70]
    return ARCHIVE_HEAD + bytes([len(encoded)]) + encoded + ARCHIVE_TAIL


def fill_messages(db, rng):
    for i in range(1, MESSAGE_COUNT + 1):
        text = message_text(i, rng)
        service = "SMS" if i % 4 == 1 else "iMessage"
        db.execute(
            "INSERT INTO message (guid, text, replace, service_center, handle_id, subject, country,"
            " attributedBody, version, type, service, account, error, date, date_read, is_from_me)"
            " VALUES (?, ?, 0, ?, ?, NULL, ?, ?, 10, 0, ?, 'p:+15550100', 0, ?, ?, ?)",
            (
                f"{i:08X}-1A2B-4C3D-8E9F-{i * 7919:012X}",
                text,
                "+15550199" if service == "SMS" else None,
                2 + i % 7,
                "us" if service == "SMS" else None,
                attributed_body(text),
                service,
                600000000000000000 + i * 1000003,
                600000000000000000 + i * 1000003 + 45000000000 + i % 5 * 1000,
                i % 2,
            ),
        )


def fill_calls(db, rng):
    for i in range(1, CALL_COUNT + 1):
        address = "+1555" + f"{rng.randrange(10**7):07d}"
        # Missed calls last nothing; the rest a few seconds up to an hour.
        duration = 0 if rng.random() < 0.2 else rng.randrange(3, 3600)
        db.execute(
            "INSERT INTO call (address, date, duration, flags, id, name, country_code,"
            " network_code, read, assisted, face_time_data, originalAddress)"
            " VALUES (?, ?, ?, ?, -1, '', 'us', '260', 1, 0, NULL, ?)",
            (address, 1300000000 + i * 3601, duration, 4 + i % 2, address),
        )


def fill_contacts(db, rng):
    for i in range(1, CONTACT_COUNT + 1):
        name = f"{FIRST_NAMES[i % len(FIRST_NAMES)]} {LAST_NAMES[(i * 7) % len(LAST_NAMES)]}"
        phone = "+1555" + f"{rng.randrange(10**7):07d}"
        db.execute("INSERT INTO contacts (id, name, phone, note) VALUES (?, ?, ?, ?)",
                   (i, name, phone, rng.choice(NOTES)))


def json_value(value):
    return value.hex() if isinstance(value, bytes) else value


def delete_rows(db, table, key, where, deleted):
    """Records the rows `where` selects in `table` (all columns, `key` its rowid), then deletes
    them with the same condition."""
    cursor = db.execute(f"SELECT * FROM {table} WHERE {where} ORDER BY {key}")
    columns = [d[0] for d in cursor.description]
    for row in cursor.fetchall():
        values = {c: json_value(v) for c, v in zip(columns, row)}
        deleted.append({"table": table, "rowid": values[key], "values": values})
    db.execute(f"DELETE FROM {table} WHERE {where}")


def main():
    parser = argparse.ArgumentParser(description="Make an example database with deleted rows.")
    parser.add_argument("output", metavar="OUTPUT_DB")
    parser.add_argument("--deleted-json", metavar="PATH",
                        help="write the deleted rows here as JSON")
    parser.add_argument("--force", action="store_true",
                        help="replace OUTPUT_DB (and its journal) if it exists")
    args = parser.parse_args()

    if os.path.lexists(args.output):
        if not args.force:
            print(f"{args.output}: exists; not overwritten (use --force)", file=sys.stderr)
            return 1
        os.remove(args.output)
    # A journal left beside an old file would be rolled back into the new one.
    for suffix in ("-journal", "-wal", "-shm"):
        if os.path.lexists(args.output + suffix):
            os.remove(args.output + suffix)

    # Autocommit mode: the script issues BEGIN and COMMIT itself, so the pragmas below run outside
    # any transaction, before the first page is written.
    db = sqlite3.connect(args.output, isolation_level=None)
    db.execute("PRAGMA page_size=4096")
    db.execute("PRAGMA auto_vacuum=NONE")
    db.execute("PRAGMA journal_mode=DELETE")
    # Debian's SQLite is built to delete securely by default, zeroing the freed cells and pages
    # that hold exactly what the tool recovers. This connection does the deleting, so it is off
    # here.
    db.execute("PRAGMA secure_delete=OFF")
    if db.execute("PRAGMA secure_delete").fetchone()[0] != 0:
        print(f"{args.output}: could not turn secure_delete off", file=sys.stderr)
        return 1

    rng = random.Random(20240501)

    db.execute("BEGIN")
    db.execute(MESSAGE_SCHEMA)
    db.execute(CALL_SCHEMA)
    db.execute(CONTACTS_SCHEMA)
    fill_messages(db, rng)
    fill_calls(db, rng)
    fill_contacts(db, rng)
    db.execute("COMMIT")
    total = MESSAGE_COUNT + CALL_COUNT + CONTACT_COUNT

    # The rows are on disk now. Deleting in a later transaction is what a phone does, and it
    # matters for the bulk delete: a page that goes onto the freelist as a leaf is not written
    # again, so the file keeps the page's last committed bytes.
    deleted = []
    db.execute("BEGIN")
    # Scattered single rows: their cells become freeblocks inside pages that stay in the b-tree.
    delete_rows(db, "message", "ROWID", "ROWID <= 120 AND ROWID % 9 = 0", deleted)
    delete_rows(db, "call", "ROWID", "ROWID % 10 = 0", deleted)
    delete_rows(db, "contacts", "id", "id IN (7, 23, 41, 42, 66)", deleted)
    # The tail of the message table: whole leaf pages empty and go onto the freelist.
    delete_rows(db, "message", "ROWID", "ROWID > 240", deleted)
    db.execute("COMMIT")
    db.close()

    if args.deleted_json:
        with open(args.deleted_json, "w", encoding="utf-8") as out:
            json.dump(deleted, out, indent=1, ensure_ascii=False)
            out.write("\n")

    print(f"made {args.output}: {total} rows, {len(deleted)} deleted", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
