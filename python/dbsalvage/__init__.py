"""Recovers deleted rows from SQLite 3 database files.

dbsalvage reads the raw bytes of a database (the freeblocks and unallocated gaps of its table
pages, its freelist, the frames of its write-ahead log and the records of its rollback
journal) and decodes what is left of deleted records. The files are only ever read.

    import dbsalvage
    for row in dbsalvage.recover("/evidence/sms.db"):
        print(row.table, row.rowid, row.values)

Each :class:`Row` carries its values and where it stood and how it was read, with the names and
values of the command's jsonl output (``dbsalvage recover --format jsonl``); ``row["text"]``
reads a value by its column's name.
:func:`recover_frame` gives a pandas DataFrame per table; :func:`tables` and :func:`info` are
the ``tables`` and ``info`` commands.
"""

from . import _dbsalvage
from ._describe import (
    Column,
    Encryption,
    Field,
    Frame,
    FreeSpace,
    Info,
    JournalRead,
    Table,
    TableList,
    WalRead,
    info,
    tables,
)
from ._errors import Error, NotADatabaseError, TableNotFoundError, WrongKeyError
from ._frames import recover_frame
from ._options import Cipher
from ._recover import recover
from ._rows import Place, Row, Time, Value

__version__: str = _dbsalvage.version

__all__ = [
    "recover",
    "recover_frame",
    "tables",
    "info",
    "Row",
    "Place",
    "Time",
    "Value",
    "Table",
    "TableList",
    "Column",
    "Field",
    "Info",
    "WalRead",
    "JournalRead",
    "Frame",
    "FreeSpace",
    "Cipher",
    "Encryption",
    "Error",
    "NotADatabaseError",
    "TableNotFoundError",
    "WrongKeyError",
    "__version__",
]

for _name in __all__:
    _object = globals()[_name]
    if isinstance(_object, type):
        _object.__module__ = __name__
del _name, _object
