"""The one-call converters and their coroutine twins give their callee's result, the package's
namespace modules bind the very objects of their home modules, and the readers' package gathers
the reader classes in one frozen record."""

from __future__ import annotations

import asyncio
import dataclasses
import inspect
import json
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest
from lxml import etree

import vemra
import vemra.convert
import vemra.quick_parse
import vemra.quick_parse.async_
from vemra.data.structure import ConversionStats
from vemra.importers import convert_tmx_to_csv, convert_tmx_to_tmx, import_xliff

TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4"><header srclang="en" datatype="plaintext" segtype="sentence" adminlang="en"
 creationtool="t" creationtoolversion="1" o-tmf="t"/>
<body>
<tu tuid="a"><tuv xml:lang="en"><seg>Hello</seg></tuv><tuv xml:lang="de"><seg>Hallo</seg></tuv></tu>
<tu tuid="b"><tuv xml:lang="en"><seg>Bye %s</seg></tuv><tuv xml:lang="de"><seg>Tschüss %s</seg></tuv></tu>
</body></tmx>
"""

CSV = "id,source,target_de\nk1,Save,Speichern\nk2,Quit,Beenden\n"


@pytest.fixture
def tmx(temp_file: Callable[..., Path]) -> Path:
    return temp_file(TMX, "a.tmx")


@pytest.mark.parametrize(
    ("converter", "callee"),
    [
        (vemra.quick_parse.tmx_to_csv, convert_tmx_to_csv),
        (vemra.quick_parse.tmx_to_tmx, convert_tmx_to_tmx),
    ],
)
def test_tmx_converters_give_their_callees_result(
    tmx: Path,
    tmp_path: Path,
    converter: Callable[..., ConversionStats],
    callee: Callable[..., ConversionStats],
) -> None:
    suffix = ".csv" if "csv" in converter.__name__ else ".tmx"
    stats = converter(str(tmx), str(tmp_path / ("facade" + suffix)))
    expected = callee(str(tmx), str(tmp_path / ("direct" + suffix)))
    assert type(stats) is ConversionStats
    assert stats.units_read == stats.units_written == expected.units_written == 2
    assert (tmp_path / ("facade" + suffix)).read_bytes() == (
        tmp_path / ("direct" + suffix)
    ).read_bytes()
    awaited = asyncio.run(
        getattr(vemra.quick_parse.async_, converter.__name__)(
            str(tmx), str(tmp_path / ("a" + suffix))
        )
    )
    assert awaited.units_written == 2


def test_tmx_to_json_writes_the_unit_stream(tmx: Path, tmp_path: Path) -> None:
    path = vemra.quick_parse.tmx_to_json(tmx, tmp_path / "out")
    assert path == tmp_path / "out" / "a.jsonl"
    lines = path.read_text(encoding="utf-8").splitlines()
    assert len(lines) == 2 and lines[0].startswith('{"id":"a"')
    assert (
        asyncio.run(vemra.quick_parse.async_.tmx_to_json(tmx, tmp_path / "b.jsonl"))
        == tmp_path / "b.jsonl"
    )
    assert (tmp_path / "b.jsonl").read_bytes() == path.read_bytes()


# Unit shapes that reach the reader's complex road (inline codes, containers whose text is
# kept, entity references, PO fields in props) between plain ones, as {n} formats them.
CODED_SHAPES = (
    '<tu tuid="p{n}"><tuv xml:lang="en"><seg>Plain {n} &amp; more</seg></tuv>'
    '<tuv xml:lang="de"><seg>Schlicht {n} ä</seg></tuv></tu>',
    '<tu tuid="c{n}"><tuv xml:lang="en"><seg>Open <bpt i="1">&lt;b&gt;</bpt>file {n}'
    '<ept i="1">&lt;/b&gt;</ept> now<ph x="2">&lt;br/&gt;</ph></seg></tuv>'
    '<tuv xml:lang="de"><seg>Öffne <bpt i="1">&lt;b&gt;</bpt>Datei {n}<ept i="1">&lt;/b&gt;'
    "</ept></seg></tuv></tu>",
    '<tu tuid="h{n}"><tuv xml:lang="en"><seg>A <hi type="b">bold <x/>"{n}"</hi> tail'
    '<it pos="begin">&lt;i&gt;</it></seg></tuv><tuv xml:lang="de"><seg/></tuv></tu>',
    '<tu tuid="g{n}"><prop type="x-po-msgctxt">menu</prop><tuv xml:lang="en"><seg>Item '
    '<ph>{{0}}</ph> \\ {n}</seg></tuv><tuv xml:lang="de"><seg>Eintrag <ph>{{0}}</ph>'
    "</seg></tuv></tu>",
)


def _segment_text(segment: Any) -> str:
    """The text of a segment as lxml gives it, with the content of every inline code left out
    but that of the `hi` and `sub` containers kept."""
    parts = [segment.text or ""]
    for child in segment:
        if child.tag in ("hi", "sub"):
            parts.append(_segment_text(child))
        parts.append(child.tail or "")
    return "".join(parts)


def test_tmx_to_json_of_coded_units_reads_as_lxml_does(
    temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    # Enough units for several reader batches, writes and hand-overs of the bridge, whose
    # windows may each run on another worker thread.
    body = "\n".join(CODED_SHAPES[n % 4].format(n=n) for n in range(2_100))
    source = temp_file(TMX.split("<body>")[0] + "<body>\n" + body + "\n</body></tmx>\n", "c.tmx")
    path = vemra.convert.tmx_to_json(
        source,
        tmp_path / "c.jsonl",
        source_language="en",
        target_language="de",
        runtime_placeholders=False,
        inline_placeholders=False,
    )
    expected = []
    for unit in etree.parse(str(source)).iter("tu"):
        texts = {
            variant.get("{http://www.w3.org/XML/1998/namespace}lang"): _segment_text(
                variant.find("seg")
            )
            for variant in unit.iter("tuv")
        }
        expected.append(
            {"id": unit.get("tuid"), "source": texts["en"], "target": texts["de"] or None}
        )
    records = [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]
    assert len(expected) == 2_100
    assert records == expected


def test_tmx_to_json_refuses_a_running_loop(tmx: Path, tmp_path: Path) -> None:
    async def inside() -> None:
        vemra.quick_parse.tmx_to_json(tmx, tmp_path / "x.jsonl")

    with pytest.raises(RuntimeError):
        asyncio.run(inside())
    assert not (tmp_path / "x.jsonl").exists()


def test_table_and_json_converters_return_none(
    temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    table = temp_file(CSV, "t.csv")
    assert (
        vemra.quick_parse.csv_to_xliff(
            str(table), str(tmp_path / "t.xlf"), source_locale="en", progress=False
        )
        is None
    )
    document = import_xliff(str(tmp_path / "t.xlf"), progress=False)
    assert [unit.source for unit in document.data.values()] == ["Save", "Quit"]
    whole = tmp_path / "whole.json"
    vemra.Vemra(document).output(whole)
    assert vemra.quick_parse.xliff_from_json(whole, tmp_path / "j.xlf") is None
    assert asyncio.run(vemra.quick_parse.async_.xliff_from_json(whole, tmp_path / "k.xlf")) is None
    assert (tmp_path / "j.xlf").read_bytes() == (tmp_path / "k.xlf").read_bytes()
    assert vemra.quick_parse.tmx_from_json(whole, tmp_path / "j.tmx") is None
    assert asyncio.run(vemra.quick_parse.async_.tmx_from_json(whole, tmp_path / "k.tmx")) is None
    with pytest.raises(TypeError):
        vemra.quick_parse.xliff_from_json(whole, tmp_path / "l.xlf", resolve_placeholders=True)  # type: ignore[call-arg]


def test_a_missing_file_fails_at_the_await(tmp_path: Path) -> None:
    coroutine = vemra.quick_parse.async_.tmx_to_csv(
        str(tmp_path / "missing.tmx"), str(tmp_path / "o.csv")
    )
    with pytest.raises(FileNotFoundError):
        asyncio.run(coroutine)


@pytest.mark.parametrize("name", vemra.quick_parse.async_.__all__)
def test_every_twin_is_a_coroutine_function(name: str) -> None:
    assert inspect.iscoroutinefunction(getattr(vemra.quick_parse.async_, name))
    assert not inspect.iscoroutinefunction(getattr(vemra.quick_parse, name))
    assert getattr(vemra.convert, name) is getattr(vemra.quick_parse, name)


@pytest.mark.compiled
@pytest.mark.parametrize("module", [vemra.quick_parse, vemra.quick_parse.async_])
@pytest.mark.parametrize(
    ("name", "arguments", "keywords", "message"),
    [
        (
            "tmx_to_csv",
            (Path("a.tmx"), "b.csv"),
            {},
            "str object expected; got pathlib._local.PosixPath",
        ),
        (
            "csv_to_xliff",
            ("a.csv", "b.xlf"),
            {"source_locale": None},
            "str object expected; got None",
        ),
        ("tmx_to_json", ("a.tmx", "out"), {"include_tags": 1}, "bool object expected; got int"),
        (
            "tmx_to_json",
            ("a.tmx", "out"),
            {"tag_syntax": "html"},
            "vemra.types.content.TagSyntax object expected; got str",
        ),
        (
            "xlsx_to_xliff",
            ("a.xlsx", "b.xlf"),
            {"target_locale": 3},
            "str or None object expected; got int",
        ),
    ],
)
def test_converter_argument_checks(
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    module: Any,
    name: str,
    arguments: tuple[Any, ...],
    keywords: dict[str, Any],
    message: str,
) -> None:
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError) as raised:
        getattr(module, name)(*arguments, **keywords)
    assert str(raised.value) == message
    assert list(tmp_path.iterdir()) == []


def test_namespace_modules_bind_their_home_objects() -> None:
    import vemra.async_
    import vemra.async_.database
    import vemra.database
    import vemra.export
    import vemra.export.async_
    import vemra.parse.write

    assert vemra.async_.__all__ == ["convert", "database", "export", "parse", "stream", "write"]
    assert vemra.async_.convert is vemra.quick_parse.async_
    assert vemra.async_.export is vemra.export.async_
    assert vemra.async_.parse is sys.modules["vemra.parse.async_"]
    assert vemra.async_.write is sys.modules["vemra.parse.write.async_"]
    assert vemra.async_.stream is sys.modules["vemra.stream.async_"]
    assert vemra.async_.database.connect is vemra.database.connect
    assert vemra.async_.database.TranslationMemory is vemra.database.TranslationMemory
    assert vemra.export.regen is vemra.parse.write.regen
    assert vemra.export.async_.__all__ == vemra.parse.write.async_.__all__
    for name in vemra.export.async_.__all__:
        assert getattr(vemra.export, name) is getattr(vemra.parse.write, name)
        assert getattr(vemra.export.async_, name) is getattr(vemra.parse.write.async_, name)
    assert not hasattr(vemra.export, "xliff_targets")
    assert vemra.convert.__all__ == vemra.quick_parse.async_.__all__


def test_the_readers_namespace() -> None:
    import vemra.parsers
    from vemra.parsers.json_i18n.extraction import JsonI18nExtractor
    from vemra.parsers.tmx.extraction import TmxExtractor

    namespace = vemra.parsers.extractors
    assert namespace.json is namespace.json_i18n is JsonI18nExtractor
    assert namespace.tmx is TmxExtractor
    assert [field.name for field in dataclasses.fields(namespace)] == [
        "csv", "html", "idml", "json", "json_i18n", "vemra", "po", "tmx", "xliff", "xlsx",
    ]  # fmt: skip
    assert vemra.parsers.ExtractorNamespace() == namespace
    mine = vemra.parsers.ExtractorNamespace(csv=dict)
    assert mine != namespace and dataclasses.replace(mine, csv=namespace.csv) == namespace
    assert hash(vemra.parsers.ExtractorNamespace()) == hash(namespace)
    with pytest.raises(dataclasses.FrozenInstanceError):
        namespace.tmx = dict  # type: ignore[misc]
    assert "TmxParseMode" in vemra.parsers.__all__ and not hasattr(namespace, "TmxParseMode")
    assert len(vemra.parsers.__all__) == 13


def test_loading_one_reader_loads_them_all() -> None:
    script = (
        "import sys, vemra.parsers.tmx.models\n"
        "names = ['vemra.parsers.' + n + '.extraction' for n in "
        "('csv', 'html', 'idml', 'json_i18n', 'vemra', 'po', 'tmx', 'xliff', 'xlsx')]\n"
        "print([n for n in names if n not in sys.modules], 'vemra._travex' in sys.modules)\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True
    )
    assert result.stdout.strip() == "[] False"
