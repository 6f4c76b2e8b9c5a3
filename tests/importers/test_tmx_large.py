"""TMX for large memories: the imports that project on a pool of threads, the batched
asynchronous stream and the callback loop over it."""

from __future__ import annotations

import asyncio
import inspect
import threading
from collections.abc import Awaitable, Callable
from pathlib import Path
from typing import Any

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from vemra import importers
from vemra.data.structure import Data
from vemra.importers import (
    TmxBatch,
    import_tmx,
    import_tmx_batches_async,
    import_tmx_parallel,
    process_tmx_async,
    stream_tmx,
    stream_tmx_parallel,
)
from vemra.parsers.interchange import NativeInterchangeItems
from vemra.parsers.tmx.parallel import TmxParallelOptions

from .support import (
    TMX_TEXT,
    CountingSource,
    FakeBar,
    Files,
    NativeRecorder,
    collect,
    header_of,
    open_paths,
)

POOL_PREFIX = "vemra-tmx-project"


def tmx_of(count: int, *, target: bool = True) -> str:
    """A TMX file of `count` units u0, u1, ... in document order."""
    units = "".join(
        f'<tu tuid="u{index}"><tuv xml:lang="en"><seg>Unit {index}</seg></tuv>'
        + (f'<tuv xml:lang="de"><seg>Einheit {index}</seg></tuv>' if target else "")
        + "</tu>"
        for index in range(count)
    )
    return f'<tmx version="1.4"><header srclang="en"/><body>{units}</body></tmx>'


def pool_threads() -> list[str]:
    return [thread.name for thread in threading.enumerate() if thread.name.startswith(POOL_PREFIX)]


def described(pairs: Any) -> list[str]:
    """Each pair in full (every field of the unit), in order."""
    return [repr(pair) for pair in pairs]


# --- Batches --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("count", "batch_size", "sizes"),
    [
        (2500, None, [1000, 1000, 500]),
        (2000, None, [1000, 1000]),
        (0, None, []),
        (2500, 1, [1] * 2500),
        (2500, 7, [7] * 357 + [1]),
        (2500, 1000, [1000, 1000, 500]),
        (2500, 4096, [2500]),
    ],
)
def test_batch_sizes(count: int, batch_size: int | None, sizes: list[int], files: Files) -> None:
    path = files.tmx(text=tmx_of(count))
    extra: dict[str, Any] = {} if batch_size is None else {"batch_size": batch_size}
    bridge = import_tmx_batches_async(path, **extra)
    batches: list[Any] = collect(bridge)
    assert [len(batch) for batch in batches] == sizes
    assert all(type(batch) is list for batch in batches)
    assert [key for batch in batches for key, _ in batch] == [f"u{i}" for i in range(count)]


def test_batch_size_below_one_fails_at_the_first_request(files: Files) -> None:
    bridge = import_tmx_batches_async(files.tmx(), batch_size=0)
    with pytest.raises(ValueError) as info:
        collect(bridge)
    assert str(info.value) == "batch_size must be at least 1"


@pytest.mark.parametrize("taken", [1, 2])
def test_batches_closed_early_close_their_source(taken: int) -> None:
    source = CountingSource([(f"u{i}", Data(f"U{i}")) for i in range(5)])
    batches = importers._iter_batches(source, 2)
    got = [next(batches) for _ in range(taken)]
    assert [len(batch) for batch in got] == [2] * taken
    assert source.reads == 2 * taken
    batches.close()  # type: ignore[attr-defined]
    assert source.closes == 1
    assert list(batches) == []


def test_batches_read_out_close_their_source_and_check_each_pair() -> None:
    source = CountingSource([("u0", Data("a")), ("u1", Data("b")), ("u2", Data("c"))])
    assert [len(batch) for batch in importers._iter_batches(source, 2)] == [2, 1]
    assert source.closes == 1
    bad = CountingSource([("u0", Data("a")), ("u1", "not a unit")])
    with pytest.raises(TypeError) as info:
        list(importers._iter_batches(bad, 5))
    assert str(info.value) == "vemra.data.structure.Data object expected; got str"
    assert bad.closes == 1


# --- The callback loop ----------------------------------------------------------------------


def test_process_is_a_coroutine_that_waits_to_be_awaited(tmp_path: Path) -> None:
    assert inspect.iscoroutinefunction(process_tmx_async)
    missing = str(tmp_path / "missing.tmx")

    async def run() -> None:
        pending = process_tmx_async(missing, _record([]))
        with pytest.raises(FileNotFoundError):
            await pending

    asyncio.run(run())


def _record(seen: list[TmxBatch]) -> Callable[[TmxBatch], Awaitable[None]]:
    async def callback(batch: TmxBatch) -> None:
        seen.append(batch)

    return callback


def test_callbacks_see_every_unit_once_in_order_one_at_a_time(files: Files) -> None:
    path = files.tmx(text=tmx_of(25))
    seen: list[TmxBatch] = []
    running: list[bool] = []

    async def callback(batch: TmxBatch) -> None:
        assert not running, "callbacks overlap"
        running.append(True)
        await asyncio.sleep(0)
        seen.append(batch)
        running.pop()

    assert asyncio.run(process_tmx_async(path, callback, batch_size=10)) is None
    assert [len(batch) for batch in seen] == [10, 10, 5]
    assert [key for batch in seen for key, _ in batch] == [f"u{i}" for i in range(25)]
    assert path not in open_paths()


def test_no_units_no_callback(files: Files) -> None:
    seen: list[TmxBatch] = []
    assert asyncio.run(process_tmx_async(files.tmx(text=tmx_of(0)), _record(seen))) is None
    assert seen == []


def _raising(seen: list[TmxBatch]) -> Callable[[TmxBatch], Any]:
    async def callback(batch: TmxBatch) -> None:
        seen.append(batch)
        raise KeyError("stop here")

    return callback


def _not_awaitable(seen: list[TmxBatch]) -> Callable[[TmxBatch], Any]:
    def callback(batch: TmxBatch) -> None:
        seen.append(batch)

    return callback


@pytest.mark.parametrize(
    ("make", "error"), [(_raising, KeyError), (_not_awaitable, TypeError)], ids=["raises", "plain"]
)
def test_a_failing_callback_ends_the_loop_and_releases_the_file(
    make: Callable[[list[TmxBatch]], Any],
    error: type[BaseException],
    files: Files,
    native: NativeRecorder,
) -> None:
    path = files.tmx(text=tmx_of(30))
    seen: list[TmxBatch] = []

    async def run() -> None:
        with pytest.raises(error):
            await process_tmx_async(path, make(seen), batch_size=10)
        # Released before the coroutine ended, not when something collects it.
        assert path not in open_paths()
        [reader] = native.readers
        assert reader.closes == 1

    asyncio.run(run())
    assert [len(batch) for batch in seen] == [10]


def test_batch_size_below_one_fails_before_any_callback(files: Files) -> None:
    seen: list[TmxBatch] = []
    with pytest.raises(ValueError, match="^batch_size must be at least 1$"):
        asyncio.run(process_tmx_async(files.tmx(), _record(seen), batch_size=0))
    assert seen == []


def test_cancelled_mid_way(files: Files, native: NativeRecorder) -> None:
    path = files.tmx(text=tmx_of(30))
    seen: list[TmxBatch] = []

    async def run() -> None:
        started = asyncio.Event()

        async def callback(batch: TmxBatch) -> None:
            seen.append(batch)
            started.set()
            await asyncio.Event().wait()

        task = asyncio.ensure_future(process_tmx_async(path, callback, batch_size=10))
        await started.wait()
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        assert path not in open_paths()
        [reader] = native.readers
        assert reader.closes == 1

    asyncio.run(run())
    assert [len(batch) for batch in seen] == [10]


# --- Parallel imports -----------------------------------------------------------------------

SEGMENTS = st.sampled_from(
    [
        "Plain text",
        "Größe ändern – ✓",
        "Open %s files",
        "Hello {0}, you have {count} items",
        'Click <bpt i="1">&lt;b&gt;</bpt>here<ept i="1">&lt;/b&gt;</ept>',
        'Line<ph x="2">&lt;br/&gt;</ph>break %(name)s',
        '<it pos="begin" x="3">&lt;i&gt;</it>tail',
        "",
    ]
)


def tmx_with(pairs: list[tuple[str, str]]) -> str:
    units = "".join(
        f'<tu tuid="u{index}"><tuv xml:lang="en"><seg>{source}</seg></tuv>'
        f'<tuv xml:lang="de"><seg>{target}</seg></tuv></tu>'
        for index, (source, target) in enumerate(pairs)
    )
    return f'<tmx version="1.4"><header srclang="en"/><body>{units}</body></tmx>'


@settings(
    max_examples=12, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture]
)
@given(pairs=st.lists(st.tuples(SEGMENTS, SEGMENTS), max_size=40), include_tags=st.booleans())
def test_parallel_equals_sequential(
    pairs: list[tuple[str, str]], include_tags: bool, files: Files, bars: list[FakeBar]
) -> None:
    path = files.tmx(text=tmx_with(pairs))
    expected = described(stream_tmx(path, include_tags=include_tags).items)
    whole = described(import_tmx(path, include_tags=include_tags).data.items())
    assert whole == expected
    for workers in (1, 2, 4):
        for batch_units in (1, 7, 5000):
            options = TmxParallelOptions(workers=workers, batch_units=batch_units, batch_bytes=1024)
            streamed = stream_tmx_parallel(path, options=options, include_tags=include_tags)
            assert described(streamed.items) == expected
            document = import_tmx_parallel(path, options=options, include_tags=include_tags)
            assert described(document.data.items()) == expected
    assert pool_threads() == []


def test_stream_parallel_has_the_header_of_the_plain_stream(files: Files) -> None:
    path = files.tmx()
    plain = stream_tmx(path, target_language="de")
    parallel = stream_tmx_parallel(path, target_language="de")
    assert isinstance(plain.items, NativeInterchangeItems)
    assert not isinstance(parallel.items, NativeInterchangeItems)
    assert header_of(parallel) == header_of(plain)
    assert (parallel.export_origin, parallel.export_timestamp) == ("", "")
    assert [key for key, _ in parallel.items] == [key for key, _ in plain.items]


def test_whole_parallel_import_header_and_bar(files: Files, bars: list[FakeBar]) -> None:
    path = files.tmx()
    document = import_tmx_parallel(path)
    reference = import_tmx(path)
    header = header_of(document)
    # The file's header names no target: the header reader takes the first unit's, as the
    # streamed header does and as the sequential import ends up with.
    plain = header_of(stream_tmx(path))
    for name in ("export_origin", "export_timestamp"):
        assert header.pop(name) == getattr(reference, name) != plain.pop(name)
    assert header == plain
    assert header["target_locales"] == reference.target_locales == ("de",)
    assert header["target_locale"] == reference.target_locale == "de"
    assert described(document.data.items()) == described(reference.data.items())
    assert [bar.kwargs["desc"] for bar in bars] == ["Parsing TMX", "Parsing TMX"]
    assert all(bar.closes == 1 for bar in bars)
    bars.clear()
    import_tmx_parallel(path, progress=False)
    assert bars == []
    assert path not in open_paths()


TWO_TARGETS = (
    '<tmx version="1.4"><header srclang="en"/><body>'
    '<tu tuid="a"><tuv xml:lang="en"><seg>One</seg></tuv><tuv xml:lang="de"><seg>Eins</seg></tuv>'
    '<tuv xml:lang="fr"><seg>Un</seg></tuv></tu>'
    '<tu tuid="b"><tuv xml:lang="en"><seg>Two</seg></tuv><tuv xml:lang="fr"><seg>Deux</seg></tuv>'
    "</tu></body></tmx>"
)


@pytest.mark.parametrize(
    ("target_language", "targets"),
    [
        (None, {"a": (None, {"de": "Eins", "fr": "Un"}), "b": (None, {"fr": "Deux"})}),
        ("fr", {"a": ("Un", {}), "b": ("Deux", {})}),
    ],
)
def test_one_target_is_selected_only_when_the_caller_names_one(
    target_language: str | None, targets: dict[str, Any], files: Files
) -> None:
    path = files.tmx(text=TWO_TARGETS)
    document = import_tmx_parallel(path, None, target_language, progress=False)
    assert {
        key: (unit.target, {locale: target.text for locale, target in unit.targets.items()})
        for key, unit in document.data.items()
    } == targets
    streamed = list(stream_tmx_parallel(path, None, target_language).items)
    assert described(streamed) == described(document.data.items())
    assert described(streamed) == described(stream_tmx(path, None, target_language).items)


@pytest.mark.parametrize(
    ("options", "message"),
    [
        (TmxParallelOptions(workers=-1), "workers must be zero (automatic) or positive"),
        (TmxParallelOptions(workers=65), "workers must not exceed 64"),
        (TmxParallelOptions(batch_units=0), "batch_units must be at least 1"),
        (TmxParallelOptions(batch_bytes=1023), "batch_bytes must be at least 1024"),
        (TmxParallelOptions(max_pending_batches=0), "max_pending_batches must be at least 1"),
    ],
)
def test_options_out_of_bounds(options: TmxParallelOptions, message: str, files: Files) -> None:
    path = files.tmx()
    with pytest.raises(ValueError) as info:
        import_tmx_parallel(path, options=options, progress=False)
    assert str(info.value) == message
    document = stream_tmx_parallel(path, options=options)
    with pytest.raises(ValueError) as info:
        next(iter(document.items))
    assert str(info.value) == message
    assert path not in open_paths()


@pytest.mark.compiled
def test_options_of_another_type_are_refused_at_the_call(files: Files) -> None:
    for entry in (import_tmx_parallel, stream_tmx_parallel):
        with pytest.raises(TypeError, match="TmxParallelOptions"):
            entry(files.tmx(), options={"workers": 2})  # type: ignore[arg-type]


ENTRY_POINTS: list[Callable[[str], Any]] = [
    import_tmx_parallel,
    stream_tmx_parallel,
    import_tmx_batches_async,
    lambda path: asyncio.run(process_tmx_async(path, _record([]))),
]


@pytest.mark.parametrize(
    "entry", ENTRY_POINTS, ids=["import_parallel", "stream_parallel", "batches", "process"]
)
def test_root_check(entry: Callable[[str], Any], files: Files) -> None:
    path = files.xliff("a.tmx")
    before = open_paths()
    with pytest.raises(ValueError) as info:
        entry(path)
    assert str(info.value) == f"Expected TMX XML root in {path!r}, found 'xliff'"
    assert open_paths() - before == set()


def test_header_errors_surface_at_the_call(files: Files) -> None:
    path = files.tmx(text=TMX_TEXT[: TMX_TEXT.index("<body>") - 20])
    for entry in (import_tmx_parallel, stream_tmx_parallel):
        with pytest.raises(ValueError):
            entry(path)
    assert path not in open_paths()
