"""The export package's names and its namespaces `write`, `async_` and `from_json`: every entry
point bound as its module's own object, the methods writing what their writer writes for the
same arguments, their signatures, argument checks at the call and coroutine behaviour, and the
public modules `vemra.export` and `vemra.export.async_`."""

from __future__ import annotations

import asyncio
import inspect
import json
import subprocess
import sys
import threading
import zipfile
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

import vemra.exporters
import vemra.office
from tests.exporters.idml.conftest import package as idml_package
from tests.exporters.idml.conftest import simple, story
from tests.office.packages import (
    a_paragraph,
    a_run,
    docx,
    paragraph,
    pptx,
    run,
    shape,
    slide,
    write_zip,
)
from tests.office.packages import document as word_document
from vemra.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from vemra.exporters import async_, from_json, write
from vemra.importers import import_html, import_idml
from vemra.office.models import OfficeExportResult

STRUCTURE = "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"
WAIT = 10.0

NAMES = [
    "async_", "export_csv", "export_csv_async", "export_docx", "export_docx_async",
    "export_html", "export_html_async", "export_idml", "export_idml_async", "export_json_i18n",
    "export_json_i18n_async", "export_vemra", "export_vemra_async", "export_po",
    "export_po_async", "export_pptx", "export_pptx_async", "export_tmx", "export_tmx_async",
    "export_tmx_from_json", "export_xliff", "export_xliff_async", "export_xliff_from_json",
    "export_xliff_from_json_async", "export_xliff_targets", "export_xliff_targets_async",
    "export_xlsx", "export_xlsx_async", "from_json", "regen_csv", "regen_csv_async",
    "regen_docx", "regen_docx_async", "regen_html", "regen_html_async", "regen_idml",
    "regen_idml_async", "regen_json_i18n", "regen_json_i18n_async", "regen_po",
    "regen_po_async", "regen_pptx", "regen_pptx_async", "regen_tmx", "regen_tmx_async",
    "regen_xliff", "regen_xliff_async", "regen_xlsx", "regen_xlsx_async", "write",
]  # fmt: skip

TABLE = (
    "header_style='generic', write_header=True, source_column_name='', target_column_name='', "
    "include_id=True, include_status=True, include_comment=True, include_target=True, "
    "column_order=(), resolve_placeholders=True"
)
SIGNATURES = {
    "csv": "(document, filepath, *, " + TABLE + ")",
    "html": "(document, filepath, source_html=None, *, resolve_placeholders=True)",
    "idml": "(document, filepath, source_idml, *, resolve_placeholders=True)",
    "docx": "(document, filepath, source_docx=None, *, target_locale=None, options=None, "
    "resolve_placeholders=True)",
    "json": "(document, filepath, nested=True, *, resolve_placeholders=True)",
    "json_i18n": "(document, filepath, nested=True, *, resolve_placeholders=True)",
    "vemra": "(document, filepath, *, resolve_placeholders=True)",
    "po": "(document, filepath, *, resolve_placeholders=True)",
    "pptx": "(document, filepath, source_pptx=None, *, target_locale=None, options=None, "
    "resolve_placeholders=True)",
    "tmx": "(document, filepath, *, resolve_placeholders=True)",
    "xliff": "(document, filepath, *, group_by_resource=False, resolve_placeholders=True)",
    "xliff_targets": "(documents, filepath, *, group_by_resource=False, resolve_placeholders=True)",
    "xlsx": "(document, filepath, *, " + TABLE + ")",
}
FROM_JSON = {
    "tmx": "(source_json, target_tmx, *, resolve_placeholders=True)",
    "xliff": "(source_json, target_xliff, *, resolve_placeholders=True)",
    "xliff_async": "(source_json, target_xliff, *, resolve_placeholders=True)",
}


@pytest.fixture(autouse=True)
def in_process(monkeypatch: pytest.MonkeyPatch) -> None:
    # The Office writers run in this process, with the fall-back runtime record.
    monkeypatch.delenv("VEMRA_OFFICE_BACKEND", raising=False)
    monkeypatch.delenv("VEMRA_OFFICE_WORKER", raising=False)
    monkeypatch.setitem(sys.modules, "vemra_office_runtime", None)


def _plain(signature: inspect.Signature) -> str:
    """The text signature without annotations, as the compiled build reports it."""
    parameters = [
        parameter.replace(annotation=inspect.Parameter.empty)
        for parameter in signature.parameters.values()
    ]
    return str(signature.replace(parameters=parameters, return_annotation=inspect.Signature.empty))


def _name(function: Any) -> str:
    # Compiled coroutine functions carry their class in `__name__` and have no qualified name.
    return getattr(function, "__qualname__", None) or function.__name__


def test_public_names() -> None:
    assert vemra.exporters.__all__ == NAMES
    namespace: dict[str, Any] = {}
    exec("from vemra.exporters import *", namespace)  # noqa: S102
    assert sorted(set(namespace) - {"__builtins__"}) == sorted(NAMES)
    assert vemra.exporters.Structure == BaseStructure | StreamingStructure
    assert vemra.exporters.Path is Path
    assert vemra.exporters.BaseStructure is BaseStructure
    assert vemra.exporters.OfficeExportResult is OfficeExportResult
    assert vemra.exporters.OfficeExportOptions is vemra.office.OfficeExportOptions
    assert vemra.exporters.DocumentSource is vemra.office.DocumentSource
    for name in NAMES:
        if name in ("async_", "write", "from_json"):
            continue
        module = name.removeprefix("export_").removesuffix("_async").removesuffix("_from_json")
        module = "regen" if name.startswith("regen_") else module.removesuffix("_targets")
        home = sys.modules["vemra.exporters." + module]
        assert getattr(vemra.exporters, name) is getattr(home, name), name


def test_the_package_loads_every_writer_but_not_the_workbook_package() -> None:
    script = (
        "import sys, vemra.exporters\n"
        "names = ['csv', 'docx', 'html', 'idml', 'json_i18n', 'vemra', 'po', 'pptx', 'regen',"
        " 'tmx', 'xliff', 'xlsx']\n"
        "order = [m[16:] for m in sys.modules if m.startswith('vemra.exporters.')]\n"
        "print([m for m in order if m in names] == names)\n"
        "print('vemra.office.models' in sys.modules, 'vemra.office.options' in sys.modules)\n"
        "print('xlsxwriter' in sys.modules, 'vemra._travex' in sys.modules)\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:3] == ["True", "True True", "False False"]


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_methods_signatures_and_kinds(name: str) -> None:
    plain = getattr(write, name)
    twin = getattr(async_, name)
    assert not inspect.iscoroutinefunction(plain)
    assert inspect.iscoroutinefunction(twin)
    assert _plain(inspect.signature(plain)) == SIGNATURES[name]
    assert _plain(inspect.signature(twin)) == SIGNATURES[name]
    assert _name(twin) == "async_." + name


@pytest.mark.parametrize("name", list(FROM_JSON))
def test_from_json_signatures(name: str) -> None:
    method = getattr(from_json, name)
    assert inspect.iscoroutinefunction(method) is name.endswith("_async")
    assert _plain(inspect.signature(method)) == FROM_JSON[name]
    if name.endswith("_async"):
        assert _name(method) == "from_json.xliff_async"
    assert not hasattr(from_json, "tmx_async")


@pytest.mark.parametrize(
    ("namespace", "methods"),
    [(write, list(SIGNATURES)), (async_, list(SIGNATURES)), (from_json, list(FROM_JSON))],
)
def test_the_classes_hold_static_methods_only(namespace: type, methods: list[str]) -> None:
    assert namespace.__mro__ == (namespace, object)
    assert [name for name in vars(namespace) if not name.startswith("_")] == methods
    instance = namespace()
    for name in methods:
        assert getattr(instance, name) == getattr(namespace, name)


# ---------------------------------------------------------------------------------------------
# Argument checks


DOC = BaseStructure("en", "de", {})


def _call_cases() -> list[tuple[str, str, tuple[Any, ...], dict[str, Any], str]]:
    cases: list[tuple[str, str, tuple[Any, ...], dict[str, Any], str]] = []
    for space in ("write", "async_"):
        cases += [
            (space, "csv", ({}, "o"), {}, STRUCTURE + " object expected; got dict"),
            (space, "csv", (DOC, "o"), {"write_header": 1}, "bool object expected; got int"),
            (space, "csv", (DOC, "o"), {"column_order": []}, "tuple object expected; got list"),
            (space, "xlsx", (DOC, "o"), {"header_style": 1}, "str object expected; got int"),
            (
                space,
                "csv",
                (DOC, "o"),
                {"resolve_placeholders": None},
                "bool object expected; got None",
            ),
            (space, "json", (DOC, "o", 1), {}, "bool object expected; got int"),
            (space, "xliff", (DOC, "o"), {"group_by_resource": 0}, "bool object expected; got int"),
            (space, "xliff_targets", ([DOC], "o"), {}, "dict object expected; got list"),
            (
                space,
                "docx",
                (DOC, "o"),
                {"target_locale": 5},
                "str or None object expected; got int",
            ),
            (
                space,
                "pptx",
                (DOC, "o"),
                {"options": {}},
                "vemra.office.options.OfficeExportOptions or None object expected; got dict",
            ),
            (space, "po", (None, "o"), {}, STRUCTURE + " object expected; got None"),
        ]
    cases += [
        (
            "from_json",
            "tmx",
            ("a", "b"),
            {"resolve_placeholders": 1},
            "bool object expected; got int",
        ),
        (
            "from_json",
            "xliff_async",
            ("a", "b"),
            {"resolve_placeholders": "yes"},
            "bool object expected; got str",
        ),
    ]
    return cases


@pytest.mark.compiled
@pytest.mark.parametrize(("space", "name", "arguments", "keywords", "message"), _call_cases())
def test_argument_checks_at_the_call(
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    space: str,
    name: str,
    arguments: tuple[Any, ...],
    keywords: dict[str, Any],
    message: str,
) -> None:
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError) as raised:
        getattr(getattr(vemra.exporters, space), name)(*arguments, **keywords)
    assert str(raised.value) == message
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("space", ["write", "async_"])
@pytest.mark.parametrize(
    ("name", "arguments"),
    [
        ("xliff", (DOC, "o", True)),
        ("tmx", (DOC, "o", True)),
        ("idml", (DOC, "o")),
        ("csv", (DOC, "o", "generic")),
        ("po", (DOC,)),
    ],
)
def test_binding_errors(space: str, name: str, arguments: tuple[Any, ...]) -> None:
    with pytest.raises(TypeError):
        getattr(getattr(vemra.exporters, space), name)(*arguments)


# ---------------------------------------------------------------------------------------------
# Forwarding


def _document(target_locale: str | None = "de") -> BaseStructure:
    units = {
        "a": Data("Hello", targets={"de": TargetData("Hallo"), "fr": TargetData("Bonjour")}),
        "b": Data("World", targets={"de": TargetData("Welt")}),
    }
    return BaseStructure("en", target_locale, units, target_locales=("de", "fr"))


def _word(tmp_path: Path) -> Path:
    body = word_document(paragraph(run("Hello ", bold=True, space=True), run("world")))
    return write_zip(tmp_path / "report.docx", docx(body))


def _deck(tmp_path: Path) -> Path:
    first = slide(shape(a_paragraph(a_run("Slide title"))))
    return write_zip(tmp_path / "deck.pptx", pptx([("ppt/slides/slide1.xml", first)]))


def _office(path: Path, file_format: str) -> BaseStructure:
    importer = vemra.office.import_docx if file_format == "docx" else vemra.office.import_pptx
    document: BaseStructure = importer(path, "en", "de", progress=False)
    for unit in document.data.values():
        unit.target = "[" + unit.source + "]"
    return document


def _content(path: Path) -> object:
    """What a written file says: its bytes, or for a workbook its members but the creation
    stamp the workbook package writes."""
    if path.suffix != ".xlsx":
        return path.read_bytes()
    with zipfile.ZipFile(path) as archive:
        return {
            name: archive.read(name) for name in archive.namelist() if name != "docProps/core.xml"
        }


def _cases(tmp_path: Path) -> list[tuple[str, tuple[Any, ...], dict[str, Any]]]:
    """(method, its arguments but the output path, keywords): the output goes second."""
    idml = idml_package(tmp_path / "book.idml", {"Stories/Story_u1.xml": story(simple("Hi"))})
    html = tmp_path / "page.html"
    html.write_text("<p>Hello</p><p>World</p>")
    word, deck = _word(tmp_path), _deck(tmp_path)
    doc = _document()
    pair = {"de": _document(target_locale="de"), "fr": _document(target_locale="fr")}
    return [
        ("csv", (doc,), {"include_status": False, "column_order": ("id", "source")}),
        ("xlsx", (doc,), {"target_column_name": "Ziel"}),
        ("json", (doc,), {}),
        ("json_i18n", (doc, False), {}),
        ("vemra", (doc,), {"resolve_placeholders": False}),
        ("po", (doc,), {}),
        ("tmx", (doc,), {}),
        ("xliff", (doc,), {"group_by_resource": True}),
        ("xliff_targets", (pair,), {}),
        ("html", (doc,), {}),
        ("html", (import_html(str(html), "en", "de", progress=False), html), {}),
        ("idml", (import_idml(str(idml), "en", "de", progress=False), idml), {}),
        ("docx", (_office(word, "docx"), word), {"target_locale": "de"}),
        ("pptx", (_office(deck, "pptx"), deck), {}),
    ]


WRITERS = {"json": "export_json_i18n"}
SUFFIX = {"json_i18n": "json", "xliff_targets": "xliff"}


def test_every_method_writes_what_its_writer_writes(tmp_path: Path) -> None:
    for position, (name, arguments, keywords) in enumerate(_cases(tmp_path)):
        writer = getattr(vemra.exporters, WRITERS.get(name, "export_" + name))
        suffix = "." + SUFFIX.get(name, name)
        outputs = [tmp_path / f"{kind}{position}{suffix}" for kind in ("direct", "write", "async")]
        given, rest = arguments[0], arguments[1:]
        direct = writer(given, outputs[0], *rest, **keywords)
        blocking = getattr(write, name)(given, outputs[1], *rest, **keywords)
        awaited = asyncio.run(getattr(async_, name)(given, outputs[2], *rest, **keywords))
        if name in ("docx", "pptx"):
            for result in (blocking, awaited):
                assert type(result) is OfficeExportResult
                assert result.units_written == direct.units_written > 0
        else:
            assert blocking is None and awaited is None
        expected = _content(outputs[0])
        assert _content(outputs[1]) == expected, name
        assert _content(outputs[2]) == expected, name


def _whole_document_json(path: Path) -> Path:
    document = {
        "source_locale": "en",
        "target_locale": "de",
        "target_locales": ["de"],
        "export_timestamp": "2026-01-02T03:04:05Z",
        "data": {"j1": {"source": "Hello", "target": "Hallo"}},
    }
    path.write_text(json.dumps(document), encoding="utf-8")
    return path


@pytest.mark.parametrize("resolve", [True, False])
def test_from_json_writes_what_its_converters_write(tmp_path: Path, resolve: bool) -> None:
    e = vemra.exporters
    source = _whole_document_json(tmp_path / "in.json")
    e.export_tmx_from_json(source, tmp_path / "direct.tmx", resolve_placeholders=resolve)
    assert from_json.tmx(source, tmp_path / "out.tmx", resolve_placeholders=resolve) is None
    e.export_xliff_from_json(source, tmp_path / "direct.xliff", resolve_placeholders=resolve)
    assert from_json.xliff(source, tmp_path / "out.xliff", resolve_placeholders=resolve) is None
    coroutine = from_json.xliff_async(
        source, tmp_path / "awaited.xliff", resolve_placeholders=resolve
    )
    assert not (tmp_path / "awaited.xliff").exists()
    assert asyncio.run(coroutine) is None
    assert (tmp_path / "out.tmx").read_bytes() == (tmp_path / "direct.tmx").read_bytes()
    for name in ("out.xliff", "awaited.xliff"):
        assert (tmp_path / name).read_bytes() == (tmp_path / "direct.xliff").read_bytes()
    assert b"Hallo" in (tmp_path / "out.tmx").read_bytes()


def test_an_unawaited_coroutine_writes_nothing(tmp_path: Path) -> None:
    coroutine = async_.po(_document(), tmp_path / "out.po")
    coroutine.close()
    with pytest.raises(RuntimeError):
        # A thrown exception ends a coroutine that has not started, before any writer.
        async_.tmx(_document(), tmp_path / "out.tmx").throw(RuntimeError("stop"))
    assert list(tmp_path.iterdir()) == []


def test_a_writers_error_passes_through(tmp_path: Path) -> None:
    streamed = StreamingStructure("en", "de", iter([("a", Data("x"))]))
    documents = {"de": streamed}
    with pytest.raises(Exception) as direct:
        vemra.exporters.export_xliff_targets(documents, tmp_path / "a.xliff")
    with pytest.raises(type(direct.value)) as blocking:
        write.xliff_targets({"de": StreamingStructure("en", "de", iter([]))}, tmp_path / "b.xliff")
    with pytest.raises(type(direct.value)) as awaited:
        asyncio.run(
            async_.xliff_targets({"de": StreamingStructure("en", "de", iter([]))}, tmp_path / "c")
        )
    assert str(blocking.value) == str(awaited.value) == str(direct.value)
    assert list(tmp_path.iterdir()) == []


def test_cancelling_the_task_leaves_the_output_as_it_was(tmp_path: Path) -> None:
    output = tmp_path / "out.tmx"
    output.write_bytes(b"old")
    reached = threading.Event()
    release = threading.Event()

    def units() -> Iterator[tuple[str, Data]]:
        yield ("a", Data("a", target="A"))
        reached.set()
        release.wait(WAIT)
        yield ("b", Data("b", target="B"))

    async def main() -> None:
        task = asyncio.ensure_future(async_.tmx(StreamingStructure("en", "de", units()), output))
        await asyncio.to_thread(reached.wait, WAIT)
        task.cancel()
        for _ in range(5):
            await asyncio.sleep(0)
        release.set()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(main())
    assert output.read_bytes() == b"old"
    assert [path.name for path in tmp_path.iterdir()] == ["out.tmx"]


# ---------------------------------------------------------------------------------------------
# The public export modules


def test_the_public_export_modules() -> None:
    import vemra.export
    import vemra.export.async_
    import vemra.parse.write

    assert vemra.export.__all__ == [
        "async_", "csv", "docx", "html", "idml", "json", "json_i18n", "vemra", "po", "pptx",
        "regen", "tmx", "xliff", "xlsx",
    ]  # fmt: skip
    assert vemra.export.async_.__all__ == [
        "csv", "docx", "html", "idml", "json", "json_i18n", "vemra", "po", "pptx", "tmx",
        "xliff", "xlsx",
    ]  # fmt: skip
    assert vemra.export.async_ is sys.modules["vemra.export.async_"]
    assert not hasattr(vemra.export.async_, "regen") and not hasattr(vemra.export.async_, "async_")
    for name in vemra.export.async_.__all__:
        assert getattr(vemra.export.async_, name) is getattr(vemra.parse.write.async_, name)
