"""Cancelling an awaited one-call conversion stops it: the twin hands its worker a token and
waits for it to stop, the native converter and the TMX reader poll the thread's token as they
read, the writers poll their own, and the target is left as it was with no temporary file."""

from __future__ import annotations

import asyncio
import contextlib
import os
import threading
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import vemra.async_
import vemra.io.atomic
from vemra.data.structure import BaseStructure, Data
from vemra.exporters.tmx import _export_tmx_from_json
from vemra.exporters.xlsx import export_xlsx
from vemra.importers import (
    _convert_table_to_xliff_cancellable,
    _convert_tmx_cancellable,
    import_csv,
    import_xlsx,
)
from vemra.io.atomic import AsyncExportCancelled

OLD = b"old target"


def tmx_text(units: int) -> str:
    rows = "".join(
        f'<tu tuid="u{i}"><tuv xml:lang="en"><seg>Source text number {i}</seg></tuv>'
        f'<tuv xml:lang="de"><seg>Zieltext Nummer {i}</seg></tuv></tu>\n'
        for i in range(units)
    )
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header srclang="en" '
        'datatype="plaintext" segtype="sentence" adminlang="en" o-tmf="t" creationtool="t" '
        f'creationtoolversion="1"/><body>\n{rows}</body></tmx>\n'
    )


def leftovers(directory: Path) -> list[str]:
    return sorted(path.name for path in directory.iterdir() if path.name.endswith(".tmp"))


def table_rows(count: int) -> str:
    return "id,source,target_de\n" + "".join(f"k{i},Save {i},Speichern {i}\n" for i in range(count))


def cancelled_token() -> threading.Event:
    token = threading.Event()
    token.set()
    return token


# ---------------------------------------------------------------------------------------------
# The twins: a token for the worker, set on cancellation, and the worker waited for


@pytest.mark.parametrize("twin", ["tmx_to_xliff", "tmx_to_tmx", "tmx_to_csv"])
def test_cancelling_an_awaited_tmx_conversion_stops_it(
    twin: str, monkeypatch: pytest.MonkeyPatch, temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    source = temp_file(tmx_text(45000), "in.tmx")
    assert source.stat().st_size > 5 << 20
    target = tmp_path / "out"
    target.write_bytes(OLD)
    started = threading.Event()
    polls: list[bool] = []
    poll = vemra.io.atomic._poll_thread_cancellation

    def held_poll() -> None:
        # The conversion's first poll waits until the awaiting task has been cancelled.
        token = vemra.io.atomic._thread_cancellation()
        assert token is not None
        started.set()
        polls.append(token.wait(10))
        poll()

    # Looked up by name at every poll of the native module.
    monkeypatch.setattr(vemra.io.atomic, "_poll_thread_cancellation", held_poll)

    async def main() -> None:
        task = asyncio.create_task(getattr(vemra.async_.convert, twin)(str(source), str(target)))
        assert await asyncio.to_thread(started.wait, 10)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(main())
    # It stopped at the poll that saw the token set.
    assert polls == [True]
    assert target.read_bytes() == OLD
    assert leftovers(tmp_path) == []


def fed_through_a_pipe(
    path: Path, content: str, passes: int
) -> tuple[threading.Event, threading.Event]:
    """A named pipe at `path` that a thread writes `content` into, once for each of the
    reader's `passes` over it: the first event is set once the last pass has opened it, and the
    rest of that pass follows its first few characters when the second event is set."""
    os.mkfifo(path)
    opened = threading.Event()
    go_on = threading.Event()

    def feed() -> None:
        for _ in range(passes - 1):
            with path.open("w", encoding="utf-8") as pipe, contextlib.suppress(BrokenPipeError):
                pipe.write(content)
        with path.open("w", encoding="utf-8") as pipe:
            opened.set()
            pipe.write(content[:40])
            pipe.flush()
            go_on.wait(10)
            with contextlib.suppress(BrokenPipeError):
                pipe.write(content[40:])

    threading.Thread(target=feed, daemon=True).start()
    return opened, go_on


def whole_document_json(tmp_path: Path, count: int) -> str:
    units = {f"k{i}": Data(f"Save {i}", target=f"Speichern {i}") for i in range(count)}
    path = tmp_path / "made.json"
    vemra.Vemra(BaseStructure("en", "de", units)).output(path)
    return path.read_text(encoding="utf-8")


@pytest.mark.parametrize("twin", ["csv_to_xliff", "tmx_from_json"])
def test_cancelling_an_awaited_table_or_json_conversion_stops_it(twin: str, tmp_path: Path) -> None:
    if twin == "csv_to_xliff":
        source = tmp_path / "in.csv"
        content = table_rows(3000)
        keywords: dict[str, Any] = {"source_locale": "en", "progress": False}
        passes = 1
    else:
        source = tmp_path / "in.json"
        content = whole_document_json(tmp_path, 3000)
        keywords = {}
        # The header first, then the units.
        passes = 2
    target = tmp_path / "out"
    target.write_bytes(OLD)
    opened, go_on = fed_through_a_pipe(source, content, passes)

    async def main() -> None:
        task = asyncio.create_task(
            getattr(vemra.async_.convert, twin)(str(source), str(target), **keywords)
        )
        # The worker is reading: it cannot have finished before the cancellation.
        assert await asyncio.to_thread(opened.wait, 10)
        task.cancel()
        go_on.set()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(main())
    assert target.read_bytes() == OLD
    assert leftovers(tmp_path) == []


# ---------------------------------------------------------------------------------------------
# The engines on real files


@pytest.mark.parametrize("output", ["tmx", "xliff", "csv"])
def test_tmx_conversion_with_its_token_set_leaves_the_target(
    output: str, temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    source = temp_file(tmx_text(20), "in.tmx")
    target = tmp_path / ("out." + output)
    target.write_bytes(OLD)
    with pytest.raises(AsyncExportCancelled):
        _convert_tmx_cancellable(str(source), str(target), output, None, None, cancelled_token())
    assert target.read_bytes() == OLD
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("output", ["tmx", "xliff", "csv"])
def test_tmx_conversion_polls_the_token_while_it_reads(
    output: str, monkeypatch: pytest.MonkeyPatch, temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    # Over the few MiB that the native calls read between two polls of the thread's token.
    source = temp_file(tmx_text(45000), "in.tmx")
    assert source.stat().st_size > 5 << 20
    token = threading.Event()
    polls: list[int] = []
    poll = vemra.io.atomic._poll_thread_cancellation

    def counting_poll() -> None:
        polls.append(len(polls))
        # Set while the conversion runs: it is to stop at this very poll.
        token.set()
        poll()

    # Looked up by name at every poll of the native module.
    monkeypatch.setattr(vemra.io.atomic, "_poll_thread_cancellation", counting_poll)
    target = tmp_path / ("out." + output)
    target.write_bytes(OLD)
    with pytest.raises(AsyncExportCancelled):
        _convert_tmx_cancellable(str(source), str(target), output, None, None, token)
    assert polls == [0]
    assert target.read_bytes() == OLD
    assert leftovers(tmp_path) == []
    # Without a token the same conversion runs to its end, polling as it goes.
    polls.clear()
    token = threading.Event()
    monkeypatch.setattr(vemra.io.atomic, "_poll_thread_cancellation", poll)
    stats = _convert_tmx_cancellable(str(source), str(target), output, None, None, None)
    assert stats.units_written == 45000
    assert target.read_bytes() != OLD


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_table_conversion_with_its_token_set_leaves_the_target(
    kind: str, temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    if kind == "csv":
        source = temp_file(table_rows(3000), "in.csv")
        read = import_csv
    else:
        source = tmp_path / "in.xlsx"
        units = {f"k{i}": Data(f"Save {i}", target=f"Speichern {i}") for i in range(3000)}
        export_xlsx(BaseStructure("en", "de", units), source)
        read = import_xlsx
    target = tmp_path / "out.xlf"
    target.write_bytes(OLD)
    with pytest.raises(AsyncExportCancelled):
        _convert_table_to_xliff_cancellable(
            str(source),
            str(target),
            read,
            source_locale="en",
            target_locale=None,
            progress=False,
            cancellation=cancelled_token(),
        )
    assert target.read_bytes() == OLD
    assert leftovers(tmp_path) == []
    # Not cancelled, it converts the table.
    _convert_table_to_xliff_cancellable(
        str(source),
        str(target),
        read,
        source_locale="en",
        target_locale=None,
        progress=False,
        cancellation=threading.Event(),
    )
    assert target.read_bytes().count(b"<trans-unit") == 3000


def test_json_to_tmx_with_its_token_set_leaves_the_target(
    temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    whole = tmp_path / "whole.json"
    units = {f"k{i}": Data(f"Save {i}", target=f"Speichern {i}") for i in range(50)}
    vemra.Vemra(BaseStructure("en", "de", units)).output(whole)
    target = tmp_path / "out.tmx"
    target.write_bytes(OLD)
    _export_tmx_from_json(whole, target, cancelled_token())
    assert target.read_bytes() == OLD
    assert leftovers(tmp_path) == []
    _export_tmx_from_json(whole, target, threading.Event())
    assert target.read_bytes().count(b"<tu ") == 50
