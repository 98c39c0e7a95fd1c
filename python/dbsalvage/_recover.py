"""recover(): the rows of a database as they are found."""

import os
from typing import Iterable, Iterator, Optional, Union

from . import _dbsalvage
from ._options import (
    Cipher,
    KeyArg,
    PathArg,
    RawKeyArg,
    SideArg,
    certainty_code,
    cipher_settings,
    database_path,
    scan_mode,
    side_files,
    table_names,
)
from ._rows import Place, Row, Time

__all__ = ["recover", "open_scan", "default_threads", "Tables"]

#: A table name, or several.
Tables = Union[None, str, Iterable[str]]


def recover(
    path: PathArg,
    tables: Tables = None,
    mode: str = "extended",
    wal: SideArg = True,
    *,
    journal: Optional[SideArg] = None,
    freelist: bool = True,
    live_copies: bool = False,
    raw: bool = False,
    threads: Optional[int] = None,
    certainty: str = "probable",
    key: KeyArg = None,
    raw_key: RawKeyArg = None,
    cipher: Optional[Cipher] = None,
) -> Iterator[Row]:
    """Recovers the deleted rows of a SQLite 3 database, yielding each as it is found.

    The database is opened at once (errors are raised here); the scan runs on a thread of its
    own as the rows are read, at most a few thousand rows ahead. Breaking out of the loop,
    closing the iterator or Ctrl-C (KeyboardInterrupt) stops the scan. The files are only read.

    Args:
        path: the database file.
        tables: a table name or names, in scan order; None for every table with rowids (and,
            in the extended mode, the dropped tables it finds and the rows that fit no table,
            as ``"unattributed"``).
        mode: ``"extended"`` (every record a careful reading finds, each once with every place
            that held it, compared with the live rows), ``"faithful"`` (exactly the host
            interface's rows and order), or ``"restricted"`` (the host's restricted scan).
        wal: True reads the write-ahead log beside the database (``PATH-wal``), False reads
            neither the log nor the journal, a path reads that file as the log.
        journal: the rollback journal likewise; None: as ``wal`` says (none when ``wal`` is
            False, else the file beside the database).
        freelist: False leaves the freelist out.
        live_copies: the extended mode also yields records equal to a live row, with status
            ``"live-copy"``.
        raw: every value as the bytes it had in the page (None where there are none).
        threads: threads the extended mode searches page images with, 1 to 64; None (the
            default) for one per core, as the command does. The rows and their order do not
            change.
        certainty: the extended mode yields the rows at this certainty or surer:
            ``"certain"``, ``"probable"`` (the default, as the command's: certain and probable
            rows) or ``"possible"`` (every row). The faithful and restricted modes yield the
            host's rows as they are.
        key: the passphrase of an encrypted database (SQLCipher's format); ``"x'HEX'"`` is a
            raw key, as the format's own engine takes it. The database, its log and its journal
            are decrypted into private copies that are removed when the scan ends.
        raw_key: the 32-byte key itself (bytes or hex), or 48 bytes: the key and the salt.
        cipher: the format's parameters, where they differ from its version's
            (:class:`Cipher`); the version is found by trying each one's defaults otherwise.

    Raises:
        FileNotFoundError, PermissionError, IsADirectoryError: the file cannot be opened.
        NotADatabaseError: it does not begin with a SQLite 3 header.
        TableNotFoundError: a table named is not in its schema.
        WrongKeyError: the key or the cipher parameters do not decrypt it.
        Error: the scan failed (raised from the iteration).
    """
    return _rows(
        open_scan(
            path,
            tables,
            mode,
            wal,
            journal,
            freelist,
            live_copies,
            raw,
            threads,
            cipher_settings(key, raw_key, cipher),
            certainty,
        )
    )


def open_scan(
    path: PathArg,
    tables: Tables,
    mode: str,
    wal: SideArg,
    journal: Optional[SideArg],
    freelist: bool,
    live_copies: bool,
    raw: bool,
    threads: Optional[int],
    cipher: Optional[dict] = None,
    certainty: str = "probable",
) -> "_dbsalvage.Scan":
    """Opens the database and sets the scan up; it starts with the first row asked for."""
    path_bytes, file = database_path(path)
    extended, restricted = scan_mode(mode)
    wal_path, journal_path = side_files(wal, journal)
    return _dbsalvage.Scan(
        path=path_bytes,
        file=file,
        tables=table_names(tables),
        extended=extended,
        restricted=restricted,
        freelist=freelist,
        live_copies=live_copies,
        threads=default_threads() if threads is None else threads,
        certainty=certainty_code(certainty),
        wal=wal_path,
        journal=journal_path,
        cipher=cipher,
        raw=raw,
        row_type=Row,
        place_type=Place,
        time_type=Time,
    )


def default_threads() -> int:
    """One thread per core, as the command's --jobs, at most 64."""
    return max(1, min(64, os.cpu_count() or 1))


def _rows(scan: "_dbsalvage.Scan") -> Iterator[Row]:
    try:
        yield from scan
    finally:
        scan.close()
