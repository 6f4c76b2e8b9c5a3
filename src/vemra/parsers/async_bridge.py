"""Drives a blocking iterator from asyncio code in bounded, prefetched batches.

One worker at a time runs on a thread of the loop's default executor and reads one prefetch
window: at most `maxsize - 1` batches (one at least) and an end-of-window marker, which always fit
into the queue. The next window starts only when the consumer has used up what the last one
produced, so memory stays bounded and the source is used by one thread at a time, though not
always the same thread.

`bridge_extraction` is how every reader's `extract_async` makes its bridge: over a factory that
starts the reader's projected pass with the caller's projection keywords. `ClosingIterator`
hands out the items of a pass so that a pass dropped unfinished still releases what it holds.
"""

from __future__ import annotations

import functools
import threading
from collections.abc import Callable, Iterable, Iterator
from typing import TYPE_CHECKING, Any, Final, Protocol, cast

from vemra.placeholders import PlaceholderSyntax
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

# asyncio (and with it the SSL support of its event loops) is loaded by the first bridge made,
# not by every module that can make one.
if TYPE_CHECKING:
    import asyncio

__all__ = ["AsyncExtractionBatch", "AsyncExtractionBridge", "ClosingIterator", "bridge_extraction"]

# How long a worker waits for a hand-over before it looks at the stop flag again.
_HANDOVER_WAIT_SECONDS: Final = 0.05
# Items per hand-over unless the owner of the bridge asks for another size.
_DEFAULT_BATCH_SIZE: Final = 128


class _Closable(Protocol):
    def close(self) -> None: ...


class _ClosableIterator[T](Protocol):
    def __next__(self) -> T: ...
    def close(self) -> None: ...


class AsyncExtractionBatch[T]:
    """One queue entry: items in source order, the source's error that follows them, the end of
    the source, or the end of a prefetch window."""

    def __init__(
        self,
        items: list[T] | None = None,
        error: BaseException | None = None,
        done: bool = False,
        window_done: bool = False,
    ) -> None:
        self.items = items
        self.error = error
        self.done = done
        self.window_done = window_done

    def __repr__(self) -> str:
        count = None if self.items is None else len(self.items)
        return (
            f"AsyncExtractionBatch(items={count}, error={self.error!r}, done={self.done}, "
            f"window_done={self.window_done})"
        )


def _no_items() -> Iterator[Any]:
    return iter(())


class AsyncExtractionBridge[T]:
    """Async iterator and async context manager over a blocking iterator of items, or (through
    `from_batches`) over an iterator of ready-made lists. Its exit and `aclose()` stop the worker
    and close the source iterator."""

    def __init__(
        self,
        iterator_factory: Callable[[], Iterator[T]],
        maxsize: int = 4,
        batch_size: int = _DEFAULT_BATCH_SIZE,
    ) -> None:
        # First of all: the finaliser reads it, even on an instance whose checks failed.
        self._stop = threading.Event()
        if maxsize < 1:
            raise ValueError("maxsize must be at least 1")
        if batch_size < 1:
            raise ValueError("batch_size must be at least 1")
        self._iterator_factory = iterator_factory
        self._iterator: Iterator[T] | None = None
        self._batch_iterator_factory: Callable[[], Iterator[list[T]]] | None = None
        self._batch_iterator: Iterator[list[T]] | None = None
        import asyncio

        self._queue: asyncio.Queue[AsyncExtractionBatch[T]] = asyncio.Queue(maxsize)
        self._window_batches = max(maxsize - 1, 1)
        self._batch_size = batch_size
        self._current_batch: list[T] = []
        self._batch_index = 0
        self._pending_error: BaseException | None = None
        self._done_after_batch = False
        self._producer: asyncio.Task[None] | None = None
        self._close_task: asyncio.Task[None] | None = None
        self._closed = False
        # Held by a worker for its whole window and by the closing of the iterators, so that a
        # clean-up cut short (as at loop shutdown) still never closes a source in use.
        self._source_lock = threading.Lock()

    @classmethod
    def from_batches(
        cls, batch_iterator_factory: Callable[[], Iterator[list[T]]], maxsize: int = 4
    ) -> AsyncExtractionBridge[T]:
        """A bridge whose worker forwards each non-empty list of the iterator as one batch."""
        bridge: AsyncExtractionBridge[T] = cls(_no_items, maxsize=maxsize)
        bridge._batch_iterator_factory = batch_iterator_factory
        return bridge

    def __aiter__(self) -> AsyncExtractionBridge[T]:
        return self

    async def __aenter__(self) -> AsyncExtractionBridge[T]:
        return self

    async def __aexit__(self, exc_type: object, exc_value: object, traceback: object) -> None:
        await self.aclose()

    def __del__(self) -> None:
        # When the compiled argument checks refused the call, __init__ never ran and the flag
        # is missing; only the generic lookup reports that instead of reading an empty slot.
        stop: threading.Event | None = getattr(self, "_stop", None)
        if stop is not None:
            stop.set()

    async def __anext__(self) -> T:
        if self._closed:
            raise StopAsyncIteration
        while True:
            if self._batch_index < len(self._current_batch):
                item = self._current_batch[self._batch_index]
                self._batch_index += 1
                return item
            pending = self._pending_error
            if pending is not None:
                self._pending_error = None
                await self.aclose()
                raise pending
            if self._done_after_batch:
                await self.aclose()
                raise StopAsyncIteration
            if self._queue.empty():
                self._ensure_prefetch()
            result = await self._queue.get()
            if result.window_done:
                producer = self._producer
                if producer is not None:
                    import asyncio

                    await asyncio.shield(producer)
                    if self._producer is producer:
                        self._producer = None
                continue
            items = result.items
            if items:
                self._current_batch = items
                self._batch_index = 0
                self._pending_error = result.error
                self._done_after_batch = result.done
                continue
            error = result.error
            if error is not None:
                await self.aclose()
                raise error
            if result.done:
                await self.aclose()
                raise StopAsyncIteration

    async def aclose(self) -> None:
        """Stops the worker and closes the source; every call waits for the one clean-up."""
        import asyncio

        close_task = self._close_task
        if close_task is None:
            self._closed = True
            self._stop.set()
            close_task = asyncio.create_task(self._close())
            self._close_task = close_task
        await asyncio.shield(close_task)

    async def _close(self) -> None:
        import asyncio

        producer = self._producer
        failure: BaseException | None = None
        if producer is not None:
            try:
                await producer
            except BaseException as error:
                failure = error
        self._producer = None
        await asyncio.to_thread(self._close_iterator)
        self._current_batch = []
        self._batch_index = 0
        self._pending_error = None
        self._done_after_batch = True
        while not self._queue.empty():
            self._queue.get_nowait()
        if failure is not None:
            raise failure

    def _ensure_prefetch(self) -> None:
        if self._closed or self._stop.is_set():
            return
        if self._pending_error is not None or self._done_after_batch:
            return
        producer = self._producer
        if producer is not None:
            if not producer.done():
                return
            self._producer = None
        if not self._queue.empty():
            return
        self._start(self._window_batches)

    def _start(self, max_batches: int) -> None:
        import asyncio

        loop = asyncio.get_running_loop()

        def produce() -> None:
            with self._source_lock:
                # Stopped before this thread got to run: the source is not touched (or opened).
                if self._stop.is_set():
                    return
                batch_factory = self._batch_iterator_factory
                if batch_factory is not None:
                    batches = self._batch_iterator
                    if batches is None:
                        try:
                            batches = batch_factory()
                        except BaseException as error:
                            self._put(loop, AsyncExtractionBatch(error=error))
                            return
                        self._batch_iterator = batches
                    for _ in range(max_batches):
                        if self._stop.is_set():
                            return
                        try:
                            # The compiled assignment refuses anything but a list.
                            batch: list[T] = next(batches)
                        except StopIteration:
                            self._put(loop, AsyncExtractionBatch(done=True))
                            return
                        except BaseException as error:
                            self._put(loop, AsyncExtractionBatch(error=error))
                            return
                        if batch and not self._put(loop, AsyncExtractionBatch(batch)):
                            return
                    self._put(loop, AsyncExtractionBatch(window_done=True))
                    return
                items = self._iterator
                if items is None:
                    try:
                        items = self._iterator_factory()
                    except BaseException as error:
                        self._put(loop, AsyncExtractionBatch(error=error))
                        return
                    self._iterator = items
                size = self._batch_size
                for _ in range(max_batches):
                    collected: list[T] = []
                    while len(collected) < size:
                        if self._stop.is_set():
                            return
                        try:
                            item = next(items)
                        except StopIteration:
                            self._put(loop, AsyncExtractionBatch(collected or None, done=True))
                            return
                        except BaseException as error:
                            self._put(loop, AsyncExtractionBatch(collected or None, error))
                            return
                        collected.append(item)
                    if not self._put(loop, AsyncExtractionBatch(collected)):
                        return
                self._put(loop, AsyncExtractionBatch(window_done=True))

        producer = asyncio.create_task(asyncio.to_thread(produce))
        producer.add_done_callback(self._worker_finished)
        self._producer = producer

    def _worker_finished(self, task: asyncio.Task[None]) -> None:
        # A worker that fails in its own right (a hand-over refused, the executor shut down)
        # puts no entry; hand its exception to the consumer, who may be waiting on the queue.
        if task.cancelled():
            return
        failure = task.exception()
        if failure is not None and not self._queue.full():
            self._queue.put_nowait(AsyncExtractionBatch(error=failure))

    def _put(self, loop: asyncio.AbstractEventLoop, result: AsyncExtractionBatch[T]) -> bool:
        """Hands one entry to the loop's queue; False when the worker must stop."""
        import asyncio
        import concurrent.futures

        if self._stop.is_set():
            return False
        put = self._queue.put(result)
        try:
            future = asyncio.run_coroutine_threadsafe(put, loop)
        except RuntimeError:
            put.close()
            return False
        while True:
            try:
                future.result(timeout=_HANDOVER_WAIT_SECONDS)
                return True
            except TimeoutError:
                if self._stop.is_set():
                    future.cancel()
                    return False
            except concurrent.futures.CancelledError:
                return False

    def _close_iterator(self) -> None:
        with self._source_lock:
            items = self._iterator
            self._iterator = None
            batches = self._batch_iterator
            self._batch_iterator = None
            self._close_candidate(items)
            self._close_candidate(batches)

    def _close_candidate(self, candidate: object) -> None:
        if hasattr(candidate, "close"):
            cast(_Closable, candidate).close()


def bridge_extraction[T](
    extract: Callable[..., Iterator[T]],
    *,
    include_tags: bool,
    tag_syntax: TagSyntax,
    unsupported_tags: UnsupportedTagPolicy,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    placeholder_syntaxes: Iterable[PlaceholderSyntax | str] | None,
    batch_size: int = _DEFAULT_BATCH_SIZE,
) -> AsyncExtractionBridge[T]:
    """A bridge over one projected pass of a reader: its worker thread calls `extract` (the
    reader's `extract`) with these keywords when the caller starts iterating, so that nothing
    is opened before."""
    factory: Callable[[], Iterator[T]] = functools.partial(
        extract,
        include_tags=include_tags,
        tag_syntax=tag_syntax,
        unsupported_tags=unsupported_tags,
        runtime_placeholders=runtime_placeholders,
        inline_placeholders=inline_placeholders,
        placeholder_syntaxes=placeholder_syntaxes,
    )
    return AsyncExtractionBridge(factory, batch_size=batch_size)


class ClosingIterator[T]:
    """The items of a generator, which is closed when this is closed or dropped, so that the
    file, reader or scratch index it holds is released: a compiled generator that is merely
    dropped never runs its clean-up, an interpreted one does."""

    _items: _ClosableIterator[T]

    def __init__(self, items: Iterator[T]) -> None:
        # Any generator: the package's passes are generators, which can be closed.
        self._items = cast(_ClosableIterator[T], items)

    def __iter__(self) -> ClosingIterator[T]:
        return self

    def __next__(self) -> T:
        return next(self._items)

    def close(self) -> None:
        self._items.close()

    def __del__(self) -> None:
        self._items.close()
