"""Dispatch by detected format, the argument checks before detection, and what loading the
module brings in."""

from __future__ import annotations

import subprocess
import sys
import types
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import vemra.importers as importers
from vemra.data.structure import BaseStructure, StreamingStructure
from vemra.importers import import_file, import_file_async, stream_file
from vemra.parsers.async_bridge import AsyncExtractionBridge
from vemra.parsers.interchange import NativeInterchangeItems
from vemra.types.content import TagIntegrityError, TagSyntax

from .support import CODE_ONLY_TMX, FakeBar, Files, collect, office_result

# Format, the file written for it, the whole import's bar, the first unit id.
FORMATS: list[tuple[str, Callable[[Files], str], str, str]] = [
    ("vemra", lambda files: files.vemra(), "Parsing Vemra", "v1"),
    ("vemra_json", lambda files: files.vemra_json(), "Parsing Vemra JSON", "j1"),
    ("tmx", lambda files: files.tmx(), "Parsing TMX", "t1"),
    ("xliff", lambda files: files.xliff(), "Parsing XLIFF", "x1"),
    ("csv", lambda files: files.csv(), "Parsing CSV", "c1"),
    ("xlsx", lambda files: files.xlsx(), "Parsing XLSX", "s1"),
    ("po", lambda files: files.po(), "Parsing PO", "Hello %s"),
    ("json_i18n", lambda files: files.json_i18n(), "Parsing JSON", "greeting"),
    ("html", lambda files: files.html(), "Parsing HTML", "html:p:0"),
    ("idml", lambda files: files.idml(), "Parsing IDML", "Story_u1:p0"),
]
NATIVE_STREAMS = {"tmx", "xliff", "po"}


@pytest.mark.parametrize(("kind", "write", "bar", "first"), FORMATS)
def test_import_file(
    kind: str,
    write: Callable[[Files], str],
    bar: str,
    first: str,
    files: Files,
    bars: list[FakeBar],
) -> None:
    document = import_file(write(files), runtime_placeholders=False, inline_placeholders=False)
    assert isinstance(document, BaseStructure)
    assert next(iter(document.data)) == first
    # The importer's own bar, as its progress defaults to showing one.
    assert [made.kwargs["desc"] for made in bars] == [bar]


@pytest.mark.parametrize(("kind", "write", "bar", "first"), FORMATS)
def test_stream_file(
    kind: str,
    write: Callable[[Files], str],
    bar: str,
    first: str,
    files: Files,
    bars: list[FakeBar],
) -> None:
    document = stream_file(write(files))
    assert isinstance(document, StreamingStructure)
    assert isinstance(document.items, NativeInterchangeItems) is (kind in NATIVE_STREAMS)
    assert next(iter(document.items))[0] == first
    document.items.close()
    assert bars == []


@pytest.mark.parametrize(("kind", "write", "bar", "first"), FORMATS)
def test_import_file_async(
    kind: str,
    write: Callable[[Files], str],
    bar: str,
    first: str,
    files: Files,
    bars: list[FakeBar],
) -> None:
    bridge = import_file_async(write(files))
    assert isinstance(bridge, AsyncExtractionBridge)
    assert collect(bridge)[0][0] == first
    assert bars == []


@pytest.fixture
def office(monkeypatch: pytest.MonkeyPatch) -> list[tuple[str, tuple[Any, ...], dict[str, Any]]]:
    calls: list[tuple[str, tuple[Any, ...], dict[str, Any]]] = []
    module = types.ModuleType("vemra.office")
    for name in ("import", "stream"):
        for kind in ("docx", "pptx"):
            for suffix in ("", "_async") if name == "import" else ("",):
                function = f"{name}_{kind}{suffix}"

                def record(*args: Any, _name: str = function, **kwargs: Any) -> Any:
                    calls.append((_name, args, kwargs))
                    return office_result(_name)

                setattr(module, function, record)
    monkeypatch.setitem(sys.modules, "vemra.office", module)
    return calls


@pytest.mark.parametrize("kind", ["docx", "pptx"])
def test_office_files_go_to_the_office_members(
    kind: str, tmp_path: Path, office: list[tuple[str, tuple[Any, ...], dict[str, Any]]]
) -> None:
    path = tmp_path / f"a.{kind}"
    path.write_bytes(b"not a package; the Office API judges it")
    assert isinstance(import_file(str(path)), BaseStructure)
    assert isinstance(stream_file(str(path)), StreamingStructure)
    assert isinstance(import_file_async(str(path)), AsyncExtractionBridge)
    assert [(name, kwargs.get("progress")) for name, _, kwargs in office] == [
        (f"import_{kind}", True),
        (f"stream_{kind}", False),
        (f"import_{kind}_async", None),
    ]
    assert all(args == (str(path), "", None) for _, args, _ in office)


def test_projection_options_reach_the_importer(files: Files) -> None:
    path = files.tmx(text=CODE_ONLY_TMX)
    raw: dict[str, Any] = {"runtime_placeholders": False, "inline_placeholders": False}
    document = import_file(path, include_tags=True, tag_syntax=TagSyntax.XLIFF_12, **raw)
    assert document.data["t2"].source == 'Hi <ph id="c0">{0}</ph>'
    document = import_file(path, include_tags=True, **raw)
    assert document.data["t2"].source == "Hi {0}"
    with pytest.raises(TagIntegrityError):
        import_file(path, include_tags=True, tag_syntax=TagSyntax.HTML, **raw)


DISPATCHERS = [import_file, stream_file, import_file_async]


@pytest.mark.compiled
@pytest.mark.parametrize("dispatcher", DISPATCHERS)
@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        ({"filepath": Path("missing.po")}, "str object expected; got pathlib._local.PosixPath"),
        ({"tag_syntax": "html"}, "vemra.types.content.TagSyntax object expected; got str"),
        (
            {"unsupported_tags": "error"},
            "vemra.types.content.UnsupportedTagPolicy object expected; got str",
        ),
        ({"include_tags": 1}, "bool object expected; got int"),
        ({"runtime_placeholders": None}, "bool object expected; got None"),
        ({"inline_placeholders": "yes"}, "bool object expected; got str"),
    ],
)
def test_arguments_are_checked_before_detection(
    dispatcher: Callable[..., Any], arguments: dict[str, Any], message: str, tmp_path: Path
) -> None:
    call: dict[str, Any] = {"filepath": str(tmp_path / "missing.po"), **arguments}
    with pytest.raises(TypeError) as info:
        dispatcher(**call)
    assert str(info.value) == message


@pytest.mark.parametrize("dispatcher", DISPATCHERS)
def test_undetectable_file_fails_at_the_call(
    dispatcher: Callable[..., Any], tmp_path: Path
) -> None:
    path = tmp_path / "notes.txt"
    path.write_text("plain words", encoding="utf-8")
    with pytest.raises(ValueError) as info:
        dispatcher(str(path))
    assert str(info.value) == f"Could not detect input format for file: {path}"


@pytest.mark.parametrize("dispatcher", DISPATCHERS)
def test_macro_enabled_office_file_is_refused(
    dispatcher: Callable[..., Any], tmp_path: Path
) -> None:
    path = tmp_path / "a.docm"
    path.write_bytes(b"")
    with pytest.raises(ValueError, match="^Macro-enabled Office files are not supported: "):
        dispatcher(str(path))


@pytest.mark.parametrize("dispatcher", DISPATCHERS)
def test_format_without_an_entry_point(
    dispatcher: Callable[..., Any], files: Files, monkeypatch: pytest.MonkeyPatch
) -> None:
    path = files.po()
    monkeypatch.setattr(importers, "_DISPATCH", ())
    with pytest.raises(ValueError) as info:
        dispatcher(path)
    assert str(info.value) == "Unsupported input format: " + path


def test_dispatch_order_is_fixed() -> None:
    assert [member.name for member, *_ in importers._DISPATCH] == [
        "VEMRA",
        "VEMRA_JSON",
        "TMX",
        "XLIFF",
        "CSV",
        "XLSX",
        "DOCX",
        "PPTX",
        "HTML",
        "PO",
        "JSON_I18N",
        "IDML",
    ]


def test_loading_leaves_out_the_native_module_and_the_workbook_writer() -> None:
    # The converters' writers come from the export package, which brings the Office API.
    code = (
        "import sys\n"
        "import vemra.importers\n"
        "loaded = sorted(name for name in ('vemra._travex', 'xlsxwriter') if name in sys.modules)\n"
        "assert loaded == [], loaded\n"
        "for name in ('vemra.exporters', 'vemra.exporters.regen', 'vemra.office'):\n"
        "    assert name in sys.modules, name\n"
        "assert vemra.importers.export_xliff is vemra.exporters.xliff.export_xliff\n"
        "for name in ('vemra.parsers.xlsx.extraction', 'vemra.parsers.xlsx.workbook', 'tqdm',"
        " 'vemra.parsers.tmx.parallel', 'vemra.tabular'):\n"
        "    assert name in sys.modules, name\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def test_loading_leaves_asyncio_to_the_first_awaited_import(
    temp_file: Callable[..., Path],
) -> None:
    # asyncio brings the SSL support of its event loops: several MiB no blocking import needs.
    path = temp_file('msgid "a"\nmsgstr "b"\n', "one.po")
    code = (
        "import sys\n"
        "import vemra.importers\n"
        "early = [m for m in ('asyncio', 'ssl', '_ssl') if m in sys.modules]\n"
        "assert early == [], early\n"
        f"document = vemra.importers.import_po({str(path)!r}, progress=False)\n"
        "assert [d.source for d in document.data.values()] == ['a']\n"
        "assert 'asyncio' not in sys.modules\n"
        "import asyncio\n"
        "async def units():\n"
        f"    return [unit async for unit in vemra.importers.import_po_async({str(path)!r})]\n"
        "print([unit.target for _, unit in asyncio.run(units())])\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['b']"


def test_a_missing_dependency_fails_the_load() -> None:
    code = (
        "import sys\n"
        "sys.modules['tqdm'] = None\n"
        "try:\n"
        "    import vemra.importers\n"
        "except ImportError:\n"
        "    pass\n"
        "else:\n"
        "    raise SystemExit('loaded without tqdm')\n"
        "assert 'vemra.importers' not in sys.modules\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


# Each reader or writer loads what only it needs at its first call: the spool databases'
# SQLite, the HTML spool's serialisation, the projection pool, the random names (with the
# digests) of the line format and the PO writer's entries.
LAZY_FIRST_CALLS = [
    pytest.param(
        "en.json",
        '{"greeting": "Hello", "farewell": "Bye"}',
        "document = vemra.importers.import_json_i18n(path, progress=False)\n"
        "print([unit.source for unit in document.data.values()])\n",
        "['Hello', 'Bye']",
        ("sqlite3", "_sqlite3"),
        id="json-i18n-index",
    ),
    pytest.param(
        "page.html",
        # The title and the paragraphs inside a block wait in the spool for their turn.
        "<html><head><title>Page</title></head>"
        "<body><div><p>Hello</p><p>World</p></div></body></html>",
        "document = vemra.importers.import_html(path, progress=False)\n"
        "print([unit.source for unit in document.data.values()])\n",
        "['Page', 'Hello', 'World']",
        ("sqlite3", "_sqlite3", "pickle"),
        id="html-pending-spool",
    ),
    pytest.param(
        "memory.tmx",
        CODE_ONLY_TMX.replace("Hi <ph", "World <ph"),
        "options = vemra.importers.TmxParallelOptions(workers=2)\n"
        "document = vemra.importers.import_tmx_parallel(path, options=options, progress=False)\n"
        "print(sorted(document.data))\n",
        "['t1', 't2']",
        ("concurrent.futures", "concurrent.futures.thread"),
        id="tmx-pool",
    ),
    pytest.param(
        "one.po",
        'msgid "a"\nmsgstr "b"\n',
        "import vemra.exporters.vemra as line\n"
        "document = vemra.importers.import_po(path, progress=False)\n"
        "out = path + '.vemra'\n"
        "line.export_vemra(document, out)\n"
        "print([unit.target for unit in vemra.importers.import_vemra(out, progress=False)"
        ".data.values()])\n",
        "['b']",
        ("secrets", "hashlib", "_hashlib"),
        id="line-format-writer",
    ),
    pytest.param(
        "one.po",
        'msgid "a"\nmsgstr "b"\n',
        "import vemra.exporters.po as po\n"
        "document = vemra.importers.import_po(path, progress=False)\n"
        "out = path + '.out.po'\n"
        "po.export_po(document, out)\n"
        "print(open(out, encoding='utf-8').read().split('\\n\\n')[1])\n",
        'msgid "a"\nmsgstr "b"',
        ("polib",),
        id="po-writer",
    ),
]


@pytest.mark.parametrize(("name", "content", "call", "printed", "modules"), LAZY_FIRST_CALLS)
def test_loading_leaves_each_call_its_own_modules(
    temp_file: Callable[..., Path],
    name: str,
    content: str,
    call: str,
    printed: str,
    modules: tuple[str, ...],
) -> None:
    path = temp_file(content, name)
    code = (
        "import sys\n"
        "import vemra.importers\n"
        f"lazy = {modules!r}\n"
        "early = [m for m in lazy if m in sys.modules]\n"
        "assert early == [], early\n"
        f"path = {str(path)!r}\n"
        f"{call}"
        "missing = [m for m in lazy if m not in sys.modules]\n"
        "assert missing == [], missing\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == printed
