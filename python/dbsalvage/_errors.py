"""The exceptions of dbsalvage, and the one place that chooses them for a failure.

Every failure names the path of the database and the reason, as the command's error lines do.
A file that cannot be opened raises the OSError subclass of its reason (FileNotFoundError,
PermissionError, IsADirectoryError), with ``filename`` and ``strerror`` set.
"""

import errno
import os

__all__ = ["Error", "NotADatabaseError", "TableNotFoundError", "WrongKeyError"]


class Error(Exception):
    """A database could not be read or recovered.

    ``path`` is the database as it was named, ``reason`` says why; ``str()`` gives
    ``"PATH: REASON"``.
    """

    def __init__(self, path: str, reason: str) -> None:
        super().__init__(path, reason)
        self.path = path
        self.reason = reason

    def __str__(self) -> str:
        return f"{self.path}: {self.reason}"


class NotADatabaseError(Error):
    """The file does not begin with a SQLite 3 header."""


class TableNotFoundError(Error, LookupError):
    """A table that was asked for is not in the database's schema."""


class WrongKeyError(Error):
    """The key or the cipher parameters given do not decrypt the encrypted database."""


for _exception in (Error, NotADatabaseError, TableNotFoundError, WrongKeyError):
    _exception.__module__ = "dbsalvage"

# The libc message of each errno value, to give a file that cannot be opened its OSError
# subclass from the reason the library states (strerror's text, or "is a directory").
_ERRNO_OF_REASON = {os.strerror(number): number for number in errno.errorcode}
_ERRNO_OF_REASON["is a directory"] = errno.EISDIR


def error_for(kind: str, path: str, reason: str) -> BaseException:
    """The exception for a failure of the native library (``kind`` names its result code)."""
    if kind == "cantopen":
        return OSError(_ERRNO_OF_REASON.get(reason, errno.EIO), reason, path)
    if kind == "notadb":
        return NotADatabaseError(path, reason)
    if kind == "wrongkey":
        return WrongKeyError(path, reason)
    if kind == "notfound":
        return TableNotFoundError(path, reason)
    if kind == "nomem":
        return MemoryError(f"{path}: {reason}")
    if kind == "misuse":
        return ValueError(f"{path}: {reason}")
    return Error(path, reason)
