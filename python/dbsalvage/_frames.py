"""recover_frame(): the recovered rows as a pandas DataFrame per table."""

import dataclasses
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Sequence, Tuple

from ._options import Cipher, KeyArg, PathArg, RawKeyArg, SideArg, cipher_settings
from ._recover import Tables, open_scan
from ._rows import Row

if TYPE_CHECKING:
    import pandas

__all__ = ["recover_frame"]

# The provenance columns: every field of a row but its values, in the row's order.
_PROVENANCE = tuple(f.name for f in dataclasses.fields(Row) if f.name not in ("columns", "values"))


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
    threads: int = 1,
    certainty: str = "probable",
    key: KeyArg = None,
    raw_key: RawKeyArg = None,
    cipher: Optional[Cipher] = None,
) -> Dict[str, "pandas.DataFrame"]:
    """Recovers the deleted rows of a database as one pandas DataFrame per table scanned.

    The arguments are those of :func:`recover`, the key of an encrypted database and the
    certainty shown included.
    Each frame has a row per recovered row: first the provenance columns (the fields of
    :class:`Row` but ``columns`` and ``values``), then the table's columns, named as the
    command's sqlite output names them (a provenance column whose name a table column has gets
    a leading ``_``; an unnamed one is ``column_N``). A column whose values are all integers has
    dtype int64 (Int64 when some are None), all floats float64; any other holds the Python
    values as they are (object). Every table scanned has a frame, also when nothing was
    recovered from it; a second table of the same name with other columns (a dropped one) is
    keyed ``NAME_2``.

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
    parts: Dict[str, Tuple[Sequence[str], List[Row]]] = {}
    start = 0
    for name, fields, count in scanned:
        table_rows = rows[start : start + count]
        start += count
        width = max([len(fields)] + [len(row.values) for row in table_rows])
        columns = tuple(fields) + ("",) * (width - len(fields))
        frame_name = name
        for n in range(2, len(parts) + 3):
            if frame_name not in parts or parts[frame_name][0] == columns:
                break
            frame_name = f"{name}_{n}"
        parts.setdefault(frame_name, (columns, []))[1].extend(table_rows)
    return {name: _frame(pandas, columns, part) for name, (columns, part) in parts.items()}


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


def _folded(name: str) -> str:
    return name.encode("utf-8", "surrogatepass").lower().decode("utf-8", "surrogatepass")


def _column_names(fields: Sequence[str]) -> List[str]:
    """The provenance columns, then the table's own, as the sqlite output names them."""
    taken = set()
    names = []
    for i, field in enumerate(fields):
        name = field if field else f"column_{i + 1}"
        n = 2
        while _folded(name) in taken:
            name = f"{field}_{n}"
            n += 1
        taken.add(_folded(name))
        names.append(name)
    provenance = []
    for name in _PROVENANCE:
        while _folded(name) in taken:
            name = "_" + name
        taken.add(_folded(name))
        provenance.append(name)
    return provenance + names


def _column(pandas: Any, values: List[Any]) -> "pandas.Series":
    present = [v for v in values if v is not None]
    if present and all(type(v) is int for v in present):
        if len(present) == len(values):
            return pandas.Series(values, dtype="int64")
        return pandas.Series(pandas.array(values, dtype="Int64"))
    if present and len(present) == len(values) and all(type(v) is float for v in values):
        return pandas.Series(values, dtype="float64")
    return pandas.Series(values, dtype=object)


def _frame(pandas: Any, columns: Sequence[str], rows: List[Row]) -> "pandas.DataFrame":
    names = _column_names(columns)
    data = {}
    for name, field in zip(names, _PROVENANCE):
        data[name] = _column(pandas, [getattr(row, field) for row in rows])
    for name, i in zip(names[len(_PROVENANCE) :], range(len(columns))):
        data[name] = _column(pandas, [row.values[i] if i < len(row.values) else None for row in rows])
    return pandas.DataFrame(data, columns=names)
