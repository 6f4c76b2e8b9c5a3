"""Streams of every format consumed in several patterns: nothing of the file stays open once
the items are closed, or read to their end."""

from __future__ import annotations

import gc
from collections.abc import Callable
from typing import Any

import pytest

from vemra.data.structure import Data
from vemra.importers import stream_file

from .support import Files, open_paths

FIVE = [(f"u{index}", Data(f"Unit {index}")) for index in range(5)]
ROWS = "id,en,de\n" + "".join(f"u{index},Unit {index},Einheit {index}\n" for index in range(5))
TUS = "".join(
    f'<tu tuid="u{index}"><tuv xml:lang="en"><seg>Unit {index}</seg></tuv>'
    f'<tuv xml:lang="de"><seg>Einheit {index}</seg></tuv></tu>'
    for index in range(5)
)
TRANS_UNITS = "".join(
    f'<trans-unit id="u{index}"><source>Unit {index}</source></trans-unit>' for index in range(5)
)

WRITERS: dict[str, Callable[[Files], str]] = {
    "vemra": lambda files: files.vemra(units=FIVE),
    "vemra_json": lambda files: files.vemra_json(
        units={key: {"source": unit.source} for key, unit in FIVE}
    ),
    "tmx": lambda files: files.tmx(
        text=f'<tmx version="1.4"><header srclang="en"/><body>{TUS}</body></tmx>'
    ),
    "xliff": lambda files: files.xliff(
        text='<xliff version="1.2"><file original="f" source-language="en"><body>'
        f"{TRANS_UNITS}</body></file></xliff>"
    ),
    "csv": lambda files: files.csv(text=ROWS),
    "xlsx": lambda files: files.xlsx(rows=[line.split(",") for line in ROWS.splitlines()]),
    "po": lambda files: files.po(
        text="".join(f'msgid "Unit {index}"\nmsgstr ""\n\n' for index in range(5))
    ),
    "json_i18n": lambda files: files.json_i18n(
        source={f"u{index}": f"Unit {index}" for index in range(5)}
    ),
    "html": lambda files: files.html(
        text="<html><body>"
        + "".join(f"<p>Unit {index}</p>" for index in range(5))
        + "</body></html>"
    ),
    "idml": lambda files: files.idml(paragraphs=[f"Unit {index}" for index in range(5)]),
}
# The streams that release their file when closed before any unit was taken; the others keep
# their reader until the document is dropped.
RELEASED_UNSTARTED = {"tmx", "xliff", "csv", "xlsx", "po", "json_i18n", "html", "idml"}


@pytest.mark.parametrize("taken", [0, 1, 3, 5])
@pytest.mark.parametrize("kind", sorted(WRITERS))
def test_stream_consumed_then_closed(kind: str, taken: int, files: Files) -> None:
    path = WRITERS[kind](files)
    before = open_paths()
    document = stream_file(path, runtime_placeholders=False, inline_placeholders=False)
    items: Any = iter(document.items)
    got = [next(items)[1].source for _ in range(taken)]
    assert got == [f"Unit {index}" for index in range(taken)]
    if hasattr(items, "close"):
        items.close()
    assert list(items) == []
    gc.collect()
    if taken or kind in RELEASED_UNSTARTED:
        assert path not in open_paths()
    del document, items
    gc.collect()
    assert open_paths() - before == set()


@pytest.mark.parametrize("kind", sorted(WRITERS))
def test_stream_read_to_the_end(kind: str, files: Files) -> None:
    path = WRITERS[kind](files)
    document = stream_file(path, runtime_placeholders=False, inline_placeholders=False)
    assert [unit.source for _, unit in document.items] == [f"Unit {index}" for index in range(5)]
    gc.collect()
    assert path not in open_paths()
