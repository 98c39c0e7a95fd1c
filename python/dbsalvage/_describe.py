"""tables() and info(): what ``dbsalvage tables --json`` and ``dbsalvage info --json --frames``
print, as objects with the same names and values: the native module gives the very JSON the
command prints."""

import json
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Tuple

from . import _dbsalvage
from ._options import (
    Cipher,
    KeyArg,
    PathArg,
    RawKeyArg,
    SideArg,
    cipher_settings,
    database_path,
    side_files,
)

__all__ = [
    "tables",
    "info",
    "Table",
    "TableList",
    "Column",
    "Field",
    "Info",
    "WalRead",
    "JournalRead",
    "Frame",
    "FreeSpace",
]


@dataclass(frozen=True)
class Column:
    """A column as the SQLite engine reads the table's declaration.

    Attributes:
        name: the column's name.
        type: its declared type as written, possibly empty.
        affinity: the affinity SQLite gives that type (``"INTEGER"``, ``"TEXT"``, ``"BLOB"``,
            ``"REAL"``, ``"NUMERIC"``), by which the extended recovery reads its values.
        primary_key: its position in the primary key from 1, or 0.
    """

    name: str
    type: str
    affinity: str
    primary_key: int


@dataclass(frozen=True)
class Field:
    """A value position of a row as the faithful scan (the host's column model) decodes it.

    Attributes:
        name: the column's name.
        type: the normalised type the scan expects: ``"INT"``, ``"NULL"``, ``"TEXT"`` or
            ``"BLOB"``.
    """

    name: str
    type: str


@dataclass(frozen=True)
class Table:
    """A table of the schema and how it is scanned.

    Attributes:
        name: the table's name.
        kind: ``"table"``, ``"virtual"`` or ``"without rowid"`` (a virtual table is scanned
            only when named; a WITHOUT ROWID table by the extended recovery, or when named).
        root_page: its root page, 0 for a virtual table.
        pages: the pages of its b-tree, -1 when it cannot be walked.
        live_rows: the rows the live view's table holds, None when they cannot be counted.
        parser: ``"generic"``, ``"message"`` or the application profile's name, as rows name it.
        profile: the application profile whose signature search runs beside the extended
            recovery for this table, None for none.
        live_view_only: the log or journal creates it; the database file does not name it.
        columns: as declared, each with the affinity it is read by.
        fields: the column model the faithful scan decodes rows with.
    """

    name: str
    kind: str
    root_page: int
    pages: int
    live_rows: Optional[int]
    parser: str
    profile: Optional[str]
    live_view_only: bool
    columns: Tuple[Column, ...]
    fields: Tuple[Field, ...]


class TableList(List[Table]):
    """The tables of a schema, in the order the engine lists them: a list of :class:`Table`.

    Attributes:
        warnings: what could not be read of the database, one sentence each (what the command
            says on standard error after the path): a schema the engine cannot read whole, a
            header's page size or count the file does not bear out, a live view not made. The
            tables listed are those that could still be read.
    """

    def __init__(self, tables: Iterable[Table] = (), warnings: Iterable[str] = ()) -> None:
        super().__init__(tables)
        self.warnings: List[str] = list(warnings)


@dataclass(frozen=True)
class Frame:
    """A frame of the write-ahead log or a page record of the rollback journal.

    Attributes:
        number: its number from 1, in file order.
        page: the database page it is an image of.
        offset: the byte offset of the page image in its file.
        state: ``"committed"``, ``"uncommitted"``, ``"stale"``, ``"invalid"`` (log frames) or
            ``"journaled"`` (journal records).
        transaction: a committed frame's transaction, from 1; else None.
        commit: it is a commit frame.
        db_size: the database size in pages a commit frame records; else 0.
    """

    number: int
    page: int
    offset: int
    state: str
    transaction: Optional[int]
    commit: bool
    db_size: int


@dataclass(frozen=True)
class WalRead:
    """The write-ahead log read with the database.

    Attributes:
        path: the log's path.
        status: ``"valid"``, or why its header was refused.
        page_size: the page size its header states.
        checkpoint: the checkpoint sequence number of its header.
        frames: whole frames in the file.
        committed, uncommitted, stale, invalid: frames in each state.
        transactions: commit frames among the valid ones.
        pages: the distinct database pages its frames are images of.
        frame_list: every frame.
    """

    path: str
    status: Optional[str]
    page_size: int
    checkpoint: int
    frames: int
    committed: int
    uncommitted: int
    stale: int
    invalid: int
    transactions: int
    pages: Tuple[int, ...]
    frame_list: Tuple[Frame, ...]


@dataclass(frozen=True)
class JournalRead:
    """The rollback journal read with the database.

    Attributes:
        path: the journal's path.
        status: ``"valid"``, or why its header was refused.
        records: page records whose checksum holds.
        stated: the record count its header states; None: as many as the file holds.
        initial_pages: the database size in pages before the transaction.
        hot: the engine rolled it back into the live view.
        super_journal: the super-journal it names, or None.
        pages: the distinct database pages its records are images of.
        record_list: every record.
    """

    path: str
    status: Optional[str]
    records: int
    stated: Optional[int]
    initial_pages: int
    hot: bool
    super_journal: Optional[str]
    pages: Tuple[int, ...]
    record_list: Tuple[Frame, ...]


@dataclass(frozen=True)
class Encryption:
    """How an encrypted database was read (``dbsalvage info --json``'s ``"encryption"``); never
    the key.

    Attributes:
        compat: the format version whose defaults the parameters began from, 1 to 4.
        detected: the version was found by trying each one's defaults.
        raw_key: a raw key was given, no key derivation.
        kdf, kdf_iter: the key derivation's digest and iterations.
        page_size: the page size it was encrypted with.
        hmac: the page HMAC's digest, ``"none"`` for none.
        reserved_bytes: per page, holding the IV and the HMAC.
        plaintext_header: bytes of page 1 left unencrypted.
        ignore_hmac: pages whose HMAC failed were decrypted all the same.
        hmac_failed_pages, hmac_failed_frames, hmac_failed_records: the database pages, log
            frames and journal records whose HMAC did not verify (skipped unless ignore_hmac).
    """

    compat: int
    detected: bool
    raw_key: bool
    kdf: str
    kdf_iter: int
    page_size: int
    hmac: str
    reserved_bytes: int
    plaintext_header: int
    ignore_hmac: bool
    hmac_failed_pages: Tuple[int, ...]
    hmac_failed_frames: Tuple[int, ...]
    hmac_failed_records: Tuple[int, ...]


@dataclass(frozen=True)
class FreeSpace:
    """The free space of the live view, where deleted rows can still stand.

    Attributes:
        btree_pages: table and index b-tree pages of the live schema.
        freeblock_bytes, gap_bytes, fragment_bytes: their bytes in freeblock chains, between
            their cell pointers and their cells, and counted as fragments by their headers.
        freelist_pages: trunk and leaf pages of the freelist.
        orphan_pages: pages nothing of the live file points to.
        free_bytes: all of it, the pages at the page size.
    """

    btree_pages: int
    freeblock_bytes: int
    gap_bytes: int
    fragment_bytes: int
    freelist_pages: int
    orphan_pages: int
    free_bytes: int


@dataclass(frozen=True)
class Info:
    """The facts of a database file, from its header and the files beside it.

    Attributes:
        path: the database file.
        file_size: its size in bytes.
        page_size: from its header.
        text_encoding: ``"UTF-8"``, ``"UTF-16le"``, ``"UTF-16be"`` or ``"not stated"``.
        page_count: from the header when it is valid, else from the size.
        header_page_count: as the header stores it.
        freelist_first_trunk: 0 when the freelist is empty.
        freelist_trunk_count: trunk pages found by walking the chain.
        freelist_page_count: as the header stores it.
        journal_mode: ``"wal"`` or ``"rollback"``.
        auto_vacuum: ``"none"``, ``"full"`` or ``"incremental"``: an auto-vacuumed database
            gives freed pages back, so fewer deleted rows stay in it.
        write_version, read_version: the header's file format versions.
        reserved_bytes: reserved at the end of each page.
        schema_format: the schema format number.
        user_version, application_id: as the header stores them.
        sqlite_version: of the library that last wrote it (3045001 for 3.45.1).
        tables: tables in the schema.
        wal: the size of the ``-wal`` file beside it, None when there is none.
        journal: the size of the ``-journal`` file beside it, None when there is none.
        free_space: the free space of its live pages, None when it could not be measured.
        live_rows: the rows of each table of the live view by name, None where they cannot
            be counted.
        live_view: ``"none"`` (no log or journal read), ``"made"``, or why the engine could
            not make it.
        atime_kept: True when the evidence files are read without moving their access times;
            False when the system refused that (they are another user's).
        wal_read: the log read, or None.
        journal_read: the journal read, or None.
        encryption: how an encrypted database was decrypted, None for a plain one.
        warnings: what could not be read of it, one sentence each (what the command says on
            standard error after the path); empty when everything was read.
    """

    path: str
    file_size: int
    page_size: int
    text_encoding: str
    page_count: int
    header_page_count: int
    freelist_first_trunk: int
    freelist_trunk_count: int
    freelist_page_count: int
    journal_mode: str
    auto_vacuum: str
    write_version: int
    read_version: int
    reserved_bytes: int
    schema_format: int
    user_version: int
    application_id: int
    sqlite_version: int
    tables: int
    wal: Optional[int]
    journal: Optional[int]
    free_space: Optional[FreeSpace]
    live_rows: Dict[str, Optional[int]]
    live_view: Optional[str]
    atime_kept: bool
    wal_read: Optional[WalRead]
    journal_read: Optional[JournalRead]
    encryption: Optional[Encryption] = None
    warnings: List[str] = field(default_factory=list)


def tables(
    path: PathArg,
    wal: SideArg = True,
    *,
    journal: Optional[SideArg] = None,
    key: KeyArg = None,
    raw_key: RawKeyArg = None,
    cipher: Optional[Cipher] = None,
) -> TableList:
    """The tables of the schema, in the order the engine lists them, and how each is scanned
    (``dbsalvage tables``), with what could not be read of it in ``warnings``. ``wal``,
    ``journal`` and the key of an encrypted database are as for :func:`recover`; with a log or
    journal the schema is the live view's."""
    path_bytes, file = database_path(path)
    wal_path, journal_path = side_files(wal, journal)
    settings = cipher_settings(key, raw_key, cipher)
    found, warnings = _dbsalvage.tables(path_bytes, file, wal_path, journal_path, settings)
    return TableList(
        (
            Table(
                **{
                    **table,
                    "columns": tuple(Column(**column) for column in table["columns"]),
                    "fields": tuple(Field(**one) for one in table["fields"]),
                }
            )
            for table in map(json.loads, found)
        ),
        warnings,
    )


def info(
    path: PathArg,
    wal: SideArg = True,
    *,
    journal: Optional[SideArg] = None,
    key: KeyArg = None,
    raw_key: RawKeyArg = None,
    cipher: Optional[Cipher] = None,
) -> Info:
    """The facts of a database file, its write-ahead log and its rollback journal, every frame
    and record listed (``dbsalvage info --frames``). ``wal``, ``journal`` and the key of an
    encrypted database are as for :func:`recover`."""
    path_bytes, file = database_path(path)
    wal_path, journal_path = side_files(wal, journal)
    settings = cipher_settings(key, raw_key, cipher)
    facts = json.loads(_dbsalvage.info(path_bytes, file, wal_path, journal_path, settings))
    if facts["free_space"] is not None:
        facts["free_space"] = FreeSpace(**facts["free_space"])
    encryption = facts.pop("encryption", None)
    if encryption is not None:
        facts["encryption"] = Encryption(
            **{
                **encryption,
                "hmac_failed_pages": tuple(encryption["hmac_failed_pages"]),
                "hmac_failed_frames": tuple(encryption["hmac_failed_frames"]),
                "hmac_failed_records": tuple(encryption["hmac_failed_records"]),
            }
        )
    wal_read = facts["wal_read"]
    if wal_read is not None:
        facts["wal_read"] = WalRead(
            **{
                **wal_read,
                "pages": tuple(wal_read["pages"]),
                "frame_list": tuple(Frame(**frame) for frame in wal_read["frame_list"]),
            }
        )
    journal_read = facts["journal_read"]
    if journal_read is not None:
        facts["journal_read"] = JournalRead(
            **{
                **journal_read,
                "pages": tuple(journal_read["pages"]),
                "record_list": tuple(Frame(**record) for record in journal_read["record_list"]),
            }
        )
    return Info(**facts)
