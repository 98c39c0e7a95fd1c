"""Arguments of the public functions, as the native module takes them."""

import os
from dataclasses import dataclass
from typing import Iterable, List, Optional, Tuple, Union

PathArg = Union[str, bytes, os.PathLike]
#: True: the file beside the database ("-wal", "-journal"); False: none; a path: that file.
SideArg = Union[bool, PathArg]

MODES = ("extended", "faithful", "restricted")

#: The DBSALVAGE_CERTAINTY_* code of each certainty, from the surest.
CERTAINTIES = {"certain": 1, "probable": 2, "possible": 3}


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


def certainty_code(certainty: str) -> int:
    """The least sure certainty whose rows the extended mode yields, as the native module takes
    it (the other modes yield the host's rows as they are)."""
    if certainty not in CERTAINTIES:
        raise ValueError(
            f"certainty must be one of {', '.join(repr(c) for c in CERTAINTIES)}, not {certainty!r}"
        )
    return CERTAINTIES[certainty]


def scan_mode(mode: str) -> Tuple[bool, bool]:
    """``(extended, restricted)`` for a mode."""
    if mode not in MODES:
        raise ValueError(f"mode must be one of {', '.join(repr(m) for m in MODES)}, not {mode!r}")
    return mode == "extended", mode == "restricted"


#: A passphrase (str, or its bytes), as the encrypted database's app gave it.
KeyArg = Union[None, str, bytes]
#: The 32-byte key itself (or 48 bytes: the key and the file's 16-byte salt), or its hex.
RawKeyArg = Union[None, bytes, str]


@dataclass(frozen=True)
class Cipher:
    """Parameters of an encrypted database (SQLCipher's format, versions 1 to 4) that differ
    from its version's defaults. Leave any of them None for the version's own.

    Attributes:
        compat: the format version, 1 to 4, or ``"auto"``: each version's defaults in turn on
            page 1, the first that decrypts it wins.
        kdf_iter: iterations of the key derivation (PBKDF2-HMAC).
        page_size: the page size the file was encrypted with.
        hmac: the page HMAC's digest, ``"none"``, ``"sha1"``, ``"sha256"`` or ``"sha512"``.
        kdf: the key derivation's digest, ``"sha1"``, ``"sha256"`` or ``"sha512"``.
        plaintext_header: bytes at the start of page 1 left unencrypted; the salt is then not in
            the file and must be given (``salt`` or a 48-byte raw key).
        salt: the 16-byte salt (bytes or 32 hex digits).
        ignore_hmac: decrypt pages whose HMAC fails instead of skipping them.
    """

    compat: Union[int, str] = "auto"
    kdf_iter: Optional[int] = None
    page_size: Optional[int] = None
    hmac: Optional[str] = None
    kdf: Optional[str] = None
    plaintext_header: Optional[int] = None
    salt: Union[None, bytes, str] = None
    ignore_hmac: bool = False


def _key_bytes(value: Union[bytes, str], what: str, sizes: Tuple[int, ...]) -> bytes:
    """Bytes given as bytes or as hex digits, of one of `sizes`."""
    if isinstance(value, str):
        try:
            value = bytes.fromhex(value)
        except ValueError:
            raise ValueError(f"{what} must be hex digits") from None
    if not isinstance(value, (bytes, bytearray)):
        raise TypeError(f"{what} is bytes or hex digits, not {type(value).__name__}")
    if len(value) not in sizes:
        raise ValueError(f"{what} must be {' or '.join(str(n) for n in sizes)} bytes")
    return bytes(value)


def _count(value: Optional[int], what: str) -> int:
    if value is None:
        return 0
    if not isinstance(value, int) or isinstance(value, bool) or value <= 0 or value >= 2**31:
        raise ValueError(f"{what} must be a positive integer")
    return value


def cipher_settings(key: KeyArg, raw_key: RawKeyArg, cipher: Optional[Cipher]) -> Optional[dict]:
    """What the native module decrypts with: None for a plain database. The key is never part
    of a message."""
    from . import _dbsalvage

    if key is not None and raw_key is not None:
        raise ValueError("give key or raw_key, not both")
    if key is None and raw_key is None:
        if cipher is not None:
            raise ValueError("cipher parameters need a key (key or raw_key)")
        return None
    cipher = cipher if cipher is not None else Cipher()
    if not isinstance(cipher, Cipher):
        raise TypeError(f"cipher is a dbsalvage.Cipher, not {type(cipher).__name__}")
    salt = None
    if raw_key is not None:
        secret = _key_bytes(raw_key, "raw_key", (32, 48))
        secret, salt = (secret[:32], secret[32:]) if len(secret) == 48 else (secret, None)
    elif isinstance(key, str):
        secret = key.encode("utf-8")
    elif isinstance(key, (bytes, bytearray)):
        secret = bytes(key)
    else:
        raise TypeError(f"key is a str or bytes, not {type(key).__name__}")
    if not secret:
        raise ValueError("the key is empty")
    if cipher.salt is not None:
        salt = _key_bytes(cipher.salt, "the salt", (16,))
    if cipher.compat == "auto":
        compat = 0
    elif cipher.compat in (1, 2, 3, 4) and not isinstance(cipher.compat, bool):
        compat = cipher.compat
    else:
        raise ValueError("compat must be 1, 2, 3, 4 or 'auto'")
    digests = _dbsalvage.digests

    def digest(name: Optional[str], what: str, allowed: Tuple[str, ...]) -> int:
        if name is None:
            return 0
        if name not in allowed:
            raise ValueError(f"{what} must be one of {', '.join(allowed)}")
        return digests[name]

    plaintext_header = cipher.plaintext_header
    if plaintext_header is not None and plaintext_header != 0:
        plaintext_header = _count(plaintext_header, "plaintext_header")
    return {
        "key": secret,
        "raw": raw_key is not None,
        "salt": salt,
        "compat": compat,
        "kdf_iter": _count(cipher.kdf_iter, "kdf_iter"),
        "page_size": _count(cipher.page_size, "page_size"),
        "hmac": digest(cipher.hmac, "hmac", ("none", "sha1", "sha256", "sha512")),
        "kdf": digest(cipher.kdf, "kdf", ("sha1", "sha256", "sha512")),
        "plaintext_header": plaintext_header or 0,
        "ignore_hmac": bool(cipher.ignore_hmac),
    }
