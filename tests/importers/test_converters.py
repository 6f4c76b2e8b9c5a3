"""One-call conversions: the native converter first, the streaming fallback through a writer,
the counters they report, and what a failed conversion leaves behind."""

from __future__ import annotations

import csv
import time
import zipfile
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest
from lxml import etree
from translate.storage import tmx as ttk_tmx
from translate.storage import xliff as ttk_xliff

from vemra import _travex, importers
from vemra.data.structure import ConversionStats
from vemra.importers import (
    convert_csv_to_xliff,
    convert_tmx_to_csv,
    convert_tmx_to_tmx,
    convert_tmx_to_xliff,
    convert_xlsx_to_xliff,
)
from vemra.parsers.interchange import NativeInterchangeItems

from .support import TMX_TEXT, Files, NativeRecorder, open_paths

TRUNCATED_TMX = TMX_TEXT[: TMX_TEXT.index("</tu>") + 40]
EMPTY_TMX = '<tmx version="1.4"><header srclang="en"/><body></body></tmx>'
OLD_TARGET = b"the target as it was"


def stats_of(stats: ConversionStats) -> tuple[int, int, int, int]:
    return (stats.units_read, stats.units_written, stats.input_bytes, stats.output_bytes)


def sizes(source: str, target: Path) -> tuple[int, int]:
    return Path(source).stat().st_size, target.stat().st_size


@pytest.fixture
def declined(monkeypatch: pytest.MonkeyPatch) -> list[tuple[Any, ...]]:
    """The native converter declines every file (after a short pause) and records its calls."""
    calls: list[tuple[Any, ...]] = []

    def convert(*args: Any) -> None:
        calls.append(args)
        time.sleep(0.02)

    monkeypatch.setattr(_travex, "convert_interchange", convert)
    return calls


@pytest.fixture
def no_native(monkeypatch: pytest.MonkeyPatch) -> None:
    def convert(*args: Any) -> None:
        raise AssertionError("the native converter was asked")

    monkeypatch.setattr(_travex, "convert_interchange", convert)


class FakeWriter:
    """Takes `take` units of the document (all when None), then writes their ids or fails."""

    def __init__(self, take: int | None = None, fail: bool = False) -> None:
        self.take = take
        self.fail = fail
        self.calls: list[tuple[Any, ...]] = []

    def __call__(self, *args: Any, **kwargs: Any) -> None:
        assert kwargs == {}
        self.calls.append(args)
        document, path = args
        ids = []
        for key, _ in document.items:
            ids.append(key)
            if self.take is not None and len(ids) == self.take:
                break
        if self.fail:
            raise OSError("disk full")
        Path(path).write_text("\n".join(ids), encoding="utf-8")


# --- Native road ----------------------------------------------------------------------------


@pytest.mark.parametrize("output", ["tmx", "xliff"])
def test_native_conversion(output: str, files: Files, tmp_path: Path) -> None:
    source = files.tmx()
    target = tmp_path / f"out.{output}"
    convert = convert_tmx_to_tmx if output == "tmx" else convert_tmx_to_xliff
    # Between TMX and XLIFF the converter needs a target locale.
    stats = convert(source, str(target), target_language="de")
    assert isinstance(stats, ConversionStats)
    assert stats_of(stats) == (2, 2, *sizes(source, target))
    assert stats.seconds > 0
    tree = etree.parse(str(target))
    unit = "tu" if output == "tmx" else "trans-unit"
    assert len(tree.xpath(f"//*[local-name()='{unit}']")) == 2
    store_type: Any = ttk_tmx.tmxfile if output == "tmx" else ttk_xliff.xlifffile
    with target.open("rb") as handle:
        store = store_type(handle)
    assert [unit.source for unit in store.units if unit.source] == ["Hello", "World"]


def test_native_conversion_of_an_empty_memory(files: Files, tmp_path: Path) -> None:
    source = files.tmx(text=EMPTY_TMX)
    target = tmp_path / "out.tmx"
    stats = convert_tmx_to_tmx(source, str(target))
    assert stats_of(stats) == (0, 0, *sizes(source, target))


# --- Fallback -------------------------------------------------------------------------------


@pytest.mark.parametrize(("take", "count"), [(None, 2), (1, 1)])
def test_declined_conversion_streams_into_the_writer(
    take: int | None, count: int, declined: list[tuple[Any, ...]], files: Files, tmp_path: Path
) -> None:
    source = files.tmx()
    target = tmp_path / "out.tmx"
    writer = FakeWriter(take)
    before = open_paths()
    stats = importers._convert_tmx(source, str(target), "tmx", writer, "en", None)
    assert [call[:4] for call in declined] == [(source, declined[0][1], "tmx", "tmx")]
    assert declined[0][4:6] == ("en", None)
    [(document, path)] = writer.calls
    assert path == str(target)
    # The writer sees only the counting wrapper, never the native item source.
    assert not isinstance(document.items, NativeInterchangeItems)
    assert stats_of(stats) == (count, count, *sizes(source, target))
    # Counted from the start of the call: the declined native attempt is in it.
    assert stats.seconds >= 0.02
    assert open_paths() - before == set()


def test_fallback_without_output_file(
    declined: list[tuple[Any, ...]], files: Files, tmp_path: Path
) -> None:
    source = files.tmx()

    def writer(document: Any, path: str) -> None:
        for _ in document.items:
            pass

    stats = importers._convert_tmx(source, str(tmp_path / "none.tmx"), "tmx", writer, None, None)
    assert stats_of(stats) == (2, 2, Path(source).stat().st_size, 0)


@pytest.mark.parametrize(("text", "count"), [(TMX_TEXT, 2), (EMPTY_TMX, 0)])
def test_tmx_to_csv_never_asks_the_native_converter(
    text: str, count: int, no_native: None, files: Files, tmp_path: Path
) -> None:
    source = files.tmx(text=text)
    target = tmp_path / "out.csv"
    stats = convert_tmx_to_csv(source, str(target))
    with target.open(encoding="utf-8", newline="") as handle:
        rows = list(csv.reader(handle))
    assert len(rows) - 1 == count
    assert stats_of(stats) == (count, count, *sizes(source, target))


# A memory as translation tools write them: properties, notes and inline codes, which the native
# converter leaves to the streaming road.
ORDINARY_TMX = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<tmx version="1.4"><header srclang="en" datatype="plaintext" segtype="sentence"'
    ' adminlang="en" o-tmf="tm" creationtool="tool" creationtoolversion="2"/>\n<body>\n'
    '<tu tuid="t1" srclang="en"><prop type="x-status">translated</prop>'
    '<prop type="domain">web</prop><note>Check the link</note>'
    '<tuv xml:lang="en"><seg>Click <bpt i="0">&lt;a&gt;</bpt>here<ept i="0">&lt;/a&gt;</ept>'
    '<ph x="1">&lt;br/&gt;</ph></seg></tuv>'
    '<tuv xml:lang="de"><seg>Klick <bpt i="0">&lt;a&gt;</bpt>hier<ept i="0">&lt;/a&gt;</ept></seg>'
    "</tuv></tu>\n"
    '<tu tuid="t2"><note>plain</note><tuv xml:lang="en"><seg>Hello</seg></tuv>'
    '<tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>\n'
    "</body></tmx>\n"
)


def test_tmx_with_codes_properties_and_notes_is_rewritten(files: Files, tmp_path: Path) -> None:
    source = files.tmx("in.tmx", ORDINARY_TMX)
    target = tmp_path / "out.tmx"
    stats = convert_tmx_to_tmx(source, str(target))
    assert stats_of(stats) == (2, 2, *sizes(source, target))
    with target.open("rb") as handle:
        store = ttk_tmx.tmxfile(handle)
    assert [unit.getnotes() for unit in store.units] == ["Check the link", "plain"]
    expected = importers.import_tmx(source, progress=False)
    written = importers.import_tmx(str(target), progress=False)
    assert written.data == expected.data
    assert (written.source_locale, written.target_locale) == ("en", "de")


# --- Failures -------------------------------------------------------------------------------

WRONG_ROOT = "<xliff version='1.2'><file original='f' source-language='en'><body/></file></xliff>"


def _native_tmx(source: str, target: str) -> Any:
    return convert_tmx_to_tmx(source, target)


def _declined_writer(fail: bool) -> Callable[[str, str], Any]:
    def convert(source: str, target: str) -> Any:
        return importers._convert_tmx(
            source, target, "tmx", FakeWriter(1 if fail else None, fail), None, None
        )

    return convert


# Conversion, and whether it streams the file through a writer.
CONVERSIONS: dict[str, tuple[Callable[[str, str], Any], bool]] = {
    "native": (_native_tmx, False),
    "csv": (convert_tmx_to_csv, True),
    "declined": (_declined_writer(False), True),
    "declined-writer-fails": (_declined_writer(True), True),
}
ROOT_MESSAGE = "^Expected TMX XML root in .*, found 'xliff'$"


@pytest.mark.parametrize(
    ("conversion", "text", "error", "message"),
    [
        ("native", TRUNCATED_TMX, ValueError, "^invalid XML: "),
        ("native", WRONG_ROOT, ValueError, "^expected TMX XML root, found xliff\n"),
        ("csv", TRUNCATED_TMX, ValueError, "^invalid XML: "),
        ("csv", WRONG_ROOT, ValueError, ROOT_MESSAGE),
        ("declined", TRUNCATED_TMX, ValueError, "^invalid XML: "),
        ("declined", WRONG_ROOT, ValueError, ROOT_MESSAGE),
        ("declined-writer-fails", TMX_TEXT, OSError, "^disk full$"),
        ("declined-writer-fails", TRUNCATED_TMX, OSError, "^disk full$"),
    ],
    ids=lambda value: value if isinstance(value, str) and len(value) < 30 else None,
)
def test_failed_conversion_leaves_the_target_and_no_reader(
    conversion: str,
    text: str,
    error: type[BaseException],
    message: str,
    files: Files,
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    native: NativeRecorder,
) -> None:
    convert, fallback = CONVERSIONS[conversion]
    if fallback:
        monkeypatch.setattr(_travex, "convert_interchange", lambda *args: None)
    source = files.tmx("in.tmx", text)
    out = tmp_path / "out"
    out.mkdir()
    target = out / "target.file"
    target.write_bytes(OLD_TARGET)
    before = open_paths()
    with pytest.raises(error, match=message) as info:
        convert(source, str(target))
    assert not isinstance(info.value, AssertionError)
    assert target.read_bytes() == OLD_TARGET
    assert sorted(path.name for path in out.iterdir()) == ["target.file"]
    assert open_paths() - before == set()
    # Closed by the conversion itself, while the error still holds its frames.
    assert [reader.closes > 0 for reader in native.readers] == [True] * len(native.readers)
    # A table conversion reads the file once more first, for its columns.
    streams = 2 if conversion == "csv" else 1
    assert len(native.readers) == (streams if fallback and text is not WRONG_ROOT else 0)


# --- Tables to XLIFF ------------------------------------------------------------------------


def xliff_targets(path: str) -> list[tuple[str, dict[str, str | None]]]:
    """Each file of an XLIFF written by the converters: its target language and, per unit id,
    the target text (None for a unit without one), read by lxml."""
    namespaces = {"x": "urn:oasis:names:tc:xliff:document:1.2"}
    files = []
    for file in etree.parse(path).getroot().iterfind("x:file", namespaces):
        targets = {
            unit.get("id"): unit.findtext("x:target", None, namespaces)
            for unit in file.iterfind("x:body/x:trans-unit", namespaces)
        }
        files.append((file.get("target-language"), targets))
    return files


TABLE = [
    ["id", "en", "de", "fr"],
    ["r1", "Hello", "Hallo", "Bonjour"],
    ["r2", "World", "", "Monde"],
]


def write_table(kind: str, files: Files) -> str:
    if kind == "csv":
        return files.csv(text="".join(",".join(row) + "\n" for row in TABLE))
    return files.xlsx(rows=TABLE)


CONVERTERS = {"csv": convert_csv_to_xliff, "xlsx": convert_xlsx_to_xliff}


@pytest.mark.parametrize("kind", sorted(CONVERTERS))
def test_table_with_two_target_locales_is_split(kind: str, files: Files, tmp_path: Path) -> None:
    target = str(tmp_path / "out.xliff")
    assert CONVERTERS[kind](write_table(kind, files), target, progress=False) is None
    assert xliff_targets(target) == [
        ("de", {"r1": "Hallo", "r2": None}),
        ("fr", {"r1": "Bonjour", "r2": "Monde"}),
    ]


@pytest.mark.parametrize("kind", sorted(CONVERTERS))
def test_table_with_a_chosen_target_locale(kind: str, files: Files, tmp_path: Path) -> None:
    target = str(tmp_path / "out.xliff")
    convert = CONVERTERS[kind]
    assert convert(write_table(kind, files), target, target_locale="fr", progress=False) is None
    assert xliff_targets(target) == [("fr", {"r1": "Bonjour", "r2": "Monde"})]


@pytest.mark.parametrize("kind", sorted(CONVERTERS))
def test_bad_table_fails_before_any_writer(kind: str, tmp_path: Path) -> None:
    source = tmp_path / f"bad.{kind}"
    source.write_bytes(b"\xff\xfe\xfa,abc\n" if kind == "csv" else b"not a zip")
    target = tmp_path / "out.xliff"
    target.write_bytes(OLD_TARGET)
    # The runtime's decoding error, or the archive reader's own, the file named in a note.
    error = UnicodeDecodeError if kind == "csv" else zipfile.BadZipFile
    with pytest.raises(error) as caught:
        CONVERTERS[kind](str(source), str(target), progress=False)
    assert caught.value.__notes__[0].startswith(f"while reading {source}")
    assert target.read_bytes() == OLD_TARGET
    assert sorted(path.name for path in tmp_path.iterdir()) == sorted([source.name, target.name])
