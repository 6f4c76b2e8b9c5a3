"""The public reading entry points: `vemra.parse`, `vemra.parse.async_`, `vemra.stream` and
`vemra.stream.async_` give exactly what the import pipeline gives for the same file, check their
arguments at the call, and load the pipeline only when a reader first runs."""

from __future__ import annotations

import asyncio
import inspect
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import vemra.importers
import vemra.parse
import vemra.parse.async_
import vemra.stream
import vemra.stream.async_
from vemra.data.structure import BaseStructure, StreamingStructure
from vemra.parsers.tmx.models import TmxParseMode
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

PO = """msgid ""
msgstr ""
"Language: de\\n"

#. greeting
msgid "Hello %s"
msgstr "Hallo %s"

msgctxt "menu"
msgid "File"
msgstr "Datei"

#, fuzzy
msgid "Open {0} files"
msgstr "{0} Dateien öffnen"
"""

TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4"><header srclang="en" datatype="plaintext" segtype="sentence" adminlang="en"
 creationtool="t" creationtoolversion="1" o-tmf="t"/>
<body>
<tu tuid="a"><tuv xml:lang="en"><seg>One <bpt i="1">&lt;b&gt;</bpt>bold<ept i="1">&lt;/b&gt;</ept></seg></tuv>
<tuv xml:lang="fr"><seg>Un <bpt i="1">&lt;b&gt;</bpt>gras<ept i="1">&lt;/b&gt;</ept></seg></tuv></tu>
<tu tuid="b"><tuv xml:lang="en"><seg>Two %d</seg></tuv><tuv xml:lang="fr"><seg>Deux %d</seg></tuv></tu>
</body></tmx>
"""

CSV = "id,source,target_de,comment\nk1,Save,Speichern,button\nk2,Quit,,\n"


def _units(document: BaseStructure) -> list[tuple[str, Any]]:
    return [(unit_id, unit) for unit_id, unit in document.data.items()]


@pytest.fixture
def files(temp_file: Callable[..., Path]) -> dict[str, Path]:
    return {
        "po": temp_file(PO, "catalogue.po"),
        "tmx": temp_file(TMX, "memory.tmx"),
        "csv": temp_file(CSV, "table.csv"),
    }


@pytest.mark.parametrize(
    ("facade", "pipeline", "arguments", "keywords"),
    [
        (vemra.parse.po, vemra.importers.import_po, ("po", "en"), {"progress": False}),
        (vemra.parse.tmx, vemra.importers.import_tmx, ("tmx",), {"progress": False}),
        (
            vemra.parse.tmx,
            vemra.importers.import_tmx,
            ("tmx", None, "fr"),
            {
                "progress": False,
                "include_tags": True,
                "tag_syntax": TagSyntax.HTML,
                "unsupported_tags": UnsupportedTagPolicy.PLACEHOLDER,
            },
        ),
        (vemra.parse.csv, vemra.importers.import_csv, ("csv", "en"), {"progress": False}),
        (vemra.parse.file, vemra.importers.import_file, ("po",), {}),
        (vemra.parse.file, vemra.importers.import_file, ("tmx",), {"runtime_placeholders": False}),
    ],
)
def test_parse_gives_what_the_pipeline_gives(
    files: dict[str, Path],
    facade: Callable[..., BaseStructure],
    pipeline: Callable[..., BaseStructure],
    arguments: tuple[Any, ...],
    keywords: dict[str, Any],
) -> None:
    positional = (str(files[arguments[0]]), *arguments[1:])
    document = facade(*positional, **keywords)
    expected = pipeline(*positional, **keywords)
    assert type(document) is BaseStructure
    assert _units(document) == _units(expected)
    assert document.target_locale == expected.target_locale


def test_csv_targets_give_a_document_per_locale(files: dict[str, Path]) -> None:
    documents = vemra.parse.csv_targets(str(files["csv"]), "en", progress=False)
    assert list(documents) == ["de"]
    assert documents["de"].data["k1"].target == "Speichern"


def test_files_parse_each_path_in_order(files: dict[str, Path]) -> None:
    documents = vemra.parse.files([files["tmx"], files["po"]])
    assert [type(document) for document in documents] == [BaseStructure, BaseStructure]
    assert list(documents[0].data) == ["a", "b"]
    assert _units(documents[1]) == _units(vemra.importers.import_file(str(files["po"])))
    assert vemra.parse.files([]) == []


@pytest.mark.parametrize("single", ["a.po", ""])
def test_files_refuse_a_single_path(single: str) -> None:
    with pytest.raises(
        TypeError, match="^filepaths must be a sequence of paths, not a single path$"
    ):
        vemra.parse.files(single)


def test_files_stop_at_the_first_failure(files: dict[str, Path], tmp_path: Path) -> None:
    missing = tmp_path / "missing.po"
    with pytest.raises(FileNotFoundError):
        vemra.parse.files([files["po"], missing, files["tmx"]])


def test_to_dict_blocking_and_awaited_give_the_same_rows(files: dict[str, Path]) -> None:
    rows = vemra.parse.to_dict(files["po"], "en", "de", "ui")
    assert rows == list(vemra.stream.to_dict(files["po"], "en", "de", "ui"))
    assert rows and all(type(row) is dict for row in rows)
    assert {row["domain"] for row in rows} == {"ui"}
    assert asyncio.run(vemra.parse.async_.to_dict(files["po"], "en", "de", "ui")) == rows
    assert asyncio.run(
        vemra.parse.async_.to_dict(files["po"], strings="raw")
    ) == vemra.parse.to_dict(files["po"], strings="raw")


def test_to_dict_of_a_file_without_units(temp_file: Callable[..., Path]) -> None:
    empty = temp_file('msgid ""\nmsgstr ""\n"Language: de\\n"\n', "empty.po")
    assert vemra.parse.to_dict(empty) == []
    assert asyncio.run(vemra.parse.async_.to_dict(empty)) == []


def test_streaming_to_dict_checks_fields_at_the_call(files: dict[str, Path]) -> None:
    with pytest.raises(ValueError, match="^duplicate dictionary field: source$"):
        vemra.stream.to_dict(files["po"], fields=("source", "source"))
    bridge = vemra.stream.async_.to_dict(files["po"], fields=("source", "source"))

    async def first() -> object:
        return await bridge.__anext__()

    with pytest.raises(ValueError, match="^duplicate dictionary field: source$"):
        asyncio.run(first())
    with pytest.raises(TypeError):
        vemra.stream.async_.to_dict(files["po"], fields=5)


def _collect(bridge: Any) -> list[Any]:
    async def run() -> list[Any]:
        return [item async for item in bridge]

    return asyncio.run(run())


@pytest.mark.parametrize(
    ("facade", "pipeline", "arguments", "keywords"),
    [
        (vemra.parse.async_.po, vemra.importers.import_po_async, ("po", "en"), {"mode": "gettext"}),
        (vemra.parse.async_.tmx, vemra.importers.import_tmx_async, ("tmx", "en", "fr"), {}),
        (vemra.parse.async_.file, vemra.importers.import_file_async, ("csv",), {}),
        (vemra.stream.async_.po, vemra.importers.import_po_async, ("po",), {}),
        (vemra.stream.async_.csv, vemra.importers.import_csv_async, ("csv", "en"), {}),
    ],
)
def test_asynchronous_readers_give_what_the_pipeline_gives(
    files: dict[str, Path],
    facade: Callable[..., Any],
    pipeline: Callable[..., Any],
    arguments: tuple[Any, ...],
    keywords: dict[str, Any],
) -> None:
    positional = (str(files[arguments[0]]), *arguments[1:])
    assert _collect(facade(*positional, **keywords)) == _collect(pipeline(*positional, **keywords))


@pytest.mark.parametrize(
    ("reader", "pipeline", "name"),
    [
        (vemra.stream.po, vemra.importers.stream_po, "po"),
        (vemra.stream.tmx, vemra.importers.stream_tmx, "tmx"),
        (vemra.stream.csv, vemra.importers.stream_csv, "csv"),
        (vemra.stream.file, vemra.importers.stream_file, "tmx"),
    ],
)
def test_streaming_readers_give_what_the_pipeline_gives(
    files: dict[str, Path], reader: Callable[..., Any], pipeline: Callable[..., Any], name: str
) -> None:
    document = reader(str(files[name]))
    assert type(document) is StreamingStructure
    assert list(document.items) == list(pipeline(str(files[name])).items)


def test_tmx_batches_hand_over_lists_of_the_asked_size(temp_file: Callable[..., Path]) -> None:
    units = "".join(
        f'<tu tuid="u{n}"><tuv xml:lang="en"><seg>s{n}</seg></tuv>'
        f'<tuv xml:lang="de"><seg>t{n}</seg></tuv></tu>'
        for n in range(2500)
    )
    path = temp_file(TMX.split("<body>")[0] + "<body>" + units + "</body></tmx>", "big.tmx")
    assert [len(batch) for batch in _collect(vemra.stream.async_.tmx_batches(str(path)))] == [
        1000,
        1000,
        500,
    ]
    assert {
        len(batch)
        for batch in _collect(vemra.stream.async_.tmx_batches(str(path), batch_size=True))
    } == {1}
    with pytest.raises(ValueError, match="^batch_size must be at least 1$"):
        _collect(vemra.stream.async_.tmx_batches(str(path), batch_size=0))


def test_readers_pass_the_pipelines_call_time_errors(temp_file: Callable[..., Path]) -> None:
    xliff = temp_file('<?xml version="1.0"?><xliff version="1.2"/>', "a.xml")
    with pytest.raises(ValueError, match="Expected TMX XML root"):
        vemra.parse.async_.tmx(str(xliff))
    with pytest.raises(ValueError, match="Expected TMX XML root"):
        vemra.stream.async_.tmx_batches(str(xliff))


@pytest.mark.parametrize(
    ("module", "names"),
    [
        (
            vemra.parse,
            [
                "TmxParallelOptions",
                "TmxParseMode",
                "async_",
                "csv",
                "csv_targets",
                "docx",
                "file",
                "files",
                "html",
                "idml",
                "json_i18n",
                "vemra",
                "vemra_json",
                "po",
                "po_targets",
                "pptx",
                "tmx",
                "tmx_parallel",
                "to_dict",
                "write",
                "xliff",
                "xlsx",
                "xlsx_targets",
            ],
        ),
        (
            vemra.parse.async_,
            [
                "csv",
                "docx",
                "file",
                "html",
                "idml",
                "json_i18n",
                "vemra",
                "vemra_json",
                "po",
                "pptx",
                "tmx",
                "to_dict",
                "xliff",
                "xlsx",
            ],
        ),
        (
            vemra.stream,
            [
                "VemraJsonContext",
                "async_",
                "csv",
                "docx",
                "file",
                "html",
                "idml",
                "json_i18n",
                "vemra",
                "vemra_json",
                "po",
                "pptx",
                "tmx",
                "tmx_parallel",
                "to_dict",
                "write_jsonl",
                "xliff",
                "xlsx",
            ],
        ),
        (
            vemra.stream.async_,
            [
                "csv",
                "docx",
                "file",
                "html",
                "idml",
                "json_i18n",
                "vemra",
                "vemra_json",
                "po",
                "pptx",
                "tmx",
                "tmx_batches",
                "to_dict",
                "write_jsonl",
                "xliff",
                "xlsx",
            ],
        ),
    ],
)
def test_public_names(module: Any, names: list[str]) -> None:
    assert module.__all__ == names
    for name in names:
        assert hasattr(module, name)


def test_bound_names_are_the_home_objects() -> None:
    import vemra.types
    from vemra.parsers.po.extraction import PoImportMode

    assert vemra.parse.async_ is sys.modules["vemra.parse.async_"]
    assert vemra.parse.write is sys.modules["vemra.parse.write"]
    assert vemra.parse.PoImportMode is PoImportMode
    assert vemra.parse.TmxParseMode is TmxParseMode
    for name in (
        "DEFAULT_DICT_FIELDS",
        "DictField",
        "StringMode",
        "TagSyntax",
        "UnsupportedTagPolicy",
    ):
        assert getattr(vemra.parse, name) is getattr(vemra.types, name)
        assert getattr(vemra.stream, name) is getattr(vemra.types, name)
    assert vemra.stream.async_ is sys.modules["vemra.stream.async_"]


@pytest.mark.parametrize(
    ("function", "coroutine"),
    [
        (vemra.parse.po, False),
        (vemra.parse.to_dict, False),
        (vemra.parse.async_.to_dict, True),
        (vemra.parse.async_.po, False),
        (vemra.stream.write_jsonl, False),
        (vemra.stream.async_.write_jsonl, True),
        (vemra.stream.async_.to_dict, False),
        (vemra.stream.async_.tmx_batches, False),
    ],
)
def test_coroutine_functions_say_so(function: Callable[..., Any], coroutine: bool) -> None:
    assert inspect.iscoroutinefunction(function) is coroutine


@pytest.mark.parametrize(
    "module",
    [
        "vemra.parse",
        "vemra.parse.async_",
        "vemra.parse.write",
        "vemra.stream",
        "vemra.stream.async_",
        "vemra.types",
        "vemra.types.content",
        "vemra.placeholders",
        "vemra.data.targets",
    ],
)
def test_loading_a_front_end_first_meets_no_cycle_and_leaves_the_pipeline_out(module: str) -> None:
    left_out = ["vemra.importers", "vemra.exporters", "vemra.office"]
    if module.startswith("vemra.parse"):
        left_out.append("vemra.stream")
    script = f"import sys, {module}\nprint([m for m in {left_out!r} if m in sys.modules])\n"
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True
    )
    assert result.stdout.strip() == "[]"


# Argument checks: the compiled functions check every annotated argument at the call.
_PATH = Path("unused.po")


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("function", "arguments", "keywords", "message"),
    [
        (vemra.parse.file, (_PATH,), {}, "str object expected; got pathlib._local.PosixPath"),
        (vemra.parse.po, ("a.po",), {"progress": 1}, "bool object expected; got int"),
        (vemra.parse.po, ("a.po",), {"progress": None}, "bool object expected; got None"),
        (
            vemra.parse.tmx,
            ("a.tmx", None, None, None, "text"),
            {},
            "vemra.parsers.tmx.models.TmxParseMode object expected; got str",
        ),
        (
            vemra.parse.po,
            ("a.po",),
            {"tag_syntax": "html"},
            "vemra.types.content.TagSyntax object expected; got str",
        ),
        (
            vemra.parse.csv,
            ("a.csv",),
            {"target_columns": ["de"]},
            "dict or None object expected; got list",
        ),
        (vemra.parse.to_dict, ("a.po", None), {}, "str object expected; got None"),
        (
            vemra.parse.tmx_parallel,
            ("a.tmx", None, None, None, TmxParseMode.FULL, {}),
            {},
            "vemra.parsers.tmx.parallel.TmxParallelOptions or None object expected; got dict",
        ),
        (
            vemra.parse.po,
            ("a.po",),
            {"mode": 3},
            "union[vemra.parsers.po.extraction.PoImportMode, str] object expected; got int",
        ),
        (
            vemra.parse.to_dict,
            ("a.po",),
            {"strings": 1},
            "union[vemra.data.interchange_types.StringMode, str] object expected; got int",
        ),
        (
            vemra.parse.async_.file,
            (_PATH,),
            {},
            "str object expected; got pathlib._local.PosixPath",
        ),
        (vemra.parse.async_.csv, ("a.csv", None), {}, "str object expected; got None"),
        (vemra.parse.async_.to_dict, ("a.po", "", 5), {}, "str object expected; got int"),
        (
            vemra.stream.tmx,
            ("a.tmx", None, None, None, "full"),
            {},
            "vemra.parsers.tmx.models.TmxParseMode object expected; got str",
        ),
        (vemra.stream.xlsx, ("a.xlsx",), {"sheet_index": "1"}, "int object expected; got str"),
        (vemra.stream.po, ("a.po",), {"include_tags": 1}, "bool object expected; got int"),
        (
            vemra.stream.async_.tmx_batches,
            ("a.tmx",),
            {"batch_size": "2"},
            "int object expected; got str",
        ),
        (
            vemra.stream.async_.po,
            ("a.po",),
            {"unsupported_tags": "error"},
            "vemra.types.content.UnsupportedTagPolicy object expected; got str",
        ),
        (
            vemra.stream.write_jsonl,
            ("a.po", "out"),
            {"include_tags": 0},
            "bool object expected; got int",
        ),
    ],
)
def test_argument_checks(
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    function: Callable[..., Any],
    arguments: tuple[Any, ...],
    keywords: dict[str, Any],
    message: str,
) -> None:
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError) as raised:
        function(*arguments, **keywords)
    assert str(raised.value) == message
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    ("function", "arguments"),
    [
        (vemra.parse.po, ("a.po", "", None, "gettext")),
        (vemra.parse.async_.po, ("a.po", "", None, "gettext")),
        (vemra.stream.po, ("a.po", "", None, "gettext")),
        (vemra.parse.csv, ("a.csv", "", None, "auto")),
    ],
)
def test_keyword_only_options_given_by_position_are_refused(
    function: Callable[..., Any], arguments: tuple[Any, ...]
) -> None:
    with pytest.raises(TypeError):
        function(*arguments)


def test_a_plain_string_po_mode_is_passed_on(files: dict[str, Path]) -> None:
    document = vemra.parse.po(str(files["po"]), mode="gettext", progress=False)
    assert _units(document) == _units(
        vemra.importers.import_po(str(files["po"]), mode="gettext", progress=False)
    )
