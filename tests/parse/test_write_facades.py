"""The public writing entry points `vemra.parse.write` and `vemra.parse.write.async_` write
exactly what their exporters write, check their arguments before anything is written, load the
exporters only when a writer first runs, and drive the exporter's coroutine directly."""

from __future__ import annotations

import asyncio
import inspect
import subprocess
import sys
import threading
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

import vemra.parse.write
import vemra.parse.write.async_
from vemra.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from vemra.exporters.csv import export_csv
from vemra.exporters.json_i18n import export_json_i18n
from vemra.exporters.po import export_po
from vemra.exporters.tmx import export_tmx
from vemra.exporters.vemra import export_vemra
from vemra.exporters.xliff import export_xliff
from vemra.exporters.xlsx import export_xlsx


def _document() -> BaseStructure:
    units = {
        "greeting": Data(source="Hello %s", targets={"de": TargetData(text="Hallo %s")}),
        "menu.file": Data(source="File", targets={"de": TargetData(text="Datei")}),
        "missing": Data(source="Quit"),
    }
    return BaseStructure(source_locale="en", target_locale="de", target_locales=("de",), data=units)


# (facade writer, exporter, the writer's own arguments after the document and the path)
WRITERS: list[tuple[str, Callable[..., None], dict[str, Any], str]] = [
    ("csv", export_csv, {"include_status": False, "column_order": ()}, ".csv"),
    ("xlsx", export_xlsx, {"header_style": "generic"}, ".xlsx"),
    ("tmx", export_tmx, {}, ".tmx"),
    ("xliff", export_xliff, {"group_by_resource": True}, ".xlf"),
    ("po", export_po, {"resolve_placeholders": False}, ".po"),
    ("json_i18n", export_json_i18n, {}, ".json"),
    ("vemra", export_vemra, {}, ".vemra"),
]


def _same_bytes(left: Path, right: Path, suffix: str) -> bool:
    if suffix == ".xlsx":
        import zipfile

        with zipfile.ZipFile(left) as one, zipfile.ZipFile(right) as other:
            names = [name for name in one.namelist() if not name.startswith("docProps/")]
            return names == [n for n in other.namelist() if not n.startswith("docProps/")] and all(
                one.read(name) == other.read(name) for name in names
            )
    if suffix == ".tmx":
        # The header carries the time of writing.
        import re

        stamp = re.compile(rb'creationdate="[^"]*"')
        return stamp.sub(b"", left.read_bytes()) == stamp.sub(b"", right.read_bytes())
    return left.read_bytes() == right.read_bytes()


@pytest.mark.parametrize(("name", "exporter", "options", "suffix"), WRITERS)
def test_each_writer_writes_what_its_exporter_writes(
    tmp_path: Path, name: str, exporter: Callable[..., None], options: dict[str, Any], suffix: str
) -> None:
    through_facade = tmp_path / ("facade" + suffix)
    direct = tmp_path / ("direct" + suffix)
    assert getattr(vemra.parse.write, name)(_document(), through_facade, **options) is None
    exporter(_document(), direct, **options)
    assert _same_bytes(through_facade, direct, suffix)
    awaited = tmp_path / ("awaited" + suffix)
    coroutine = getattr(vemra.parse.write.async_, name)(_document(), awaited, **options)
    assert asyncio.run(coroutine) is None
    assert _same_bytes(awaited, direct, suffix)


def test_json_and_json_i18n_are_one_writer(tmp_path: Path) -> None:
    vemra.parse.write.json(_document(), tmp_path / "a.json", False)
    vemra.parse.write.json_i18n(_document(), tmp_path / "b.json", nested=False)
    asyncio.run(vemra.parse.write.async_.json(_document(), tmp_path / "c.json", False))
    asyncio.run(vemra.parse.write.async_.json_i18n(_document(), tmp_path / "d.json", nested=False))
    written = {(tmp_path / name).read_bytes() for name in ("a.json", "b.json", "c.json", "d.json")}
    assert len(written) == 1


def test_a_streaming_document_is_read_only_when_the_coroutine_runs(tmp_path: Path) -> None:
    taken: list[str] = []

    def items() -> Iterator[tuple[str, Data]]:
        for unit_id, unit in _document().data.items():
            taken.append(unit_id)
            yield unit_id, unit

    document = StreamingStructure(
        items=items(), source_locale="en", target_locale="de", target_locales=("de",)
    )
    target = tmp_path / "out.po"
    coroutine = vemra.parse.write.async_.po(document, target)
    assert taken == [] and not target.exists()
    asyncio.run(coroutine)
    assert taken == ["greeting", "menu.file", "missing"]
    assert 'msgstr "Datei"' in target.read_text(encoding="utf-8")


def test_a_coroutine_never_run_writes_nothing(tmp_path: Path) -> None:
    target = tmp_path / "out.po"
    coroutine = vemra.parse.write.async_.po(_document(), target)
    coroutine.close()
    assert list(tmp_path.iterdir()) == []


def test_cancelling_the_awaiting_task_leaves_the_target(tmp_path: Path) -> None:
    target = tmp_path / "out.po"
    target.write_bytes(b"kept")
    started = threading.Event()
    release = threading.Event()

    def items() -> Iterator[tuple[str, Data]]:
        yield "first", Data(source="One", targets={"de": TargetData(text="Eins")})
        started.set()
        release.wait(5)
        yield "second", Data(source="Two")

    document = StreamingStructure(
        items=items(), source_locale="en", target_locale="de", target_locales=("de",)
    )

    async def run() -> None:
        task = asyncio.ensure_future(vemra.parse.write.async_.po(document, target))
        while not started.is_set():
            await asyncio.sleep(0.01)
        task.cancel()
        release.set()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(run())
    assert target.read_bytes() == b"kept"
    assert [path.name for path in tmp_path.iterdir()] == ["out.po"]


def test_writer_errors_pass_unchanged(tmp_path: Path) -> None:
    with pytest.raises(ValueError) as direct:
        export_csv(_document(), tmp_path / "a.csv", header_style="fancy")
    with pytest.raises(ValueError) as through_facade:
        vemra.parse.write.csv(_document(), tmp_path / "b.csv", header_style="fancy")
    assert str(through_facade.value) == str(direct.value)
    assert list(tmp_path.iterdir()) == []


def test_the_document_proxy_writes_through_the_facade(tmp_path: Path) -> None:
    _document().export.po(tmp_path / "proxy.po")
    vemra.parse.write.po(_document(), tmp_path / "facade.po")
    assert (tmp_path / "proxy.po").read_bytes() == (tmp_path / "facade.po").read_bytes()


@pytest.mark.parametrize(
    ("module", "names"),
    [
        (
            vemra.parse.write,
            [
                "async_",
                "csv",
                "docx",
                "html",
                "idml",
                "json",
                "json_i18n",
                "vemra",
                "po",
                "pptx",
                "regen",
                "tmx",
                "xliff",
                "xlsx",
            ],
        ),
        (
            vemra.parse.write.async_,
            [
                "csv",
                "docx",
                "html",
                "idml",
                "json",
                "json_i18n",
                "vemra",
                "po",
                "pptx",
                "tmx",
                "xliff",
                "xlsx",
            ],
        ),
    ],
)
def test_public_names(module: Any, names: list[str]) -> None:
    assert module.__all__ == names
    assert all(hasattr(module, name) for name in names)
    assert module.Structure == BaseStructure | StreamingStructure


def test_bound_modules() -> None:
    assert vemra.parse.write.async_ is sys.modules["vemra.parse.write.async_"]
    assert vemra.parse.write.regen is sys.modules["vemra.parse.write.regen"]
    assert vemra.parse.write.BaseStructure is BaseStructure


@pytest.mark.parametrize("name", vemra.parse.write.async_.__all__)
def test_every_asynchronous_writer_is_a_coroutine_function(name: str) -> None:
    assert inspect.iscoroutinefunction(getattr(vemra.parse.write.async_, name))
    assert not inspect.iscoroutinefunction(getattr(vemra.parse.write, name))


def test_importing_the_writers_loads_no_exporter() -> None:
    script = (
        "import sys, vemra.parse.write, vemra.parse.write.async_, vemra.parse.write.regen\n"
        "print([m for m in sys.modules if m.startswith(('vemra.exporters', 'vemra.importers', "
        "'vemra.office'))])\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True
    )
    assert result.stdout.strip() == "[]"


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("name", "text"),
    [
        ("tmx", "(document, filepath, *, resolve_placeholders=True)"),
        ("json", "(document, filepath, nested=True, *, resolve_placeholders=True)"),
        (
            "docx",
            "(document, filepath, source_docx=None, *, target_locale=None, options=None, "
            "resolve_placeholders=True)",
        ),
        ("idml", "(document, filepath, source_idml, *, resolve_placeholders=True)"),
    ],
)
def test_documented_signatures(name: str, text: str) -> None:
    assert str(inspect.signature(getattr(vemra.parse.write, name))) == text
    assert str(inspect.signature(getattr(vemra.parse.write.async_, name))) == text


@pytest.mark.compiled
def test_coroutine_objects_are_named_after_their_function(tmp_path: Path) -> None:
    coroutine = vemra.parse.write.async_.csv(_document(), tmp_path / "a.csv")
    assert type(coroutine).__name__ == "csv_gen"
    coroutine.close()


@pytest.mark.compiled
def test_a_finished_coroutine_writes_nothing_again(tmp_path: Path) -> None:
    target = tmp_path / "a.po"
    coroutine = vemra.parse.write.async_.po(_document(), target)

    async def twice() -> tuple[object, object]:
        first = await coroutine
        target.unlink()
        return first, await coroutine

    assert asyncio.run(twice()) == (None, None)
    assert not target.exists()


_DOCUMENT_TYPE = (
    "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"
)


@pytest.mark.compiled
@pytest.mark.parametrize("module", [vemra.parse.write, vemra.parse.write.async_])
@pytest.mark.parametrize(
    ("name", "arguments", "keywords", "message"),
    [
        ("csv", ({}, "a.csv"), {}, _DOCUMENT_TYPE + " object expected; got dict"),
        ("po", (None, "a.po"), {}, _DOCUMENT_TYPE + " object expected; got None"),
        ("csv", (_document(), "a.csv"), {"write_header": 1}, "bool object expected; got int"),
        (
            "xlsx",
            (_document(), "a.xlsx"),
            {"column_order": ["id"]},
            "tuple object expected; got list",
        ),
        ("csv", (_document(), "a.csv"), {"header_style": None}, "str object expected; got None"),
        ("json", (_document(), "a.json", 0), {}, "bool object expected; got int"),
        (
            "xliff",
            (_document(), "a.xlf"),
            {"group_by_resource": None},
            "bool object expected; got None",
        ),
        (
            "tmx",
            (_document(), "a.tmx"),
            {"resolve_placeholders": "yes"},
            "bool object expected; got str",
        ),
        (
            "docx",
            (_document(), "a.docx"),
            {"target_locale": 5},
            "str or None object expected; got int",
        ),
    ],
)
def test_argument_checks_come_first(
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


@pytest.mark.parametrize("module", [vemra.parse.write, vemra.parse.write.async_])
def test_idml_needs_its_source(module: Any) -> None:
    with pytest.raises(TypeError):
        module.idml(_document(), "out.idml")


def test_the_short_writer_names_are_the_facade_functions() -> None:
    import vemra.write

    assert vemra.write.__all__ == vemra.parse.write.async_.__all__
    for name in vemra.write.__all__:
        assert getattr(vemra.write, name) is getattr(vemra.parse.write, name)
    namespace: dict[str, Any] = {}
    exec("from vemra.write import *", namespace)
    assert sorted(set(namespace) - {"__builtins__"}) == sorted(vemra.write.__all__)


def test_the_public_types_are_their_home_objects() -> None:
    import vemra.types
    from vemra.data.structure import Data as HomeData
    from vemra.data.targets import StreamingTargetSplit
    from vemra.placeholders import ReformedTarget
    from vemra.types.content import segment_from_legacy
    from vemra.types.match import MatchResult

    assert len(vemra.types.__all__) == 47
    assert vemra.types.__all__[0] == "DEFAULT_DICT_FIELDS"
    assert vemra.types.__all__[1:] == sorted(vemra.types.__all__[1:])
    assert vemra.types.Data is HomeData
    assert vemra.types.MatchResult is MatchResult
    assert vemra.types.StreamingTargetSplit is StreamingTargetSplit
    assert vemra.types.ReformedTarget is ReformedTarget
    assert vemra.types.segment_from_legacy is segment_from_legacy
    namespace: dict[str, Any] = {}
    exec("from vemra.types import *", namespace)
    assert sorted(set(namespace) - {"__builtins__"}) == sorted(vemra.types.__all__)
