"""Regeneration of JSON i18n, HTML, IDML, DOCX and PPTX through their own writers: signatures,
argument checks at the call, the argument order mapped onto each writer (the same bytes as the
writer called directly), the writers' refusals passed on, cancellation of the twins, and the
JSON i18n regenerator loaded only when first used."""

from __future__ import annotations

import asyncio
import inspect
import json
import subprocess
import sys
import threading
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

import vemra.office
import vemra.parse.write.regen as front
from tests.conftest import COMPILED
from tests.exporters.idml.conftest import package as idml_package
from tests.exporters.idml.conftest import simple, story
from tests.exporters.idml.conftest import translated as idml_translated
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
from vemra.export_projection import prepare_export_document
from vemra.exporters import regen
from vemra.exporters.docx import export_docx
from vemra.exporters.html import export_html
from vemra.exporters.idml import export_idml
from vemra.exporters.json_i18n_regen import regenerate_json_i18n
from vemra.exporters.pptx import export_pptx
from vemra.importers import import_html, import_json_i18n
from vemra.office.errors import OfficeReinsertionError
from vemra.office.models import OfficeExportResult
from vemra.office.options import MissingTranslationPolicy, OfficeExportOptions

STRUCTURE = "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"
WAIT = 10.0

SIGNATURES = {
    "regen_json_i18n": "(document, original_filepath, output_path, *, target_locale=None, "
    "indent=2, resolve_placeholders=True)",
    "regen_html": "(document, original_filepath, output_path, *, resolve_placeholders=True)",
    "regen_idml": "(document, original_filepath, output_path, *, resolve_placeholders=True)",
    "regen_docx": "(document, original_filepath, output_path, *, target_locale=None, "
    "resolve_placeholders=True)",
    "regen_pptx": "(document, original_filepath, output_path, *, target_locale=None, "
    "options=None, resolve_placeholders=True)",
}


@pytest.fixture(autouse=True)
def in_process(monkeypatch: pytest.MonkeyPatch) -> None:
    # The Office writers run in this process, with the fall-back runtime record.
    monkeypatch.delenv("VEMRA_OFFICE_BACKEND", raising=False)
    monkeypatch.delenv("VEMRA_OFFICE_WORKER", raising=False)
    monkeypatch.setitem(sys.modules, "vemra_office_runtime", None)


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_public_names_kinds_and_twin_signatures(name: str) -> None:
    plain = getattr(regen, name)
    twin = getattr(regen, name + "_async")
    assert {name, name + "_async"} <= set(regen.__all__)
    assert not inspect.iscoroutinefunction(plain)
    assert inspect.iscoroutinefunction(twin)
    assert str(inspect.signature(twin)) == SIGNATURES[name]


@pytest.mark.compiled
@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_plain_signatures(name: str) -> None:
    text = str(inspect.signature(getattr(regen, name)))
    assert text.partition(" -> ")[0] == SIGNATURES[name]


DOC = BaseStructure("en", "de", {})


def _argument_cases() -> list[tuple[str, dict[str, Any], str]]:
    cases: list[tuple[str, dict[str, Any], str]] = []
    for name in SIGNATURES:
        for suffix in ("", "_async"):
            function = name + suffix
            cases.append((function, {"document": {}}, STRUCTURE + " object expected; got dict"))
            cases.append((function, {"document": None}, STRUCTURE + " object expected; got None"))
            cases.append((function, {"resolve_placeholders": 1}, "bool object expected; got int"))
            if "target_locale" in SIGNATURES[name]:
                cases.append(
                    (function, {"target_locale": 5}, "str or None object expected; got int")
                )
            if "indent" in SIGNATURES[name]:
                cases.append((function, {"indent": "2"}, "int object expected; got str"))
                cases.append((function, {"indent": None}, "int object expected; got None"))
            if "options" in SIGNATURES[name]:
                cases.append(
                    (
                        function,
                        {"options": {}},
                        "vemra.office.options.OfficeExportOptions or None object expected; "
                        "got dict",
                    )
                )
    return cases


@pytest.mark.compiled
@pytest.mark.parametrize(("name", "keywords", "message"), _argument_cases())
def test_argument_checks_at_the_call(
    tmp_path: Path, name: str, keywords: dict[str, Any], message: str
) -> None:
    arguments = {"document": DOC, **keywords}
    document = arguments.pop("document")
    # The paths are never checked here: a path of any type reaches the writer unseen.
    with pytest.raises(TypeError) as raised:
        getattr(regen, name)(document, tmp_path / "in", tmp_path / "out", **arguments)
    assert str(raised.value) == message
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    ("name", "arguments", "keywords"),
    [
        ("regen_html", (), {"target_locale": "de"}),
        ("regen_idml", (), {"target_locale": "de"}),
        ("regen_docx", (), {"options": None}),
        ("regen_html", (), {"indent": 2}),
        ("regen_po", ("de",), {}),
        ("regen_json_i18n", ("de",), {}),
        ("regen_pptx_async", ("de",), {}),
    ],
)
def test_keywords_a_format_lacks_and_options_by_position_are_refused(
    name: str, arguments: tuple[Any, ...], keywords: dict[str, Any]
) -> None:
    with pytest.raises(TypeError):
        getattr(regen, name)(DOC, "a", "b", *arguments, **keywords)


# ---------------------------------------------------------------------------------------------
# Each format against its writer called directly


JSON_SOURCE = '{\n  "greeting": "Hello",\n  "menu": {"file": "File", "edit": "Edit"}\n}\n'


def _json_document(original: Path) -> BaseStructure:
    document = import_json_i18n(str(original), "en", "de", progress=False)
    for unit in document.data.values():
        unit.target = unit.source.upper()
    return document


def _html_document(original: Path) -> BaseStructure:
    document = import_html(str(original), "en", "de", progress=False)
    for unit in document.data.values():
        unit.target = unit.source.upper()
    return document


def _word_package(tmp_path: Path) -> Path:
    body = word_document(
        paragraph(run("Hello ", bold=True, space=True), run("world")),
        paragraph(run("Second paragraph")),
    )
    return write_zip(tmp_path / "report.docx", docx(body))


def _slide_package(tmp_path: Path) -> Path:
    first = slide(shape(a_paragraph(a_run("Slide title"))), shape(a_paragraph(a_run("Body"))))
    return write_zip(tmp_path / "deck.pptx", pptx([("ppt/slides/slide1.xml", first)]))


def _office_document(original: Path, file_format: str, *, translate_all: bool = True) -> Any:
    importer = vemra.office.import_docx if file_format == "docx" else vemra.office.import_pptx
    document = importer(original, "en", "de", progress=False)
    for position, unit in enumerate(document.data.values()):
        if translate_all or position == 0:
            unit.target = "[" + unit.source + "]"
    return document


def _same_result(left: object, right: object) -> None:
    assert type(left) is OfficeExportResult and type(right) is OfficeExportResult
    assert left.units_written == right.units_written and left.units_written > 0
    assert left.warnings == right.warnings
    assert left.source_fingerprint == right.source_fingerprint


def _through_every_road(
    file_format: str, document: Any, original: Path, directory: Path, **keywords: Any
) -> None:
    """The engine, its twin, the front end and the document's proxy write the bytes the writer
    called directly wrote to `direct.<format>`."""
    suffix = "." + file_format.removesuffix("_i18n")
    expected = (directory / ("direct" + suffix)).read_bytes()
    plain = getattr(regen, "regen_" + file_format)
    twin = getattr(regen, "regen_" + file_format + "_async")
    assert plain(document, original, directory / ("plain" + suffix), **keywords) is None
    assert (
        asyncio.run(twin(document, original, directory / ("awaited" + suffix), **keywords)) is None
    )
    assert (
        getattr(front, file_format)(document, original, directory / ("front" + suffix), **keywords)
        is None
    )
    getattr(document.regen, file_format)(original, directory / ("proxy" + suffix), **keywords)
    for name in ("plain", "awaited", "front", "proxy"):
        assert (directory / (name + suffix)).read_bytes() == expected, name


def test_json_i18n_against_its_regenerator(temp_file: Callable[..., Path], tmp_path: Path) -> None:
    original = temp_file(JSON_SOURCE, "en.json")
    document = _json_document(original)
    regenerate_json_i18n(
        prepare_export_document(document, resolve_placeholders=True),
        original,
        tmp_path / "direct.json",
        target_locale=None,
        indent=4,
    )
    _through_every_road("json_i18n", document, original, tmp_path, indent=4)
    expected = (tmp_path / "plain.json").read_bytes()
    assert json.loads(expected) == {"greeting": "HELLO", "menu": {"file": "FILE", "edit": "EDIT"}}
    assert original.read_text() == JSON_SOURCE


def test_json_i18n_keywords_reach_the_regenerator(
    temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    original = temp_file(JSON_SOURCE, "en.json")
    document = _json_document(original)
    # An empty locale is no locale; an indent below zero writes as indent 0.
    regen.regen_json_i18n(document, original, tmp_path / "none.json", target_locale=None)
    regen.regen_json_i18n(document, original, tmp_path / "empty.json", target_locale="")
    assert (tmp_path / "empty.json").read_bytes() == (tmp_path / "none.json").read_bytes()
    regen.regen_json_i18n(document, original, tmp_path / "minus.json", indent=-1)
    regen.regen_json_i18n(document, original, tmp_path / "zero.json", indent=0)
    assert (tmp_path / "minus.json").read_bytes() == (tmp_path / "zero.json").read_bytes()
    assert (tmp_path / "zero.json").read_bytes() != (tmp_path / "none.json").read_bytes()
    with pytest.raises(ValueError, match="^JSON indentation exceeds the 32-space safety limit$"):
        regen.regen_json_i18n(document, original, tmp_path / "wide.json", indent=33)
    assert not (tmp_path / "wide.json").exists()


@pytest.mark.parametrize("resolve", [True, False])
def test_json_i18n_prepares_the_document_itself(
    temp_file: Callable[..., Path], tmp_path: Path, resolve: bool
) -> None:
    original = temp_file('{"count": "{n} files"}', "en.json")
    document = import_json_i18n(str(original), "en", "de", progress=False)
    unit = next(iter(document.data.values()))
    unit.target = "{n} Dateien"
    regenerate_json_i18n(
        prepare_export_document(document, resolve_placeholders=resolve),
        original,
        tmp_path / "direct.json",
    )
    regen.regen_json_i18n(document, original, tmp_path / "out.json", resolve_placeholders=resolve)
    assert (tmp_path / "out.json").read_bytes() == (tmp_path / "direct.json").read_bytes()
    assert json.loads((tmp_path / "out.json").read_text()) == {"count": "{n} Dateien"}


HTML_SOURCE = "<html><body><h1>Title</h1><p>Hello <b>there</b></p><p>Bye</p></body></html>"


def test_html_against_its_writer(temp_file: Callable[..., Path], tmp_path: Path) -> None:
    original = temp_file(HTML_SOURCE, "page.html")
    document = _html_document(original)
    export_html(document, tmp_path / "direct.html", source_html=original)
    _through_every_road("html", document, original, tmp_path)
    expected = (tmp_path / "plain.html").read_bytes()
    assert b"TITLE" in expected and b"BYE" in expected
    assert original.read_text() == HTML_SOURCE


def test_html_without_an_original_writes_a_minimal_page(tmp_path: Path) -> None:
    document = BaseStructure("en", "de", {"a": Data("One", target="Eins")})
    export_html(document, tmp_path / "direct.html")
    regen.regen_html(document, None, tmp_path / "out.html")
    assert (tmp_path / "out.html").read_bytes() == (tmp_path / "direct.html").read_bytes()
    assert b"Eins" in (tmp_path / "out.html").read_bytes()


@pytest.mark.parametrize("file_format", ["html", "idml"])
def test_one_target_locale_unselected_needs_a_directory(
    temp_file: Callable[..., Path], tmp_path: Path, file_format: str
) -> None:
    if file_format == "html":
        original = temp_file(HTML_SOURCE, "page.html")
        document = _html_document(original)
        function: Any = regen.regen_html
    else:
        original = idml_package(
            tmp_path / "book.idml", {"Stories/Story_u1.xml": story(simple("Hi"))}
        )
        document = idml_translated(original)
        function = regen.regen_idml
    document.target_locale = None
    document.target_locales = ("de",)
    message = (
        file_format.upper() + " export needs a selected target locale for a single output path"
    )
    with pytest.raises(ValueError, match="^" + message + "$"):
        function(document, original, tmp_path / ("out." + file_format))
    assert not (tmp_path / ("out." + file_format)).exists()
    function(document, original, tmp_path / "per-locale")
    written = sorted(path.name for path in (tmp_path / "per-locale").iterdir())
    assert written == (["index.de.html"] if file_format == "html" else ["de.idml"])


def test_a_selected_locale_writes_one_page(temp_file: Callable[..., Path], tmp_path: Path) -> None:
    original = temp_file(HTML_SOURCE, "page.html")
    document = _html_document(original)
    document.target_locales = ("de", "fr")
    document.target_locale = "de"
    regen.regen_html(document, original, tmp_path / "out.html")
    assert b"TITLE" in (tmp_path / "out.html").read_bytes()


def test_idml_against_its_writer(tmp_path: Path) -> None:
    original = idml_package(
        tmp_path / "book.idml", {"Stories/Story_u1.xml": story(simple("Hello") + simple("Bye"))}
    )
    document = idml_translated(original, target_locale="de")
    export_idml(document, tmp_path / "direct.idml", original)
    before = original.read_bytes()
    _through_every_road("idml", document, original, tmp_path)
    expected = (tmp_path / "plain.idml").read_bytes()
    assert original.read_bytes() == before
    # The original itself as the output: rewritten in place from a staged copy.
    regen.regen_idml(document, original, original)
    assert original.read_bytes() == expected


@pytest.mark.parametrize("file_format", ["docx", "pptx"])
def test_office_against_its_writer(tmp_path: Path, file_format: str) -> None:
    original = _word_package(tmp_path) if file_format == "docx" else _slide_package(tmp_path)
    document = _office_document(original, file_format)
    writer = export_docx if file_format == "docx" else export_pptx
    plain = getattr(regen, "regen_" + file_format)
    twin = getattr(regen, "regen_" + file_format + "_async")
    suffix = "." + file_format
    direct = writer(document, tmp_path / ("direct" + suffix), original)
    expected = (tmp_path / ("direct" + suffix)).read_bytes()
    results = {
        "plain": plain(document, original, tmp_path / ("plain" + suffix)),
        "awaited": asyncio.run(twin(document, original, tmp_path / ("awaited" + suffix))),
        "bytes": plain(document, original.read_bytes(), tmp_path / ("bytes" + suffix)),
        "front": getattr(front, file_format)(document, original, tmp_path / ("front" + suffix)),
        "proxy": getattr(document.regen, file_format)(original, tmp_path / ("proxy" + suffix)),
    }
    for name, result in results.items():
        _same_result(result, direct)
        assert (tmp_path / (name + suffix)).read_bytes() == expected, name
    translated = vemra.office.import_docx if file_format == "docx" else vemra.office.import_pptx
    again = translated(tmp_path / ("plain" + suffix), progress=False)
    assert all(unit.source.startswith("[") for unit in again.data.values())


@pytest.mark.parametrize("file_format", ["docx", "pptx"])
def test_office_target_locale_is_passed_on(tmp_path: Path, file_format: str) -> None:
    original = _word_package(tmp_path) if file_format == "docx" else _slide_package(tmp_path)
    document = _office_document(original, file_format)
    document.target_locale = None
    document.target_locales = ("de", "fr")
    for unit in document.data.values():
        unit.targets = {
            "de": TargetData("de " + unit.source),
            "fr": TargetData("fr " + unit.source),
        }
    plain = getattr(regen, "regen_" + file_format)
    writer = export_docx if file_format == "docx" else export_pptx
    suffix = "." + file_format
    with pytest.raises(OfficeReinsertionError):
        plain(document, original, tmp_path / ("out" + suffix))
    assert not (tmp_path / ("out" + suffix)).exists()
    for locale in ("de", "fr"):
        direct = writer(document, tmp_path / ("direct" + suffix), original, target_locale=locale)
        result = plain(document, original, tmp_path / ("out" + suffix), target_locale=locale)
        _same_result(result, direct)
        written = (tmp_path / ("out" + suffix)).read_bytes()
        assert written == (tmp_path / ("direct" + suffix)).read_bytes()
        importer = vemra.office.import_docx if file_format == "docx" else vemra.office.import_pptx
        again = importer(tmp_path / ("out" + suffix), progress=False)
        assert all(unit.source.startswith(locale + " ") for unit in again.data.values())


def test_pptx_passes_its_options_and_docx_takes_the_defaults(tmp_path: Path) -> None:
    strict = OfficeExportOptions(missing_translation_policy=MissingTranslationPolicy.ERROR)
    deck = _slide_package(tmp_path)
    partial = _office_document(deck, "pptx", translate_all=False)
    export_pptx(partial, tmp_path / "lenient.pptx", deck)
    regen.regen_pptx(partial, deck, tmp_path / "default.pptx")
    assert (tmp_path / "default.pptx").read_bytes() == (tmp_path / "lenient.pptx").read_bytes()
    with pytest.raises(OfficeReinsertionError) as direct:
        export_pptx(partial, tmp_path / "direct.pptx", deck, options=strict)
    with pytest.raises(OfficeReinsertionError) as plain:
        regen.regen_pptx(partial, deck, tmp_path / "strict.pptx", options=strict)
    with pytest.raises(OfficeReinsertionError) as awaited:
        asyncio.run(regen.regen_pptx_async(partial, deck, tmp_path / "strict.pptx", options=strict))
    assert str(plain.value) == str(awaited.value) == str(direct.value)
    assert not (tmp_path / "strict.pptx").exists()
    report = _word_package(tmp_path)
    words = _office_document(report, "docx", translate_all=False)
    assert regen.regen_docx(words, report, tmp_path / "words.docx").units_written > 0


@pytest.mark.parametrize("file_format", ["docx", "pptx"])
@pytest.mark.parametrize("original", ["", b""])
def test_office_without_an_original_or_source_file(
    tmp_path: Path, file_format: str, original: object
) -> None:
    document = BaseStructure("en", "de", {"x": Data("a", target="b")})
    message = (
        f"{file_format.upper()} export requires source_{file_format} "
        "or document.extensions['source_file']"
    )
    plain = getattr(regen, "regen_" + file_format)
    twin = getattr(regen, "regen_" + file_format + "_async")
    output = tmp_path / ("out." + file_format)
    with pytest.raises(OfficeReinsertionError) as raised:
        plain(document, original, output)
    assert str(raised.value) == message
    with pytest.raises(OfficeReinsertionError) as raised:
        asyncio.run(twin(document, original, output))
    assert str(raised.value) == message
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("file_format", ["docx", "pptx"])
def test_an_empty_original_takes_the_documents_source_file(
    tmp_path: Path, file_format: str
) -> None:
    original = _word_package(tmp_path) if file_format == "docx" else _slide_package(tmp_path)
    document = _office_document(original, file_format)
    document.extensions["source_file"] = str(original)
    plain = getattr(regen, "regen_" + file_format)
    plain(document, original, tmp_path / ("given." + file_format))
    plain(document, "", tmp_path / ("taken." + file_format))
    given = (tmp_path / ("given." + file_format)).read_bytes()
    assert (tmp_path / ("taken." + file_format)).read_bytes() == given


@pytest.mark.skipif(COMPILED, reason="compiled callers are bound to the writer at build time")
@pytest.mark.parametrize("name", ["docx", "pptx"])
def test_office_twins_check_their_result(monkeypatch: pytest.MonkeyPatch, name: str) -> None:
    async def writer(*args: object, **kwargs: object) -> object:
        return {"written": 1}

    monkeypatch.setattr(regen, "export_" + name + "_async", writer)
    with pytest.raises(TypeError) as raised:
        asyncio.run(getattr(regen, "regen_" + name + "_async")(DOC, "a", "b"))
    assert str(raised.value) == "vemra.office.models.OfficeExportResult object expected; got dict"


# ---------------------------------------------------------------------------------------------
# Cancellation and lazy loading


@pytest.mark.parametrize("file_format", ["json_i18n", "html", "idml"])
def test_cancelling_a_twin_leaves_the_output_as_it_was(
    temp_file: Callable[..., Path], tmp_path: Path, file_format: str
) -> None:
    if file_format == "json_i18n":
        original = temp_file('{"a": "A", "b": "B"}', "en.json")
        ids = list(import_json_i18n(str(original), "en", "de", progress=False).data)
        output = tmp_path / "out.json"
    elif file_format == "html":
        original = temp_file("<p>a</p><p>b</p>", "page.html")
        ids = list(import_html(str(original), "en", "de", progress=False).data)
        output = tmp_path / "out.html"
    else:
        original = idml_package(
            tmp_path / "book.idml", {"Stories/Story_u1.xml": story(simple("a") + simple("b"))}
        )
        ids = list(idml_translated(original).data)
        output = tmp_path / "out.idml"
    output.write_bytes(b"old")
    reached = threading.Event()
    release = threading.Event()

    def units() -> Iterator[tuple[str, Data]]:
        yield (ids[0], Data("a", target="X"))
        reached.set()
        release.wait(WAIT)
        yield (ids[1], Data("b", target="Y"))

    async def main() -> None:
        document = StreamingStructure("en", "de", units())
        twin = getattr(regen, "regen_" + file_format + "_async")
        task = asyncio.ensure_future(twin(document, original, output))
        await asyncio.to_thread(reached.wait, WAIT)
        task.cancel()
        for _ in range(5):
            await asyncio.sleep(0)
        release.set()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(main())
    assert output.read_bytes() == b"old"
    assert sorted(path.name for path in tmp_path.iterdir()) == sorted(
        {original.name, output.name} if original.parent == tmp_path else {output.name}
    )


def test_the_json_i18n_regenerator_loads_at_first_use(tmp_path: Path) -> None:
    original = tmp_path / "en.json"
    original.write_text('{"a": "A"}')
    script = (
        "import sys, asyncio\n"
        "from vemra.data.structure import BaseStructure, Data\n"
        "import vemra.exporters.regen as r\n"
        "name = 'vemra.exporters.json_i18n_regen'\n"
        "print(name in sys.modules)\n"
        "d = BaseStructure('en', 'de', {'a': Data('A', target='B')})\n"
        f"c = r.regen_json_i18n_async(d, {str(original)!r}, {str(tmp_path / 'out.json')!r})\n"
        "c.close()\n"
        "print(name in sys.modules)\n"
        f"asyncio.run(r.regen_json_i18n_async(d, {str(original)!r}, {str(tmp_path / 'out.json')!r}))\n"
        "print(name in sys.modules)\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True
    )
    assert result.stdout.split() == ["False", "False", "True"]
    assert json.loads((tmp_path / "out.json").read_text()) == {"a": "B"}
