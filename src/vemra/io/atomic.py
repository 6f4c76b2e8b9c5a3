"""Atomic output and cooperative cancellation, the one way every writer produces a file, and the
private spool databases that readers and writers keep on disk for the length of one call.

A write goes into a hidden temporary file beside its target, which is flushed, synced and then
renamed over the target, so a reader sees the old file or the whole new one. Any error or
cancellation up to the rename removes the temporary file and leaves the target as it was.

A spool database is one SQLite file in a temporary directory of its own; whoever opens it names
the directory's prefix, the file, the settings and the tables, and removes it on every exit.

Clean-up after a killed process: a process that dies while it writes (SIGKILL, power loss)
cannot remove its temporary file. The target keeps its old content, and the leftover stands in
the target's directory as "." + the target's file name + "." + eight characters of
[a-z0-9_] + ".tmp" (for "out.po": ".out.po.k3x_9qzt.tmp"). Such files hold no committed data;
delete them once no writer is running on that directory.
"""

from __future__ import annotations

import contextlib
import errno
import os
import sys
import tempfile
import threading
from collections.abc import Callable, Iterable
from pathlib import Path
from types import TracebackType
from typing import IO, TYPE_CHECKING, Any, BinaryIO, Final, TextIO, cast

# Every writer comes here, most of them blocking: asyncio (and with it the SSL support of its
# event loops) is loaded by the first awaited export, SQLite by the first spool database.
if TYPE_CHECKING:
    import asyncio
    import sqlite3

__all__ = [
    "AsyncExportCancelled",
    "atomic_output_path",
    "raise_if_cancelled",
    "run_cancellable_export",
]

# A file system that cannot sync a directory says so with one of these; that is the platform
# not supporting the sync, as on Windows, not a failure of the write.
_UNSUPPORTED_SYNC_ERRNOS: Final = frozenset({errno.EINVAL, errno.ENOTSUP, errno.EOPNOTSUPP})


class AsyncExportCancelled(Exception):
    """An export stopped because its cancellation token was set."""


def raise_if_cancelled(cancellation: threading.Event | None) -> None:
    """Raises `AsyncExportCancelled` once the token is set; None means not cancellable."""
    if cancellation is not None and cancellation.is_set():
        raise AsyncExportCancelled()


# The token of the blocking work on each thread, for the calls that take none of their own: the
# native module's long calls poll it by name (`_poll_thread_cancellation`) every few MiB they
# read, the native conversions' atomic output (parsers/interchange.py) commits only while it is
# not set, and the collection of an imported document's units (importers.py, which opens the
# scopes) polls it too.
_THREAD_CANCELLATION: Final = threading.local()


class _CancellationScope:
    """Makes `cancellation` the token of the current thread's work until the scope ends; the
    token the thread had before comes back then."""

    _cancellation: threading.Event | None
    _previous: threading.Event | None

    def __init__(self, cancellation: threading.Event | None) -> None:
        self._cancellation = cancellation
        self._previous = None

    def __enter__(self) -> None:
        self._previous = _thread_cancellation()
        _THREAD_CANCELLATION.token = self._cancellation

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        _THREAD_CANCELLATION.token = self._previous


def _thread_cancellation() -> threading.Event | None:
    token: threading.Event | None = getattr(_THREAD_CANCELLATION, "token", None)
    return token


def _poll_thread_cancellation() -> None:
    """Raises `AsyncExportCancelled` once the token of the current thread's work is set."""
    raise_if_cancelled(_thread_cancellation())


async def run_cancellable_export[T](worker_fn: Callable[[threading.Event], T]) -> T:
    """Runs `worker_fn(token)` on a worker thread; cancelling the caller sets the token and
    waits for the worker to stop before the cancellation is passed on."""
    import asyncio

    cancellation = threading.Event()
    worker: asyncio.Task[T] = asyncio.create_task(asyncio.to_thread(worker_fn, cancellation))
    try:
        return await asyncio.shield(worker)
    except asyncio.CancelledError:
        pass
    # Only a cancellation gets here: the worker's own result or failure has left above.
    cancellation.set()
    await _quiesce_cancelled_worker(worker)
    raise asyncio.CancelledError()


# Shared with the line-format writer's awaited twin (exporters/vemra.py).
async def _quiesce_cancelled_worker(worker: asyncio.Task[Any]) -> None:
    """Waits until the worker task is done, absorbing further cancellations, and drops its
    outcome so that the event loop never reports it as unretrieved."""
    import asyncio

    while not worker.done():
        try:
            await asyncio.shield(worker)
        except asyncio.CancelledError:
            continue
        except BaseException:
            return
    if worker.cancelled():
        return
    with contextlib.suppress(BaseException):
        worker.result()


def _fsync_directory(path: Path) -> None:
    """Syncs the entry table of the directory `path`, where the platform supports it."""
    flag: int | None = getattr(os, "O_DIRECTORY", None)
    if flag is None:
        return
    descriptor = os.open(path, flag)
    try:
        os.fsync(descriptor)
    except OSError as error:
        if error.errno not in _UNSUPPORTED_SYNC_ERRNOS:
            raise
    finally:
        os.close(descriptor)


class _AtomicOutput(contextlib.AbstractContextManager[BinaryIO | TextIO]):
    """A temporary file beside `_path` that the exit moves over it, or removes."""

    _path: Path
    _mode: str
    _cancellation: threading.Event | None
    _encoding: str | None
    _newline: str | None
    _stream: IO[Any] | None
    # Non-empty exactly while a temporary file exists that this object must place or delete.
    _temporary_path: str

    def __init__(
        self,
        path: Path,
        mode: str,
        cancellation: threading.Event | None,
        encoding: str | None,
        newline: str | None,
    ) -> None:
        self._path = path
        self._mode = mode
        self._cancellation = cancellation
        self._encoding = encoding
        self._newline = newline
        self._stream = None
        self._temporary_path = ""

    def __enter__(self) -> BinaryIO | TextIO:
        parent = self._path.parent
        parent.mkdir(parents=True, exist_ok=True)
        # Created exclusively with owner-only permissions; the wrapper's `name` is the path.
        stream: IO[Any] = tempfile.NamedTemporaryFile(
            mode=self._mode,
            dir=parent,
            prefix="." + self._path.name + ".",
            suffix=".tmp",
            delete=False,
            encoding=self._encoding,
            newline=self._newline,
        )
        self._stream = stream
        self._temporary_path = str(stream.name)
        return cast(BinaryIO | TextIO, stream)

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        stream = self._stream
        temporary_path = self._temporary_path
        if isinstance(exc_value, _UnitRefusedError):
            _name_refusal(exc_value, self._path)
        try:
            if stream is not None and temporary_path and exc_type is None:
                raise_if_cancelled(self._cancellation)
                stream.flush()
                os.fsync(stream.fileno())
                stream.close()
                raise_if_cancelled(self._cancellation)
                os.replace(temporary_path, self._path)
                self._temporary_path = ""
                # The new content is in place from here on; only the rename's durability is left.
                _fsync_directory(self._path.parent)
        finally:
            try:
                if stream is not None and not stream.closed:
                    with contextlib.suppress(OSError, ValueError):
                        stream.close()
                leftover = self._temporary_path
                if leftover:
                    with contextlib.suppress(FileNotFoundError):
                        os.unlink(leftover)
            finally:
                self._stream = None
                self._temporary_path = ""


def atomic_output_path(
    path: Path,
    mode: str = "wb",
    *,
    cancellation: threading.Event | None = None,
    encoding: str | None = None,
    newline: str | None = None,
) -> _AtomicOutput:
    """A context manager whose stream is written into place atomically on a clean exit."""
    return _AtomicOutput(path, mode, cancellation, encoding, newline)


# Shared with the CSV, XLSX and HTML writers (exporters/csv.py, exporters/xlsx.py,
# exporters/html.py).
def _naming_the_target(error: OSError, target: Path) -> OSError | None:
    """The failure `error` naming the export's target, which a failed write or sync of an open
    file does not name (a full disk, an I/O error); None when `error` names a file itself."""
    if error.filename is not None:
        return None
    if error.errno is None:
        return OSError(str(target) + ": " + str(error))
    return OSError(error.errno, error.strerror, str(target))


class _UnitRefusedError(ValueError):
    """A unit the writer cannot write as it stands (a translation holding a placeholder token
    that names none of its codes). Raised where the units are prepared, which knows nothing of
    the output; the writer's `_NamingTheTarget` adds the file to the message."""

    def __init__(self, message: str) -> None:
        super().__init__(message)
        self.target_named = False


def _name_refusal(error: _UnitRefusedError, target: object) -> None:
    """Names `target` after the message of `error`, once however many scopes it leaves."""
    if not getattr(error, "target_named", True):
        error.target_named = True
        error.args = (str(error) + " (writing " + str(target) + ")",)


class _NamingTheTarget:
    """Within it, a failure of the output that names no file (a failed write or sync of an open
    file: a full disk, a file-size limit, an I/O error) and a failure of the writer's spool
    database (which meets the same limits) are made to name the export's target: the same
    error object goes on, an `OSError` with the target as its file name, an SQLite error with
    the target before its message. A unit refused on the way names the file it was being
    written to after its message."""

    _target: Path

    def __init__(self, target: Path) -> None:
        self._target = target

    def __enter__(self) -> None:
        return None

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        if isinstance(error, OSError):
            if error.filename is None:
                if error.errno is None:
                    error.args = (str(self._target) + ": " + str(error),)
                else:
                    error.filename = str(self._target)
        elif isinstance(error, _UnitRefusedError):
            _name_refusal(error, self._target)
        elif error is not None and _is_sqlite_error(error):
            error.args = (str(self._target) + ": " + str(error),)


def _is_sqlite_error(error: BaseException) -> bool:
    # SQLite is loaded by the first spool: an error can only be its own once it is.
    module = sys.modules.get("sqlite3")
    return module is not None and isinstance(error, module.Error)


# The spool pair, shared by the PO and JSON i18n readers and writers and the regeneration.
def _open_spool_database(
    prefix: str,
    filename: str,
    setup: Iterable[str],
    *,
    check_same_thread: bool = True,
    fill: Callable[[sqlite3.Connection], object] | None = None,
) -> tuple[tempfile.TemporaryDirectory[str], sqlite3.Connection]:
    """A new temporary directory named from `prefix` and the SQLite database `filename` in it,
    with the statements of `setup` run in order and then `fill`.

    Any failure, an interruption included, closes the connection and removes the directory
    before it propagates; a failure of that removal never takes its place.
    """
    import sqlite3

    directory = tempfile.TemporaryDirectory(prefix=prefix)
    connection: sqlite3.Connection | None = None
    try:
        connection = sqlite3.connect(
            os.path.join(directory.name, filename), check_same_thread=check_same_thread
        )
        for statement in setup:
            connection.execute(statement)
        if fill is not None:
            fill(connection)
    except BaseException:
        try:
            if connection is not None:
                connection.close()
        finally:
            _remove_spool_directory(directory, quiet=True)
        raise
    return directory, connection


# The other half of the spool pair (see `_open_spool_database`).
def _close_spool_database(
    connection: sqlite3.Connection,
    directory: tempfile.TemporaryDirectory[str],
    *,
    quiet_removal: bool = False,
) -> None:
    """Closes `connection`, then removes `directory` also when closing failed. A failure of
    closing is raised after the removal; a failure of the removal is raised in its place unless
    `quiet_removal` asks to keep the error already leaving."""
    try:
        connection.close()
    finally:
        _remove_spool_directory(directory, quiet=quiet_removal)


def _remove_spool_directory(directory: tempfile.TemporaryDirectory[str], *, quiet: bool) -> None:
    if quiet:
        with contextlib.suppress(OSError):
            directory.cleanup()
    else:
        directory.cleanup()
