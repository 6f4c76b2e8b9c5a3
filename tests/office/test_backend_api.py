"""The public DOCX and PPTX functions and the backend behind them: imports, streams and
asynchronous imports with their headers, exports to a path, a stream and a per-locale
directory read back again, lazy failures, and exports cancelled or refused leaving nothing."""

from __future__ import annotations

import asyncio
import inspect
import io
import json
import os
import subprocess
import sys
import threading
import zipfile
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest

import vemra.importers
import vemra.office
from vemra.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from vemra.exporters import docx as docx_exporter
from vemra.exporters import pptx as pptx_exporter
from vemra.io.atomic import AsyncExportCancelled
from vemra.office import backend, process
from vemra.office.errors import (
    OfficeProtocolVersionError,
    OfficeReinsertionError,
    OfficeRuntimeUnavailable,
    OfficeUnsupportedPackageError,
)
from vemra.office.native import NativeOfficeItems
from vemra.office.options import OfficeExportOptions, OfficeImportOptions

from .packages import a_paragraph, a_run, document, docx, paragraph, pptx, run, shape, slide
from .reinsert_support import listing

Package = Callable[..., Path]


@pytest.fixture(autouse=True)
def in_process(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("VEMRA_OFFICE_BACKEND", raising=False)
    monkeypatch.delenv("VEMRA_OFFICE_WORKER", raising=False)
    # No runtime package: the headers carry the fall-back record.
    monkeypatch.setitem(sys.modules, "vemra_office_runtime", None)


@pytest.fixture
def report(package: Package) -> Path:
    return package(
        docx(
            document(
                paragraph(run("Hello ", bold=True, space=True), run("world")),
                paragraph(run("Second paragraph")),
            ),
            (
                "word/header1.xml",
                "<w:hdr xmlns:w='http://schemas.openxmlformats.org/"
                "wordprocessingml/2006/main'><w:p><w:r><w:t>Header</w:t></w:r></w:p></w:hdr>",
            ),
        )
    )


@pytest.fixture
def deck(package: Package) -> Path:
    first = slide(shape(a_paragraph(a_run("Slide title")), title="Logo", descr="Company logo"))
    return package(pptx([("ppt/slides/slide1.xml", first)]), suffix=".pptx")


def texts(document: BaseStructure) -> dict[str, str]:
    return {unit_id: data.source for unit_id, data in document.data.items()}


def test_import_docx_header_and_context(report: Path) -> None:
    imported = vemra.office.import_docx(report, "en_US", "fr-CA", progress=False)
    assert texts(imported) == {
        "docx:body:p/0": "Hello world",
        "docx:body:p/1": "Second paragraph",
        "docx:header/1:p/0": "Header",
    }
    assert imported.source_language == "en" and imported.target_language == "fr"
    fingerprint = backend._sha256_file(report, 10**9, None)
    assert imported.extensions == {
        "input_format": "docx",
        "office.worker_version": "python-fallback",
        "office.protocol_version": "1.0",
        "office.source_fingerprint": fingerprint,
        "source_file": str(report),
    }
    body = imported.data["docx:body:p/0"]
    assert body.previous_context is None
    assert body.next_context is not None and body.next_context.unit_id == "docx:body:p/1"
    assert imported.data["docx:header/1:p/0"].previous_context is None


def test_import_from_bytes_records_no_source_file(report: Path, system_tmp: Path) -> None:
    imported = vemra.office.import_docx(report.read_bytes(), progress=False)
    assert "source_file" not in imported.extensions
    assert "office.source_fingerprint" in imported.extensions
    assert list(system_tmp.iterdir()) == []


def fake_runtime(tmp_path: Path, monkeypatch: pytest.MonkeyPatch, metadata: object) -> None:
    package = tmp_path / "runtime" / "vemra_office_runtime"
    package.mkdir(parents=True)
    (package / "__init__.py").write_text("")
    if metadata is not None:
        (package / "runtime.json").write_text(json.dumps(metadata))
    monkeypatch.syspath_prepend(str(package.parent))
    monkeypatch.delitem(sys.modules, "vemra_office_runtime", raising=False)


def test_header_with_a_runtime_package(
    report: Path, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    fake_runtime(
        tmp_path,
        monkeypatch,
        {
            "worker_version": "9.1",
            "protocol_major": 1,
            "protocol_minor": 3,
            "openxml_sdk_version": "3.2.0",
        },
    )
    streamed = vemra.office.stream_docx(str(report))
    assert streamed.extensions == {
        "input_format": "docx",
        "office.worker_version": "9.1",
        "office.protocol_version": "1.3",
        "source_file": str(report),
        "office.openxml_sdk_version": "3.2.0",
    }


@pytest.mark.parametrize(
    ("metadata", "error", "message"),
    [
        (None, OfficeRuntimeUnavailable, "Office runtime metadata is missing"),
        ([1], OfficeRuntimeUnavailable, "Office runtime metadata must be a JSON object"),
        (
            {"worker_version": "x", "protocol_major": 2, "protocol_minor": 0},
            OfficeProtocolVersionError,
            "Office runtime protocol 2.0 is incompatible with client protocol 1.0",
        ),
    ],
)
def test_metadata_errors(
    report: Path,
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    metadata: object,
    error: type,
    message: str,
) -> None:
    fake_runtime(tmp_path, monkeypatch, metadata)
    # At the call for a stream, after reading for an import.
    with pytest.raises(error, match=f"^{message}$"):
        vemra.office.stream_docx(report)
    with pytest.raises(error, match=f"^{message}$"):
        vemra.office.import_docx(report, progress=False)


def test_stream_docx_wraps_for_native_export(report: Path) -> None:
    streamed = vemra.office.stream_docx(report, "en")
    assert isinstance(streamed, StreamingStructure)
    assert isinstance(streamed.items, NativeOfficeItems)
    assert "office.source_fingerprint" not in streamed.extensions
    pairs = list(streamed.items)
    assert [unit_id for unit_id, _ in pairs] == [
        "docx:body:p/0",
        "docx:body:p/1",
        "docx:header/1:p/0",
    ]
    assert all(
        data.extensions["office.source_fingerprint"].startswith("sha256:") for _, data in pairs
    )
    with_bar = vemra.office.stream_docx(report, progress=True)
    assert not isinstance(with_bar.items, NativeOfficeItems)
    assert type(with_bar.items).__name__ == "tqdm"
    assert len(list(with_bar.items)) == 3


def test_the_progress_display_is_loaded_only_when_asked_for(report: Path) -> None:
    code = (
        "import os, sys\n"
        "os.environ['VEMRA_OFFICE_BACKEND'] = 'python'\n"
        "import vemra.office\n"
        f"path = {str(report)!r}\n"
        "document = vemra.office.import_docx(path, 'en', progress=False)\n"
        "assert len(document.data) == 3, document.data\n"
        "assert 'tqdm' not in sys.modules, 'loaded without a display'\n"
        "document = vemra.office.import_docx(path, 'en', progress=True)\n"
        "assert len(document.data) == 3, document.data\n"
        "assert 'tqdm' in sys.modules\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert "Parsing DOCX: 3units" in result.stderr


@pytest.mark.parametrize("file_format", ["DOCX", "xlsx"])
@pytest.mark.parametrize("operation", ["extract", "stream", "extract_async"])
def test_lazy_format_refusal_removes_the_copy(
    report: Path, system_tmp: Path, file_format: str, operation: str
) -> None:
    data = report.read_bytes()
    result = getattr(backend._BACKEND, operation)(data, file_format, "en", None)
    assert list(system_tmp.iterdir()) == []
    with pytest.raises(OfficeUnsupportedPackageError) as raised:
        if operation == "extract":
            next(result)
        elif operation == "stream":
            next(iter(result.items))
        else:
            asyncio.run(anext(result))
    assert str(raised.value) == "Unsupported Office format: " + file_format
    assert list(system_tmp.iterdir()) == []


def test_a_missing_path_fails_at_the_first_item(tmp_path: Path) -> None:
    missing = tmp_path / "missing.docx"
    generator = backend._BACKEND.extract(missing, "docx", "en", None)
    streamed = vemra.office.stream_docx(missing)
    bridge = vemra.office.import_docx_async(missing)
    for first in (
        lambda: next(generator),
        lambda: next(iter(streamed.items)),
        lambda: asyncio.run(anext(bridge)),
    ):
        with pytest.raises(FileNotFoundError):
            first()


def test_import_pptx_async(deck: Path) -> None:
    async def collect() -> list[tuple[str, Data]]:
        return [item async for item in vemra.office.import_pptx_async(deck, "en")]

    items = asyncio.run(collect())
    assert [(unit_id, data.source) for unit_id, data in items] == [
        ("pptx:slide/1:p/0", "Slide title"),
        ("pptx:slide/1:alt/5/title", "Logo"),
        ("pptx:slide/1:alt/5/descr", "Company logo"),
    ]


def test_backend_read_at_every_call(report: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(backend, "_BACKEND", 3)
    with pytest.raises(
        TypeError, match="^vemra.office.backend.OfficeBackend object expected; got int$"
    ):
        vemra.office.import_docx(report)
    monkeypatch.setattr(backend, "_BACKEND", backend.OfficeBackend())
    assert texts(vemra.office.import_docx(report, progress=False))["docx:body:p/0"] == "Hello world"


def test_the_importers_reach_the_real_functions(report: Path, deck: Path) -> None:
    imported = vemra.importers.import_docx(report, "en", progress=False)
    assert texts(imported)["docx:body:p/0"] == "Hello world"
    assert [u for u, _ in vemra.importers.stream_pptx(deck).items][0] == "pptx:slide/1:p/0"


# --- Exports ----------------------------------------------------------------------------


def translate(document: BaseStructure, prefix: str = "FR ") -> BaseStructure:
    for data in document.data.values():
        data.target = prefix + data.source
    return document


def test_docx_round_trip_to_a_path_and_a_stream(
    report: Path, tmp_path: Path, system_tmp: Path
) -> None:
    imported = translate(vemra.office.import_docx(report, "en", "fr", progress=False))
    output = tmp_path / "out" / "report.fr.docx"
    # The recorded source file stands in for a source package that is not given.
    result = vemra.office.export_docx(imported, output)
    assert result.units_written == 3 and result.output_path == output
    assert result.source_fingerprint == imported.extensions["office.source_fingerprint"]
    again = vemra.office.import_docx(output, progress=False)
    assert texts(again) == {unit_id: "FR " + text for unit_id, text in texts(imported).items()}
    sink = io.BytesIO()
    result = docx_exporter.export_docx(imported, sink, report)
    assert result.output_path is None and result.output_bytes == len(sink.getvalue())
    assert texts(vemra.office.import_docx(sink.getvalue(), progress=False)) == texts(again)
    assert list(system_tmp.iterdir()) == []


def test_pptx_round_trip_per_locale(deck: Path, tmp_path: Path) -> None:
    imported = vemra.office.import_pptx(deck, "en", progress=False)
    imported.target_locales = ("de", "fr")
    for data in imported.data.values():
        data.targets["de"] = TargetData("DE " + data.source)
        data.targets["fr"] = TargetData("FR " + data.source)
    output = tmp_path / "decks"
    result = pptx_exporter.export_pptx(imported, output, deck)
    assert listing(output) == ["de.pptx", "fr.pptx"]
    assert result.units_written == 6
    french = vemra.office.import_pptx(output / "fr.pptx", progress=False)
    assert texts(french) == {unit_id: "FR " + text for unit_id, text in texts(imported).items()}
    streamed = vemra.office.stream_pptx(deck, "en")
    units = [(unit_id, data) for unit_id, data in streamed.items]
    for _, data in units:
        data.target = "X" + data.source
    document = StreamingStructure(source_locale="en", target_locale=None, items=iter(units))
    vemra.office.export_pptx(document, tmp_path / "x.pptx", source_pptx=deck)
    assert set(texts(vemra.office.import_pptx(tmp_path / "x.pptx", progress=False)).values()) == {
        "XSlide title",
        "XLogo",
        "XCompany logo",
    }


@pytest.mark.parametrize("source", [None, "", b""])
def test_missing_source_package(source: object, tmp_path: Path) -> None:
    document = BaseStructure("en", "fr", {"u": Data(source="s", target="t")})
    with pytest.raises(OfficeReinsertionError) as raised:
        vemra.office.export_docx(document, tmp_path / "out.docx", source_docx=source)
    assert str(raised.value) == (
        "DOCX export requires source_docx or document.extensions['source_file']"
    )
    with pytest.raises(OfficeReinsertionError, match="^PPTX export requires source_pptx or "):
        pptx_exporter.export_pptx(document, tmp_path / "out.pptx", source)
    assert listing(tmp_path) == []


def test_reinsert_with_a_set_token_raises_first(report: Path, tmp_path: Path) -> None:
    token = threading.Event()
    token.set()
    with pytest.raises(AsyncExportCancelled):
        backend._BACKEND.reinsert(
            BaseStructure("en", None, {}), tmp_path / "x.docx", "docx", _cancellation=token
        )


def test_coroutine_functions_and_signatures() -> None:
    for function in (
        vemra.office.export_docx_async,
        vemra.office.export_pptx_async,
        docx_exporter.export_docx_async,
        pptx_exporter.export_pptx_async,
    ):
        assert inspect.iscoroutinefunction(function)
    assert not inspect.iscoroutinefunction(vemra.office.import_docx_async)
    assert list(inspect.signature(docx_exporter.export_docx_async).parameters) == [
        "document",
        "filepath",
        "source_docx",
        "target_locale",
        "options",
        "resolve_placeholders",
    ]
    parameters = inspect.signature(vemra.office.export_pptx_async).parameters
    assert parameters["source_pptx"].kind is inspect.Parameter.KEYWORD_ONLY


def test_async_export_writes(report: Path, tmp_path: Path) -> None:
    imported = translate(vemra.office.import_docx(report, progress=False))
    output = tmp_path / "async.docx"
    result = asyncio.run(docx_exporter.export_docx_async(imported, output, report))
    assert result.output_path == output and output.exists()
    coroutine = vemra.office.export_docx_async(imported, tmp_path / "never.docx")
    coroutine.close()
    assert not (tmp_path / "never.docx").exists()


def test_cancelled_async_export_leaves_no_file(
    report: Path, tmp_path: Path, system_tmp: Path
) -> None:
    started = threading.Event()
    release = threading.Event()
    units = [(u, d) for u, d in vemra.office.stream_docx(report).items]

    def slow() -> Iterator[tuple[str, Data]]:
        started.set()
        release.wait(5)
        for unit_id, data in units:
            data.target = "T"
            yield (unit_id, data)

    document = StreamingStructure(source_locale="en", target_locale=None, items=slow())
    output = tmp_path / "out" / "cancelled.docx"
    output.parent.mkdir()
    output.write_bytes(b"existing")

    async def main() -> None:
        task = asyncio.ensure_future(
            vemra.office.export_docx_async(document, output, source_docx=report)
        )
        while not started.is_set():
            await asyncio.sleep(0.01)
        task.cancel()
        await asyncio.sleep(0.05)
        release.set()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(main())
    assert output.read_bytes() == b"existing"
    assert listing(output.parent) == ["cancelled.docx"]
    assert list(system_tmp.iterdir()) == []


# --- The worker branch, through a stand-in for the client's functions --------------------


@pytest.mark.skipif(
    str(backend.__file__).endswith(".so"),
    reason="the compiled build binds the worker client's functions when it is built",
)
def test_worker_gets_absolute_paths_after_chdir(
    report: Path, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    seen: list[Path] = []

    def fake_iter(path: Path, file_format: str, *rest: object) -> Iterator[tuple[str, Data]]:
        seen.append(path)
        for unit in backend._iter_extract_units(path, file_format, "", OfficeImportOptions()):
            yield (unit.unit_id, unit.data)

    def fake_reinsert(
        source: Path, output: Path, file_format: str, items: Iterator[object], *rest: object
    ) -> object:
        seen.extend([source, output])
        list(items)
        zipfile.ZipFile(source).close()
        output.write_bytes(source.read_bytes())
        return backend.OfficeExportResult(output, 0, (), "", 0)

    monkeypatch.setattr(process, "worker_available", lambda: True)
    monkeypatch.setattr(process, "extract_with_worker_iter", fake_iter, raising=False)
    monkeypatch.setattr(process, "reinsert_with_worker", fake_reinsert, raising=False)
    monkeypatch.chdir(report.parent)
    relative = Path(report.name)
    items = list(backend._BACKEND.extract(relative, "docx", "en", None))
    assert [unit_id for unit_id, _ in items][0] == "docx:body:p/0"
    document = BaseStructure("en", None, dict(items))
    for data in document.data.values():
        data.target = "x"
    vemra.office.export_docx(document, Path("out.docx"), source_docx=relative)
    assert all(path.is_absolute() for path in seen)
    assert seen[0] == report and seen[1] == report
    assert seen[2].parent == tmp_path
    assert (tmp_path / "out.docx").exists()
    # A streaming document never goes to the worker.
    streaming = StreamingStructure(source_locale="en", target_locale=None, items=iter(items))
    seen.clear()
    vemra.office.export_docx(streaming, Path("out2.docx"), source_docx=relative)
    assert seen == []
    monkeypatch.setenv("VEMRA_OFFICE_BACKEND", "PyThOn")
    assert [u for u, _ in backend._BACKEND.extract(relative, "docx", "en", None)][
        0
    ] == "docx:body:p/0"
    assert seen == []
    monkeypatch.setenv("VEMRA_OFFICE_BACKEND", " python")
    list(backend._BACKEND.extract(relative, "docx", "en", None))
    assert seen == [report]
    assert os.getcwd() == str(report.parent)


# --- Argument checks (the compiled build checks every typed parameter) -------------------


def _import_calls() -> list[tuple[str, Callable[..., object], dict[str, object], str]]:
    cases: list[tuple[str, Callable[..., object], dict[str, object], str]] = []
    for name in (
        "import_docx",
        "stream_docx",
        "import_docx_async",
        "import_pptx",
        "stream_pptx",
        "import_pptx_async",
    ):
        function = getattr(vemra.office, name)
        table: list[tuple[dict[str, object], str]] = [
            ({"source_locale": None}, "str object expected; got None"),
            ({"target_locale": 1}, "str or None object expected; got int"),
            (
                {"options": "x"},
                "vemra.office.options.OfficeImportOptions or None object expected; got str",
            ),
            ({"include_tags": 1}, "bool object expected; got int"),
            ({"tag_syntax": "html"}, "vemra.types.content.TagSyntax object expected; got str"),
            (
                {"unsupported_tags": "error"},
                "vemra.types.content.UnsupportedTagPolicy object expected; got str",
            ),
            ({"runtime_placeholders": None}, "bool object expected; got None"),
            ({"inline_placeholders": 0}, "bool object expected; got int"),
        ]
        if not name.endswith("_async"):
            table.append(({"progress": 1}, "bool object expected; got int"))
        cases += [(name, function, arguments, message) for arguments, message in table]
    return cases


def _export_calls() -> list[tuple[str, Callable[..., object], dict[str, object], str]]:
    cases: list[tuple[str, Callable[..., object], dict[str, object], str]] = []
    functions = [
        ("office.export_docx", vemra.office.export_docx, "output"),
        ("office.export_pptx_async", vemra.office.export_pptx_async, "output"),
        ("exporters.export_docx", docx_exporter.export_docx, "filepath"),
        ("exporters.export_pptx_async", pptx_exporter.export_pptx_async, "filepath"),
    ]
    document = BaseStructure("en", None, {})
    for name, function, output in functions:
        table: list[tuple[dict[str, object], str]] = [
            (
                {"document": {}},
                "union[vemra.data.structure.BaseStructure, "
                "vemra.data.structure.StreamingStructure] object expected; got dict",
            ),
            ({"target_locale": 1}, "str or None object expected; got int"),
            (
                {"options": OfficeImportOptions()},
                "vemra.office.options.OfficeExportOptions or None object expected; "
                "got vemra.office.options.OfficeImportOptions",
            ),
            ({"resolve_placeholders": None}, "bool object expected; got None"),
        ]
        for arguments, message in table:
            cases.append(
                (name, function, {"document": document, output: "o.docx", **arguments}, message)
            )
    return cases


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("name", "function", "arguments", "message"),
    _import_calls(),
    ids=lambda value: value if isinstance(value, str) else None,
)
def test_import_argument_checks(
    name: str, function: Callable[..., object], arguments: dict[str, object], message: str
) -> None:
    with pytest.raises(TypeError) as raised:
        function("a.docx", **arguments)
    assert str(raised.value) == message


@pytest.mark.compiled
@pytest.mark.parametrize(("name", "function", "arguments", "message"), _export_calls())
def test_export_argument_checks(
    name: str, function: Callable[..., object], arguments: dict[str, object], message: str
) -> None:
    with pytest.raises(TypeError) as raised:
        function(**arguments)
    assert str(raised.value) == message


def test_positional_shapes(report: Path, tmp_path: Path) -> None:
    with pytest.raises(TypeError):
        vemra.office.import_docx(report, "en", None, None)  # type: ignore[misc]
    document = translate(vemra.office.import_docx(report, progress=False))
    with pytest.raises(TypeError):
        vemra.office.export_docx(document, tmp_path / "a.docx", report)  # type: ignore[misc]
    docx_exporter.export_docx(document, tmp_path / "b.docx", report)
    assert (tmp_path / "b.docx").exists() and not (tmp_path / "a.docx").exists()
    assert vemra.office.import_docx(report, options=OfficeExportOptions(), progress=False).data


def test_closing_extract_early_removes_the_copy(report: Path, system_tmp: Path) -> None:
    generator = backend._BACKEND.extract(report.read_bytes(), "docx", "en", None)
    assert next(generator)[0] == "docx:body:p/0"
    assert len(list(system_tmp.iterdir())) == 1
    generator.close()
    assert list(system_tmp.iterdir()) == []
    streamed = vemra.office.stream_docx(io.BytesIO(report.read_bytes()))
    next(iter(streamed.items))
    streamed.items.close()
    assert list(system_tmp.iterdir()) == []
