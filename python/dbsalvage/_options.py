"""Arguments of the public functions, as the native module takes them."""

import os
from typing import Iterable, List, Optional, Tuple, Union

PathArg = Union[str, bytes, os.PathLike]
#: True: the file beside the database ("-wal", "-journal"); False: none; a path: that file.
SideArg = Union[bool, PathArg]

MODES = ("extended", "faithful", "restricted")


def database_path(path: PathArg) -> Tuple[bytes, str]:
    """The path as the file system takes it, and as text for rows and messages."""
    name = os.fspath(path)
    return os.fsencode(name), os.fsdecode(name)


def side_files(wal: SideArg, journal: Optional[SideArg]) -> Tuple[Optional[bytes], Optional[bytes]]:
    """The log and journal to open with the database: None for the file beside it, b"" for
    none. ``journal=None`` follows ``wal=False`` (neither is read) and is otherwise the file
    beside the database."""

    def side(value: SideArg) -> Optional[bytes]:
        if value is True:
            return None
        if value is False:
            return b""
        return os.fsencode(os.fspath(value))

    if journal is None:
        journal = False if wal is False else True
    return side(wal), side(journal)


def table_names(tables: Union[None, str, bytes, Iterable[Union[str, bytes]]]) -> List[bytes]:
    """The names of the tables to recover: none for the library's own choice."""
    if tables is None:
        return []
    if isinstance(tables, (str, bytes)):
        tables = [tables]
    names = []
    for name in tables:
        if isinstance(name, str):
            name = name.encode("utf-8", "surrogateescape")
        elif not isinstance(name, bytes):
            raise TypeError(f"a table name is a str, not {type(name).__name__}")
        names.append(name)
    return names


def scan_mode(mode: str) -> Tuple[bool, bool]:
    """``(extended, restricted)`` for a mode."""
    if mode not in MODES:
        raise ValueError(f"mode must be one of {', '.join(repr(m) for m in MODES)}, not {mode!r}")
    return mode == "extended", mode == "restricted"
