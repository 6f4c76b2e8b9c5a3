"""Writing a document in the package's own line format, atomically.

The native writer opens its output by name, so it cannot write into a stream handed to it.
The atomic output here is therefore path-based: an empty temporary file is created exclusively
beside the target, the writer fills it by name, and only a complete file is synced and renamed
over the target. Every failure or cancellation removes the temporary file and leaves the target
as it was.

Clean-up after a killed process: a writer that dies mid-way leaves its temporary file beside
the target as "." + the target's name + "." + 16 hexadecimal digits + ".tmp" (for
"notes.vemra": ".notes.vemra.9f3a0c1be47d2265.tmp"). Such files hold no committed data; delete
them once no export to that directory is running.
"""

from __future__ import annotations

import contextlib
import os
import stat
import threading
from pathlib import Path
from types import TracebackType
from typing import TYPE_CHECKING, Any, Final, Protocol, TypeAlias

from vemra._api import native_attribute
from vemra.data.structure import HEADER_FIELDS, BaseStructure, StreamingStructure
from vemra.export_projection import _close_iterator, _iter_items, prepare_export_document
from vemra.io.atomic import _name_refusal, _quiesce_cancelled_worker, _UnitRefusedError
from vemra.parsers.projection import ExtractItem

# The blocking writer, which the target split's spools also use, needs no event loop: asyncio
# is loaded by the awaited twin.
if TYPE_CHECKING:
    import asyncio

__all__ = ["export_vemra", "export_vemra_async"]

Structure: TypeAlias = BaseStructure | StreamingStructure
StrPath: TypeAlias = str | os.PathLike[str]

# Names tried for one temporary file before giving up; each draws a fresh random token.
_MAX_TEMPORARY_ATTEMPTS: Final = 128
_TEMPORARY_FLAGS: Final = os.O_CREAT | os.O_EXCL | os.O_RDWR
_TEMPORARY_PERMISSIONS: Final = 0o666


class _FileModeSetter(Protocol):
    def __call__(self, descriptor: int, mode: int, /) -> None: ...


class _CancellationToken(Protocol):
    def is_set(self) -> bool: ...


# Looked up at every use, so a platform without it (or a test) can leave it None.
_FILE_MODE_SETTER: _FileModeSetter | None = getattr(os, "fchmod", None)


class _AsyncExportCancelled(Exception):
    """The export's token was set; the writer loop stops without an error."""


def _cancel_requested(cancellation: _CancellationToken | None) -> bool:
    if cancellation is None:
        return False
    # Typed, so that a token answering anything but a bool is refused.
    answer: bool = cancellation.is_set()
    return answer


def _raise_if_cancelled(cancellation: _CancellationToken | None) -> None:
    if _cancel_requested(cancellation):
        raise _AsyncExportCancelled()


def _create_temporary_path(path: Path) -> Path:
    """A new, empty, closed file beside `path`, carrying the permission bits of an existing
    target where the platform has them."""
    mode: int | None = None
    if os.name != "nt":
        try:
            mode = stat.S_IMODE(os.stat(path).st_mode)
        except FileNotFoundError:
            mode = None
    # secrets brings hashlib and its OpenSSL digests, which no reading needs.
    import secrets

    parent = path.parent
    for _ in range(_MAX_TEMPORARY_ATTEMPTS):
        candidate = parent / ("." + path.name + "." + secrets.token_hex(8) + ".tmp")
        try:
            descriptor = os.open(candidate, _TEMPORARY_FLAGS, _TEMPORARY_PERMISSIONS)
        except FileExistsError:
            continue
        try:
            if mode is not None:
                setter = _FILE_MODE_SETTER
                if setter is None:
                    raise OSError("descriptor mode preservation is unavailable on this platform")
                setter(descriptor, mode)
        except BaseException:
            os.close(descriptor)
            _remove_if_present(candidate)
            raise
        os.close(descriptor)
        return candidate
    raise FileExistsError("could not allocate a temporary output beside " + str(path))


def _remove_if_present(path: Path) -> None:
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)


def _sync_file(path: Path) -> None:
    with open(path, "r+b") as stream:
        os.fsync(stream.fileno())


def _sync_directory(path: Path) -> None:
    """Makes a rename in `path` durable where directories can be opened; every failure counts."""
    flag: int | None = getattr(os, "O_DIRECTORY", None)
    if flag is None:
        return
    descriptor = os.open(path, flag)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


class _AtomicNativePath(contextlib.AbstractContextManager[Path]):
    """The temporary file a native writer fills by name; a clean exit renames it over the target
    unless the token asks to stop."""

    _path: Path
    _cancellation: _CancellationToken | None
    # Set exactly while a temporary file exists that this context must place or remove.
    _temporary: Path | None

    def __init__(self, path: Path, cancellation: _CancellationToken | None) -> None:
        self._path = path
        self._cancellation = cancellation
        self._temporary = None

    def __enter__(self) -> Path:
        self._path.parent.mkdir(parents=True, exist_ok=True)
        temporary = _create_temporary_path(self._path)
        self._temporary = temporary
        return temporary

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        if isinstance(exc_value, _UnitRefusedError):
            _name_refusal(exc_value, self._path)
        temporary = self._temporary
        if temporary is None:
            return
        try:
            if exc_type is None:
                self._place(temporary)
        finally:
            leftover = self._temporary
            self._temporary = None
            if leftover is not None:
                _remove_if_present(leftover)

    def _place(self, temporary: Path) -> None:
        if _cancel_requested(self._cancellation):
            return
        _sync_file(temporary)
        if _cancel_requested(self._cancellation):
            return
        os.replace(temporary, self._path)
        self._temporary = None
        # The new content is in place; only the durability of the rename is left.
        _sync_directory(self._path.parent)


def _atomic_native_path(path: Path, cancellation: _CancellationToken | None) -> _AtomicNativePath:
    """A context whose value is a temporary path beside `path`, placed over `path` on a clean
    exit."""
    return _AtomicNativePath(path, cancellation)


def export_vemra(
    document: Structure, filepath: StrPath, *, resolve_placeholders: bool = True
) -> None:
    """Writes `document` to `filepath` in the line format; the target is replaced only by a
    complete file."""
    prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
    _export_vemra(prepared, filepath, None)


async def export_vemra_async(
    document: Structure, filepath: StrPath, *, resolve_placeholders: bool = True
) -> None:
    """`export_vemra` on a worker thread; a cancellation stops it at the next unit, waits until
    it has stopped, and then raises `CancelledError`."""
    import asyncio

    cancellation = threading.Event()
    prepared = prepare_export_document(document, resolve_placeholders=resolve_placeholders)
    worker: asyncio.Task[None] = asyncio.create_task(
        asyncio.to_thread(_export_vemra, prepared, filepath, cancellation)
    )
    was_cancelled = False
    try:
        await asyncio.shield(worker)
    except asyncio.CancelledError:
        was_cancelled = True
    if was_cancelled:
        cancellation.set()
        await _quiesce_cancelled_worker(worker)
        raise asyncio.CancelledError()


# Also the writer of the streaming target split's spools (data/targets.py).
def _export_vemra(
    document: Structure, filepath: StrPath, cancellation: _CancellationToken | None
) -> None:
    """Writes every unit of `document` through the native writer into an atomic output.

    A set token ends the export quietly with the target untouched (unless it was set after the
    output's last check); callers that must report a cancellation test the token themselves.
    """
    target = Path(filepath)
    items = iter(_iter_items(document))
    try:
        with _atomic_native_path(target, cancellation) as temporary:
            # Looked up now, on every call; the header goes positionally, in field order.
            writer_class = native_attribute("VemraWriter")
            header = [getattr(document, name) for name in HEADER_FIELDS]
            writer = writer_class(str(temporary), *header)
            try:
                for item in items:
                    pair: ExtractItem = item
                    _raise_if_cancelled(cancellation)
                    writer.write(pair[0], pair[1])
                _raise_if_cancelled(cancellation)
                writer.close()
                _raise_if_cancelled(cancellation)
            except _AsyncExportCancelled:
                # Leaving the block normally: the output finds the token set and discards.
                _abort_quietly(writer)
            except BaseException:
                _abort_quietly(writer)
                raise
    finally:
        _close_iterator(items)


def _abort_quietly(writer: Any) -> None:
    # The error that stopped the export is the one to report, not the abort's.
    with contextlib.suppress(BaseException):
        writer.abort()
