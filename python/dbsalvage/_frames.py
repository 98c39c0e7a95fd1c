"""recover_frame(): the recovered rows as a pandas DataFrame per table."""

import dataclasses
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Sequence, Tuple

from ._options import Cipher, KeyArg, PathArg, RawKeyArg, SideArg, cipher_settings
from ._recover import Tables, open_scan
from ._rows import Row

if TYPE_CHECKING:
    import pandas

__all__ = ["recover_frame"]

# The provenance: every field of a row but its record, in the row's order, each named with the
# "_dbs_" of every output's provenance (the table's own columns never begin so). The links
# between index entries and rows stay out, as in csv and sqlite: a frame is of one table or one
# index, which its name says.
_PROVENANCE = tuple(
    f.name
    for f in dataclasses.fields(Row)
    if f.name
    not in ("columns", "values", "names", "times", "index_of", "row_found", "index_entries_found")
)
_PREFIX = "_dbs_"

# A table's value columns as csv and sqlite lay them out: (name, kind, position), kind "value",
# "utc" (a time's UTC date) or "epoch" (the epoch it was read in).
Layout = Sequence[Tuple[str, str, int]]


def recover_frame(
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
) -> Dict[str, "pandas.DataFrame"]:
    """Recovers the deleted rows of a database as one pandas DataFrame per table scanned.

    The arguments are those of :func:`recover`, the key of an encrypted database and the
    certainty shown included.
    Each frame has a row per recovered row: first the provenance columns (the fields of
    :class:`Row` but its record, each named ``_dbs_`` and the field's name: ``_dbs_status``,
    ``_dbs_page``, ...), then the table's columns as the command's csv and sqlite outputs name
    them (``Row.names``), each time column followed by its reading (``_dbs_utc_NAME``, its UTC
    date, and ``_dbs_epoch_NAME``). A column whose values are all integers has dtype int64
    (Int64 when some are None), all floats float64; any other holds the Python values as they
    are (object). Every table scanned has a frame, also when nothing was recovered from it; a
    second table of the same name with other columns (a dropped one) is keyed ``NAME_2``.

    Raises:
        ImportError: pandas is not installed.
        The errors of :func:`recover`.
    """
    pandas = _pandas()
    settings = cipher_settings(key, raw_key, cipher)
    scan = open_scan(
        path, tables, mode, wal, journal, freelist, live_copies, raw, threads, settings, certainty
    )
    try:
        rows = list(scan)
        scanned = scan.tables
    finally:
        scan.close()

    # The run delivers each table's rows together, in scan order, as many as it counts.
    parts: Dict[str, Tuple[Layout, List[Row]]] = {}
    start = 0
    for name, _fields, count, layout in scanned:
        table_rows = rows[start : start + count]
        start += count
        frame_name = name
        for n in range(2, len(parts) + 3):
            if frame_name not in parts or parts[frame_name][0] == layout:
                break
            frame_name = f"{name}_{n}"
        parts.setdefault(frame_name, (layout, []))[1].extend(table_rows)
    return {name: _frame(pandas, layout, part) for name, (layout, part) in parts.items()}


def _pandas() -> Any:
    try:
        import pandas
    except ImportError as error:
        raise ImportError(
            "dbsalvage.recover_frame needs pandas, which is not installed (Debian: "
            "apt install python3-pandas; elsewhere: pip install pandas); "
            "dbsalvage.recover yields the same rows without it"
        ) from error
    return pandas


def _column(pandas: Any, values: List[Any]) -> "pandas.Series":
    present = [v for v in values if v is not None]
    if present and all(type(v) is int for v in present):
        if len(present) == len(values):
            return pandas.Series(values, dtype="int64")
        return pandas.Series(pandas.array(values, dtype="Int64"))
    if present and len(present) == len(values) and all(type(v) is float for v in values):
        return pandas.Series(values, dtype="float64")
    return pandas.Series(values, dtype=object)


def _value(row: Row, kind: str, position: int) -> Any:
    if position >= len(row.values):
        return None
    if kind == "value":
        return row.values[position]
    for time in row.times:
        if time.column == row.names[position]:
            return time.utc if kind == "utc" else time.epoch
    return None


def _frame(pandas: Any, layout: Layout, rows: List[Row]) -> "pandas.DataFrame":
    data = {}
    for field in _PROVENANCE:
        data[_PREFIX + field] = _column(pandas, [getattr(row, field) for row in rows])
    for name, kind, position in layout:
        data[name] = _column(pandas, [_value(row, kind, position) for row in rows])
    return pandas.DataFrame(data, columns=list(data))
