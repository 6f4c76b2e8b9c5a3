"""The package's own line format and whole-document JSON: every header field kept, units
projected from the inline markup of the format they came from."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any

import pytest

from vemra.data.structure import CodePart, Data, StreamingStructure, Tags, TextPart
from vemra.data.tag_types import TieData, TieType
from vemra.importers import (
    _project_vemra_batches,
    import_vemra,
    import_vemra_async,
    import_vemra_json,
    import_vemra_json_async,
    stream_vemra,
    stream_vemra_json,
)
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

from .support import FakeBar, Files, NativeRecorder, collect, header_of, vemra_header, write_vemra

RAW: dict[str, Any] = {"runtime_placeholders": False, "inline_placeholders": False}
BATCH_OPTIONS: dict[str, Any] = {
    "include_tags": False,
    "tag_syntax": TagSyntax.NATIVE,
    "unsupported_tags": UnsupportedTagPolicy.ERROR,
    "runtime_placeholders": True,
    "inline_placeholders": True,
    "placeholder_syntaxes": None,
}
FILE_HEADER: dict[str, Any] = {
    "source_locale": "en",
    "target_locale": None,
    "target_locales": ("de",),
    "format_version": "0.3",
    "export_origin": "vemra-tests",
    "export_timestamp": "2026-01-02T03:04:05Z",
    "source_language": "en",
    "target_language": None,
    "target_languages": ("de",),
    "extensions": {"project": "tests"},
}


def coded_unit() -> Data:
    """A unit with one inline code, written back as "{0}" in its own markup."""
    tie = {"c0": TieData("c0", TieType.CUSTOM_STANDALONE, {"x": "1"}, "", 3, 0, None, "ph", "{0}")}
    return Data("Hi ", tags=Tags(tie, {}, [TextPart("Hi "), CodePart("c0")], []))


def many(count: int) -> list[tuple[str, Data]]:
    return [(f"u{index}", Data(f"Text {index} %s")) for index in range(count)]


# --- Line format ----------------------------------------------------------------------------


@pytest.mark.parametrize("progress", [True, False])
def test_import_vemra_keeps_every_header_field(
    progress: bool, files: Files, bars: list[FakeBar]
) -> None:
    document = import_vemra(files.vemra(), progress=progress)
    assert header_of(document) == FILE_HEADER
    assert [(key, unit.source) for key, unit in document.data.items()] == [
        ("v1", "Hello"),
        ("v2", "World"),
    ]
    assert [bar.kwargs for bar in bars] == (
        [{"desc": "Parsing Vemra", "unit": "units"}] if progress else []
    )


@pytest.mark.parametrize(
    ("extensions", "native"),
    [
        ({"input_format": "tmx"}, TagSyntax.TMX_14),
        ({"input_format": "xliff", "xliff_version": "2.0"}, TagSyntax.XLIFF_20),
        ({"input_format": "xliff"}, TagSyntax.XLIFF_12),
        ({"input_format": "idml"}, TagSyntax.IDML),
        ({"input_format": "po"}, TagSyntax.HTML),
        ({}, TagSyntax.HTML),
    ],
)
@pytest.mark.parametrize("entry", ["import", "stream", "async"])
def test_units_are_projected_from_the_recorded_format(
    extensions: dict[str, Any], native: TagSyntax, entry: str, tmp_path: Path
) -> None:
    path = str(write_vemra(tmp_path / "a.vemra", [("u", coded_unit())], extensions=extensions))
    other = TagSyntax.XLIFF_21 if native is not TagSyntax.XLIFF_21 else TagSyntax.TMX_14

    def source_in(syntax: TagSyntax) -> str:
        options: dict[str, Any] = {"include_tags": True, "tag_syntax": syntax, **RAW}
        if entry == "import":
            return import_vemra(path, progress=False, **options).data["u"].source
        if entry == "stream":
            return next(stream_vemra(path, **options).items)[1].source
        return collect(import_vemra_async(path, **options))[0][1].source

    # Rendered into its own markup, a code is written back as it was read.
    assert source_in(native) == "Hi {0}"
    assert source_in(other) != "Hi {0}"


def test_stream_vemra_opens_now_and_reads_later(files: Files, native: NativeRecorder) -> None:
    document = stream_vemra(files.vemra())
    assert isinstance(document, StreamingStructure)
    assert header_of(document) == FILE_HEADER
    [reader] = native.readers
    assert reader.batch_sizes == []
    assert [key for key, _ in document.items] == ["v1", "v2"]
    assert reader.closed


def test_extensions_are_a_copy_of_the_readers(tmp_path: Path) -> None:
    path = str(write_vemra(tmp_path / "a.vemra", [("u", Data("x"))]))
    first = import_vemra(path, progress=False)
    first.extensions["changed"] = "yes"
    assert import_vemra(path, progress=False).extensions == {"project": "tests"}
    streamed = stream_vemra(path)
    assert streamed.extensions == {"project": "tests"}


@pytest.mark.parametrize(
    ("count", "sizes"),
    [(0, []), (1, [1]), (256, [256]), (257, [256, 1]), (600, [256, 256, 88])],
)
def test_batches_are_native_lists_projected(
    count: int, sizes: list[int], tmp_path: Path, native: NativeRecorder
) -> None:
    path = str(write_vemra(tmp_path / "a.vemra", many(count)))
    batches = _project_vemra_batches(path, **BATCH_OPTIONS)
    assert native.readers == []  # nothing opened before the first list is asked for
    lists = list(batches)
    assert [len(batch) for batch in lists] == sizes
    assert all(isinstance(batch, list) for batch in lists)
    units = [unit for batch in lists for unit in batch]
    assert [key for key, _ in units] == [key for key, _ in many(count)]
    assert all(unit.source.endswith("{VEMRA_P1}") for _, unit in units)
    [reader] = native.readers
    assert reader.closed


def test_closing_the_batches_closes_the_reader(tmp_path: Path, native: NativeRecorder) -> None:
    path = str(write_vemra(tmp_path / "a.vemra", many(600)))
    batches = _project_vemra_batches(path, **BATCH_OPTIONS)
    assert len(next(batches)) == 256
    batches.close()  # type: ignore[attr-defined]
    [reader] = native.readers
    assert reader.closed and reader.closes == 1


def test_async_units_in_order(tmp_path: Path) -> None:
    path = str(write_vemra(tmp_path / "a.vemra", many(300)))
    units = collect(import_vemra_async(path, **RAW))
    assert [key for key, _ in units] == [key for key, _ in many(300)]
    assert collect(import_vemra_async(str(write_vemra(tmp_path / "e.vemra", [])))) == []


# --- Whole-document JSON --------------------------------------------------------------------

JSON_UNITS = {
    "j1": {"source": "Hello %s", "targets": {"de": {"text": "Hallo %s"}}},
    "j2": {"source": "World"},
}


@pytest.mark.parametrize("progress", [True, False])
def test_import_vemra_json_keeps_every_header_field(
    progress: bool, files: Files, bars: list[FakeBar]
) -> None:
    document = import_vemra_json(files.vemra_json(units=JSON_UNITS), progress=progress)
    assert header_of(document) == FILE_HEADER
    assert {key: unit.source for key, unit in document.data.items()} == {
        "j1": "Hello {VEMRA_P1}",
        "j2": "World",
    }
    assert document.data["j1"].targets["de"].text == "Hallo {VEMRA_P1}"
    assert [bar.kwargs for bar in bars] == (
        [{"desc": "Parsing Vemra JSON", "unit": "units"}] if progress else []
    )


def test_stream_vemra_json_projects_lazily(files: Files, tmp_path: Path) -> None:
    path = files.vemra_json(units=JSON_UNITS)
    document = stream_vemra_json(path)
    assert isinstance(document, StreamingStructure) and header_of(document) == FILE_HEADER
    assert [(key, unit.source) for key, unit in document.items] == [
        ("j1", "Hello {VEMRA_P1}"),
        ("j2", "World"),
    ]
    # Units are read only as they are iterated: a damaged unit fails there, not at the call.
    broken = tmp_path / "broken.json"
    broken.write_text(
        json.dumps(dict(vemra_header(), data={"ok": {"source": "x"}, "bad": {"target": "y"}})),
        encoding="utf-8",
    )
    items = iter(stream_vemra_json(str(broken), **RAW).items)
    assert next(items)[0] == "ok"
    with pytest.raises(KeyError, match="source"):
        next(items)


def test_json_units_take_the_recorded_markup(tmp_path: Path) -> None:
    tie = {
        "id": "c0",
        "type": "custom.standalone",
        "attributes": {"x": "1"},
        "original_name": "ph",
        "original_text": "{0}",
        "position": 3,
    }
    unit = {
        "source": "Hi ",
        "tags": {
            "source_tag_map": {"c0": tie},
            "source_parts": [{"value": "Hi "}, {"ref": "c0"}],
        },
    }
    text = json.dumps(dict(vemra_header(extensions={"input_format": "tmx"}), data={"u": unit}))
    path = tmp_path / "doc.json"
    path.write_text(text, encoding="utf-8")
    options: dict[str, Any] = {"include_tags": True, "tag_syntax": TagSyntax.TMX_14, **RAW}
    document = import_vemra_json(str(path), progress=False, **options)
    assert document.data["u"].source == "Hi {0}"


def test_vemra_json_async(files: Files, tmp_path: Path) -> None:
    units = collect(import_vemra_json_async(files.vemra_json(units=JSON_UNITS)))
    assert [(key, unit.source) for key, unit in units] == [
        ("j1", "Hello {VEMRA_P1}"),
        ("j2", "World"),
    ]
    bridge = import_vemra_json_async(str(tmp_path / "missing.json"))
    with pytest.raises(FileNotFoundError):
        collect(bridge)


def test_malformed_json_document(tmp_path: Path) -> None:
    path = tmp_path / "doc.json"
    path.write_text('{"source_locale": "en", "data": {', encoding="utf-8")
    for call in (lambda: import_vemra_json(str(path)), lambda: stream_vemra_json(str(path))):
        with pytest.raises(ValueError):
            call()
    with pytest.raises(ValueError):
        collect(import_vemra_json_async(str(path)))
