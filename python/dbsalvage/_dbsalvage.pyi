"""The native part of dbsalvage; use the package ``dbsalvage`` itself."""

from typing import Any, Dict, Iterator, List, Optional, Tuple

version: str
#: The DBSALVAGE_DIGEST_* code of each digest name.
digests: Dict[str, int]

class Scan(Iterator[Any]):
    """A running recovery: an iterator of rows (made with ``row_type`` and ``place_type``)."""

    def __init__(
        self,
        path: bytes,
        file: str,
        tables: List[bytes],
        extended: bool,
        restricted: bool,
        freelist: bool,
        live_copies: bool,
        threads: int,
        certainty: int,
        wal: Optional[bytes],
        journal: Optional[bytes],
        cipher: Optional[dict],
        raw: bool,
        row_type: Any,
        place_type: Any,
        time_type: Any,
    ) -> None: ...
    def __iter__(self) -> "Scan": ...
    def __next__(self) -> Any: ...
    def close(self) -> None:
        """Stops the scan and waits for its thread."""
    @property
    def tables(
        self,
    ) -> List[Tuple[str, Tuple[str, ...], int, Tuple[Tuple[str, str, int], ...]]]:
        """(name, fields, rows, columns) of each table scanned, once the run has ended."""

def tables(
    path: bytes, file: str, wal: Optional[bytes], journal: Optional[bytes], cipher: Optional[dict]
) -> Tuple[List[str], List[str]]: ...
def info(
    path: bytes, file: str, wal: Optional[bytes], journal: Optional[bytes], cipher: Optional[dict]
) -> str: ...
