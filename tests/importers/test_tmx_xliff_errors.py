"""Bad TMX and XLIFF input through every import road: errors that name the file and the
position, a word of a non-XML file never reported as its root, and no file left open for the
garbage collector to find."""

from __future__ import annotations

import asyncio
import gc
import warnings
from collections.abc import Callable
from pathlib import Path
from typing import Any
from xml.etree.ElementTree import ParseError

import pytest

from vemra.format_detection import detect_format
from vemra.importers import (
    import_file,
    import_file_async,
    import_tmx,
    import_tmx_async,
    import_tmx_parallel,
    import_xliff,
    import_xliff_async,
    stream_file,
    stream_tmx,
    stream_tmx_parallel,
    stream_xliff,
)

from .support import PO_TEXT, TMX_TEXT, XLIFF_TEXT, open_paths

OFF = {"runtime_placeholders": False, "inline_placeholders": False}


async def _drain(stream: Any) -> list[Any]:
    async with stream:
        return [item async for item in stream]


def _all(document: Any) -> Any:
    """Whatever a road returned, read to its end."""
    items = getattr(document, "items", None)
    if items is not None:
        return list(items)
    if hasattr(document, "__aiter__"):
        return asyncio.run(_drain(document))
    return document


# The roads that scan an XLIFF file for its PO header before the native reader reads a unit;
# those through `import_file` find the format by the first element.
XLIFF_ROADS: dict[str, Callable[[str], Any]] = {
    "import_xliff": lambda path: import_xliff(path, **OFF),
    "stream_xliff": lambda path: _all(stream_xliff(path, **OFF)),
    "import_xliff_async": lambda path: _all(import_xliff_async(path, **OFF)),
}
FILE_ROADS: dict[str, Callable[[str], Any]] = {
    "import_file": lambda path: import_file(path, **OFF),
    "stream_file": lambda path: _all(stream_file(path, **OFF)),
    "import_file_async": lambda path: _all(import_file_async(path, **OFF)),
}

HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">\n'
)
UNIT = (
    '<file original="a.po" source-language="en" target-language="de" datatype="po"><body>'
    '<trans-unit id="1"><source>Save</source>'
)

# (case, file text, line, column (from 1), the parser's message, the roads)
BROKEN_XLIFF: list[tuple[str, str, int, int, str, bool]] = [
    ("cut after a source", HEAD + UNIT, 3, len(UNIT) + 1, "no element found", True),
    ("cut after a line end", HEAD + UNIT + "\n", 4, 1, "no element found", True),
    (
        # Format detection's parser refuses it too: `import_file` says it cannot tell.
        "two hyphens in a comment",
        HEAD + "<!-- a -- b -->" + UNIT + "</trans-unit></body></file></xliff>",
        3,
        10,
        "not well-formed (invalid token)",
        False,
    ),
    (
        "an undefined entity",
        HEAD + UNIT.replace("Save", "Sa&nbsp;ve") + "</trans-unit></body></file></xliff>",
        3,
        len(UNIT) - len("Save</source>") + 3,
        "undefined entity",
        True,
    ),
]


@pytest.mark.parametrize(
    ("road", "text", "line", "column", "message"),
    [
        (road, *case[1:5])
        for case in BROKEN_XLIFF
        for road in sorted(XLIFF_ROADS | (FILE_ROADS if case[5] else {}))
    ],
    ids=[
        f"{case[0]}-{road}"
        for case in BROKEN_XLIFF
        for road in sorted(XLIFF_ROADS | (FILE_ROADS if case[5] else {}))
    ],
)
def test_broken_xliff_names_the_file_and_the_position(
    road: str,
    text: str,
    line: int,
    column: int,
    message: str,
    temp_file: Callable[..., Path],
) -> None:
    path = str(temp_file(text, "broken.xlf"))
    with pytest.raises(ParseError) as info:
        (XLIFF_ROADS | FILE_ROADS)[road](path)
    assert str(info.value) == f"{path}:{line}:{column}: {message}"
    assert info.value.position == (line, column - 1)
    gc.collect()
    assert path not in open_paths()


def test_a_cut_is_placed_where_the_native_reader_places_it(
    temp_file: Callable[..., Path],
) -> None:
    path = str(temp_file(HEAD + UNIT + "\n", "broken.xlf"))
    with pytest.raises(ValueError) as native:
        import_xliff(path, progress=False)
    with pytest.raises(ParseError) as scanned:
        import_xliff(path)
    line, column = scanned.value.position
    # In its message or in a note, in either of the native readers' forms.
    said = "\n".join([str(native.value), *getattr(native.value, "__notes__", [])])
    assert path in said
    assert f"line {line}, column {column + 1}" in said or f"{path}:{line}:{column + 1}:" in said


NOT_XML: list[tuple[str, str]] = [
    ("a PO catalogue", "# Translation\n# Jane <jane@example.com>\n" + PO_TEXT),
    ("a PO catalogue without any <", PO_TEXT),
    ("text before the first element", "garbage <html><body/></html>"),
    ("a CSV table", "id,source\n1,<b>Save</b>\n"),
]
TMX_ENTRIES: list[Callable[[str], Any]] = [
    import_tmx,
    lambda path: import_tmx(path, progress=False),
    import_tmx_async,
    stream_tmx,
    import_tmx_parallel,
    stream_tmx_parallel,
]
XLIFF_ENTRIES: list[Callable[[str], Any]] = [
    import_xliff,
    lambda path: import_xliff(path, progress=False),
    import_xliff_async,
    stream_xliff,
]


@pytest.mark.parametrize(
    ("expected", "entry"),
    [("TMX", entry) for entry in TMX_ENTRIES] + [("XLIFF", entry) for entry in XLIFF_ENTRIES],
)
@pytest.mark.parametrize("text", [case[1] for case in NOT_XML], ids=[c[0] for c in NOT_XML])
def test_a_file_that_is_no_xml_is_called_so(
    expected: str, entry: Callable[[str], Any], text: str, temp_file: Callable[..., Path]
) -> None:
    path = str(temp_file(text, "messages.xml"))
    with pytest.raises(ValueError) as info:
        entry(path)
    assert str(info.value) == (
        f"Expected {expected} XML root in {path!r}, "
        "found no XML document: text comes before any element"
    )


ROADS_OF_EVERY_KIND: dict[str, Callable[[str], Any]] = {
    "import_file": lambda path: import_file(path, **OFF),
    "stream_file": lambda path: _all(stream_file(path, **OFF)),
    "import_file_async": lambda path: _all(import_file_async(path, **OFF)),
    "detect_format": detect_format,
}


@pytest.mark.parametrize("road", sorted(ROADS_OF_EVERY_KIND))
@pytest.mark.parametrize(("name", "text"), [("a.tmx", TMX_TEXT), ("a.xliff", XLIFF_TEXT)])
def test_no_file_is_left_to_the_collector(
    road: str, name: str, text: str, temp_file: Callable[..., Path]
) -> None:
    path = str(temp_file(text, name))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", ResourceWarning)
        ROADS_OF_EVERY_KIND[road](path)
        gc.collect()
    assert [str(warning.message) for warning in caught] == []
    assert path not in open_paths()
