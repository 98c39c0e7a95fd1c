"""The rows a recovery yields, field for field the objects of the command's jsonl output."""

from dataclasses import dataclass
from typing import Dict, Optional, Tuple, Union

__all__ = ["Row", "Place", "Time", "Value"]

#: A recovered value: ``int``, ``float``, ``str``, ``bytes``, or ``None`` for NULL and for a
#: value whose bytes were not recovered.
Value = Union[int, float, str, bytes, None]


@dataclass(frozen=True)
class Place:
    """Another place in the files that held the same record (``Row.also``).

    Attributes:
        region: ``"freeblock"``, ``"gap"``, ``"interior"``, ``"freelist"``, ``"orphan"`` or
            ``"cell"`` (a cell of a page image that is not the live one).
        page: the number of the database page the image is of, from 1.
        offset: the byte offset in its file (database, log or journal).
        image: ``"main"`` (the database file), ``"wal"`` or ``"journal"``.
        frame: the log frame or journal record number from 1; None in the database file.
        state: of that frame or record: ``"committed"``, ``"uncommitted"``, ``"stale"``,
            ``"invalid"``, ``"journaled"``; None in the database file.
        transaction: a committed frame's transaction, from 1 in log order; else None.
    """

    region: str
    page: int
    offset: int
    image: str
    frame: Optional[int]
    state: Optional[str]
    transaction: Optional[int]


@dataclass(frozen=True)
class Time:
    """A value read as a time (``Row.times``): its UTC date beside the value as stored.

    Attributes:
        column: the value's column, as ``Row.names`` names it.
        utc: the date, ``"2024-05-01T09:30:00Z"`` (with a fraction of a second when it has one).
        epoch: the epoch and unit it was read in: ``"unix-seconds"``, ``"unix-milliseconds"``,
            ``"unix-microseconds"``, ``"apple-seconds"``, ``"apple-nanoseconds"``,
            ``"webkit-microseconds"`` or ``"windows-filetime"``.
    """

    column: str
    utc: str
    epoch: str


@dataclass(frozen=True)
class Row:
    """One recovered row, with where it stood and how it was read.

    ``row["text"]`` is the value of the column ``text`` (named as ``names`` names it), and
    ``row[2]`` the third value; ``row.row`` gives them all by name.

    Attributes:
        file: the database, as it was named.
        table: the table it was given to (``"unattributed"`` when it fits none), or for a
            deleted index entry the index (its values: the indexed columns, then the rowid or
            the key of its row).
        index_of: of an index entry, the table the index is of; None for a table's row.
        row_found: of an index entry, whether its table's row with that rowid was recovered too;
            None for a table's row.
        index_entries_found: of a table's row, whether entries of it were recovered from its
            table's indexes; None for an index entry.
        rowid: its rowid, or None when it was not established.
        rowid_status: ``"decoded"`` (read from the cell), ``"estimated"`` (one more than a live
            neighbour's key) or ``"none"``.
        region: where it stood: ``"freeblock"``, ``"gap"``, ``"interior"``, ``"freelist"``,
            ``"orphan"`` or ``"cell"``.
        page: the page number, from 1.
        offset: the byte offset in the file where its decoded bytes begin.
        parser: ``"generic"``, ``"message"`` or the application profile that found it.
        header: ``"intact"``, ``"rebuilt"`` (a freeblock header overwrote the cell's first
            bytes), ``"types-only"`` or ``"none"``.
        attribution: why it was given to its table: ``"btree"``, ``"fit"``, ``"root-page"``,
            ``"page"`` (its freed page's evidence: its cells' rowids, the page's neighbours on
            the freelist, copies of its records on pages of known tables) or ``"none"``.
        status: ``"deleted"``, ``"older-version"``, ``"live-copy"``, ``"dropped"``, or
            ``"unchecked"`` in the faithful and restricted scans.
        completeness: ``"partial"`` when a value was cut or lost, else ``"complete"``.
        older_version_of: the rowid of the live row it is an older version of (status
            ``"older-version"``: it has that row's rowid, or its PRIMARY KEY or UNIQUE values,
            with other values); None otherwise.
        same_as_live: the rowid of a live row of its table that holds its values under another
            rowid (a table emptied and filled again with the same content); None when none does.
        certainty: how sure the recovery is that it is a row of its table as the file held it:
            ``"certain"`` (header intact, in its table's own b-tree, every value whole, its
            text well-formed and free of control characters), ``"probable"`` (something was
            worked out, or its text is unusual in a row whose header and place are known) or
            ``"possible"`` (the checks doubt it); None where a row is not rated.
        reasons: why it is not certain, as words: ``"header-rebuilt"``,
            ``"header-types-only"``, ``"header-none"``, ``"attribution-fit"``,
            ``"attribution-root-page"``, ``"unattributed"``, ``"unverified"`` (its lengths
            were not checked against each other: the faithful scan), ``"partial"``,
            ``"lost-values"``, ``"control-characters"``, ``"malformed-text"``,
            ``"attribution-page"``, ``"implausible-value"``, ``"schema-text"``,
            ``"noise-page"``, ``"weak-values"``, ``"rebuilt-length"``,
            ``"overflow-reused"``, ``"overlapped"``, ``"ambiguous-reading"`` (its bytes read
            other ways its table's live rows make as plausible, see ``readings``); empty when
            certain.
        image: ``"main"``, ``"wal"`` or ``"journal"``: the file its first place stood in.
        frame: the log frame or journal record number; None in the database file.
        state: that frame's or record's state; None in the database file.
        transaction: a committed frame's transaction; else None.
        also: the other places that held the same record.
        candidates: the tables an unattributed row fits when it fits several (tables of one
            shape) and no evidence gives it one of them; empty otherwise.
        columns: the name of each value present (the table's column model).
        values: the values, in column order, as far as the record went.
        names: the name of each value's column as every output names it (csv's header, the
            sqlite output's columns, jsonl's ``row``): the column's name, ``column_N`` for an
            unnamed one, with ``_2``, ``_3`` after a name that another column has (in any case).
        times: each value read as a time, with its UTC date and epoch.
        serial_types: each value's SQLite serial type, None where it is unknown.
        lost: positions of values whose bytes could not be recovered (their value is None).
        rebuilt: positions of values whose serial type was rebuilt, not read.
        partial: positions of values cut where their overflow chain broke.
        readings: the other readings of the row's bytes as a row of its table, each a tuple of
            values as ``values`` holds them, most plausible first: where the bytes allow
            several (a freed cell whose first serial type was lost), ``values`` is the one the
            table's live rows make most plausible. Empty in the faithful and restricted scans.
    """

    file: str
    table: str
    index_of: Optional[str]
    row_found: Optional[bool]
    index_entries_found: Optional[bool]
    rowid: Optional[int]
    rowid_status: str
    region: str
    page: int
    offset: int
    parser: str
    header: str
    attribution: str
    status: str
    completeness: str
    older_version_of: Optional[int]
    same_as_live: Optional[int]
    certainty: Optional[str]
    reasons: Tuple[str, ...]
    image: str
    frame: Optional[int]
    state: Optional[str]
    transaction: Optional[int]
    also: Tuple[Place, ...]
    candidates: Tuple[str, ...]
    columns: Tuple[str, ...]
    values: Tuple[Value, ...]
    names: Tuple[str, ...]
    times: Tuple[Time, ...]
    serial_types: Tuple[Optional[int], ...]
    lost: Tuple[int, ...]
    rebuilt: Tuple[int, ...]
    partial: Tuple[int, ...]
    readings: Tuple[Tuple[Value, ...], ...]

    @property
    def row(self) -> Dict[str, Value]:
        """The values by column name, as jsonl's ``row`` has them."""
        return dict(zip(self.names, self.values))

    def __getitem__(self, key: Union[str, int]) -> Value:
        """The value of a column, by its name (as ``names`` has it, or as ``columns`` does) or
        by its position; KeyError or IndexError when the row has none such."""
        if isinstance(key, int):
            return self.values[key]
        for names in (self.names, self.columns):
            if key in names:
                at = names.index(key)
                if at < len(self.values):
                    return self.values[at]
        raise KeyError(key)
