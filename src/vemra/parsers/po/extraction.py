"""Units of PO and POT files, read by the package's own streaming PO parser.

`PoExtractor` turns the entries of `vemra.parsers.po.stream` into units: the first entry with
an empty msgid is the header, obsolete entries are skipped, plural entries become groups of
units, and the import mode decides what is source, target and status. Unit ids are made unique
within a pass by `_PoIdIndex`, which keeps them in memory while they are few and in a spool
database beyond.
"""

from __future__ import annotations

import os
import sqlite3
import tempfile
from contextlib import AbstractContextManager
from types import TracebackType
from typing import Final

__all__: list[str] = []

# Bounds of the unit-id registry in memory. Plain globals, read at every insertion, so that a
# changed value applies from the next one.
_PO_ID_MEMORY_COUNT = 4096
_PO_ID_MEMORY_BYTES = 2097152

_SPILL_PREFIX: Final = "vemra-po-ids-"
_SPILL_FILE: Final = "ids.sqlite3"
_SPILL_PRAGMAS: Final[tuple[str, ...]] = (
    "PRAGMA journal_mode=OFF",
    "PRAGMA synchronous=OFF",
    "PRAGMA temp_store=FILE",
    "PRAGMA cache_size=-2048",
)
_SPILL_TABLE: Final = (
    "CREATE TABLE ids (value TEXT PRIMARY KEY, next_suffix INTEGER NOT NULL) WITHOUT ROWID"
)
_SPILL_INSERT_ALL: Final = "INSERT INTO ids (value, next_suffix) VALUES (?, ?)"
_SPILL_INSERT: Final = "INSERT INTO ids (value, next_suffix) VALUES (?, 2)"
_SPILL_SELECT: Final = "SELECT next_suffix FROM ids WHERE value = ?"
_SPILL_UPDATE: Final = "UPDATE ids SET next_suffix = ? WHERE value = ?"


class _PoIdIndex(AbstractContextManager["_PoIdIndex"]):
    """The unit ids handed out in one pass: the first occurrence keeps its id, every repeat
    gets "#" and the next free number from 2.

    The registry is a dictionary until it would pass the memory bounds, then, once and for
    good, a table in a temporary SQLite file that leaving the `with` block removes.
    """

    def __init__(self) -> None:
        self._ids: dict[str, int] = {}
        self._id_bytes = 0
        self._directory: tempfile.TemporaryDirectory[str] | None = None
        self._connection: sqlite3.Connection | None = None

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        connection = self._connection
        directory = self._directory
        self._connection = None
        self._directory = None
        try:
            if connection is not None:
                connection.close()
        finally:
            if directory is not None:
                directory.cleanup()
        self._ids = {}
        self._id_bytes = 0

    def unique(self, preferred: str) -> str:
        """`preferred` the first time, else `preferred` + "#" + the first free number."""
        if self._insert(preferred):
            return preferred
        while True:
            candidate = f"{preferred}#{self._next_suffix(preferred)}"
            if self._insert(candidate):
                return candidate

    def _insert(self, value: str) -> bool:
        """Registers `value`; False when it was registered already."""
        connection = self._connection
        if connection is None:
            ids = self._ids
            if value in ids:
                return False
            size = len(value.encode("utf-8"))
            if len(ids) < _PO_ID_MEMORY_COUNT and self._id_bytes + size <= _PO_ID_MEMORY_BYTES:
                ids[value] = 2
                self._id_bytes += size
                return True
            connection = self._spill()
        try:
            connection.execute(_SPILL_INSERT, (value,))
        except sqlite3.IntegrityError:
            return False
        return True

    def _next_suffix(self, value: str) -> int:
        """The number to try next for the registered id `value`; its counter moves on."""
        connection = self._connection
        if connection is None:
            current = self._ids.get(value)
            if current is None:
                raise RuntimeError("PO unit ID registry lost its base entry")
            self._ids[value] = current + 1
            return current
        row = connection.execute(_SPILL_SELECT, (value,)).fetchone()
        if row is None:
            raise RuntimeError("PO unit ID registry lost its base entry")
        stored: int = row[0]
        connection.execute(_SPILL_UPDATE, (stored + 1, value))
        return stored

    def _spill(self) -> sqlite3.Connection:
        """Moves the registry into a new spool database and returns its connection; on any
        failure the registry stays in memory, whole, and no directory is left behind."""
        directory = tempfile.TemporaryDirectory(prefix=_SPILL_PREFIX)
        connection: sqlite3.Connection | None = None
        try:
            connection = sqlite3.connect(
                os.path.join(directory.name, _SPILL_FILE), check_same_thread=False
            )
            for pragma in _SPILL_PRAGMAS:
                connection.execute(pragma)
            connection.execute(_SPILL_TABLE)
            connection.executemany(_SPILL_INSERT_ALL, self._ids.items())
        except BaseException:
            try:
                if connection is not None:
                    connection.close()
            finally:
                directory.cleanup()
            raise
        self._ids = {}
        self._id_bytes = 0
        self._directory = directory
        self._connection = connection
        return connection
