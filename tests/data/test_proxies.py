from __future__ import annotations

import pickle
import sys
import types
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra.data.structure import (
    BaseStructure,
    Data,
    ExportProxy,
    RegenProxy,
    StreamingStructure,
)


class Recorder:
    """A module stand-in whose every attribute is a function that records its call."""

    def __init__(self, name: str, result: Any = None) -> None:
        self.module = types.ModuleType(name)
        self.calls: list[tuple[str, tuple[Any, ...], dict[str, Any]]] = []
        self.result = result

    def __call__(self, fname: str) -> Any:
        def fn(*args: Any, **kwargs: Any) -> Any:
            self.calls.append((fname, args, kwargs))
            return self.result(fname) if callable(self.result) else self.result

        return fn

    def install(self, monkeypatch: pytest.MonkeyPatch, names: list[str]) -> Recorder:
        for n in names:
            setattr(self.module, n, self(n))
        monkeypatch.setitem(sys.modules, self.module.__name__, self.module)
        return self


EXPORT_NAMES = [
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
]
REGEN_NAMES = [
    "csv",
    "xlsx",
    "xliff",
    "tmx",
    "po",
    "json",
    "json_i18n",
    "html",
    "idml",
    "docx",
    "pptx",
]
TABULAR_DEFAULTS = {
    "header_style": "generic",
    "write_header": True,
    "source_column_name": "",
    "target_column_name": "",
    "include_id": True,
    "include_status": True,
    "include_comment": True,
    "include_target": True,
    "column_order": (),
    "resolve_placeholders": True,
}
REGEN_TABULAR = {
    "target_locale": None,
    "source_locale": "",
    "header_mode": "auto",
    "include_header_as_data": False,
    "source_column": "auto",
    "target_column": "auto",
    "target_columns": None,
    "id_column": "auto",
    "status_column": "auto",
    "comment_column": "auto",
}
REGEN_TAIL = {
    "preserve_extra_columns": True,
    "strict_language_headers": True,
    "resolve_placeholders": True,
}


@pytest.fixture
def writers(monkeypatch: pytest.MonkeyPatch) -> Recorder:
    return Recorder(
        "vemra.parse.write", result=lambda n: "RESULT" if n in ("docx", "pptx") else None
    ).install(monkeypatch, EXPORT_NAMES)


@pytest.fixture
def regens(monkeypatch: pytest.MonkeyPatch) -> Recorder:
    return Recorder(
        "vemra.parse.write.regen", result=lambda n: "RESULT" if n in ("docx", "pptx") else None
    ).install(monkeypatch, REGEN_NAMES)


DOC = BaseStructure("en", None, {"u": Data("a")})

EXPORT_CASES = [
    ("csv", ("f",), {}, ("f",), TABULAR_DEFAULTS),
    ("xlsx", ("f",), {"include_id": False}, ("f",), {**TABULAR_DEFAULTS, "include_id": False}),
    (
        "docx",
        ("f", b"pk"),
        {"target_locale": "de"},
        ("f", b"pk"),
        {"target_locale": "de", "options": None, "resolve_placeholders": True},
    ),
    (
        "pptx",
        ("f",),
        {},
        ("f", None),
        {"target_locale": None, "options": None, "resolve_placeholders": True},
    ),
    ("html", ("f",), {}, ("f", None), {"resolve_placeholders": True}),
    (
        "idml",
        ("f", "src.idml"),
        {"resolve_placeholders": False},
        ("f", "src.idml"),
        {"resolve_placeholders": False},
    ),
    ("json", ("f",), {}, ("f", True), {"resolve_placeholders": True}),
    ("json_i18n", ("f", False), {}, ("f", False), {"resolve_placeholders": True}),
    ("vemra", ("f",), {}, ("f",), {"resolve_placeholders": True}),
    ("po", ("f",), {}, ("f",), {"resolve_placeholders": True}),
]


@pytest.mark.parametrize(("method", "args", "kwargs", "fargs", "fkwargs"), EXPORT_CASES)
def test_export_forwarding(
    writers: Recorder,
    method: str,
    args: tuple[Any, ...],
    kwargs: dict[str, Any],
    fargs: tuple[Any, ...],
    fkwargs: dict[str, Any],
) -> None:
    result = getattr(DOC.export, method)(*args, **kwargs)
    assert writers.calls == [(method, (DOC, *fargs), fkwargs)]
    assert result == ("RESULT" if method in ("docx", "pptx") else None)


REGEN_CASES = [
    ("csv", {}, {**REGEN_TABULAR, **REGEN_TAIL}),
    (
        "xlsx",
        {"sheet_index": True},
        {**REGEN_TABULAR, "sheet_name": "", "sheet_index": True, **REGEN_TAIL},
    ),
    ("xliff", {}, {"target_locale": None, "resolve_placeholders": True}),
    ("tmx", {"target_locale": "de"}, {"target_locale": "de", "resolve_placeholders": True}),
    ("po", {}, {"target_locale": None, "resolve_placeholders": True}),
    ("json", {}, {"target_locale": None, "indent": 2, "resolve_placeholders": True}),
    (
        "json_i18n",
        {"indent": 4},
        {"target_locale": None, "indent": 4, "resolve_placeholders": True},
    ),
    ("html", {}, {"resolve_placeholders": True}),
    ("idml", {}, {"resolve_placeholders": True}),
    ("docx", {}, {"target_locale": None, "resolve_placeholders": True}),
    ("pptx", {}, {"target_locale": None, "options": None, "resolve_placeholders": True}),
]


@pytest.mark.parametrize(("method", "kwargs", "fkwargs"), REGEN_CASES)
def test_regen_forwarding(
    regens: Recorder, method: str, kwargs: dict[str, Any], fkwargs: dict[str, Any]
) -> None:
    result = getattr(DOC.regen, method)("orig", "out", **kwargs)
    assert regens.calls == [(method, (DOC, "orig", "out"), fkwargs)]
    assert result == ("RESULT" if method in ("docx", "pptx") else None)


@pytest.mark.parametrize(
    ("document", "native_name"),
    [
        (DOC, "try_native_base_export"),
        (StreamingStructure("en", None, []), "try_native_interchange_export"),
    ],
)
@pytest.mark.parametrize("method", ["tmx", "xliff"])
@pytest.mark.parametrize("native_result", [None, 7])
def test_interchange_native_first(
    monkeypatch: pytest.MonkeyPatch,
    writers: Recorder,
    document: Any,
    native_name: str,
    method: str,
    native_result: Any,
) -> None:
    native = Recorder("vemra.parsers.interchange", native_result).install(
        monkeypatch, ["try_native_base_export", "try_native_interchange_export"]
    )
    assert getattr(document.export, method)("out") is None
    expected_kwargs = {"group_by_resource": False} if method == "xliff" else {}
    assert native.calls == [(native_name, (document, "out", method), expected_kwargs)]
    if native_result is None:
        fallback = {"group_by_resource": False} if method == "xliff" else {}
        assert writers.calls == [
            (method, (document, "out"), {**fallback, "resolve_placeholders": True})
        ]
    else:
        assert writers.calls == []


def test_literal_placeholders_skip_the_native_path(
    monkeypatch: pytest.MonkeyPatch, writers: Recorder
) -> None:
    native = Recorder("vemra.parsers.interchange", 1).install(
        monkeypatch, ["try_native_base_export", "try_native_interchange_export"]
    )
    DOC.export.tmx("out", resolve_placeholders=False)
    DOC.export.xliff("out", group_by_resource=True, resolve_placeholders=False)
    assert native.calls == []
    assert [c[0] for c in writers.calls] == ["tmx", "xliff"]


def test_grouped_xliff_asks_native_then_writes(
    monkeypatch: pytest.MonkeyPatch, writers: Recorder
) -> None:
    native = Recorder("vemra.parsers.interchange", None).install(
        monkeypatch, ["try_native_base_export"]
    )
    DOC.export.xliff("out", group_by_resource=True)
    assert native.calls == [
        ("try_native_base_export", (DOC, "out", "xliff"), {"group_by_resource": True})
    ]
    assert writers.calls == [
        ("xliff", (DOC, "out"), {"group_by_resource": True, "resolve_placeholders": True})
    ]


def test_native_errors_propagate(monkeypatch: pytest.MonkeyPatch, writers: Recorder) -> None:
    module = types.ModuleType("vemra.parsers.interchange")

    def boom(*args: Any, **kwargs: Any) -> None:
        raise OSError("disk full")

    module.try_native_base_export = boom  # type: ignore[attr-defined]
    monkeypatch.setitem(sys.modules, module.__name__, module)
    with pytest.raises(OSError, match="disk full"):
        DOC.export.tmx("out")
    assert writers.calls == []


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: ExportProxy({}),
            "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure] object expected; got dict",
        ),
        (
            lambda: RegenProxy(document=None),
            "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure] object expected; got None",
        ),
        (lambda: DOC.export.json("f", 1), "bool object expected; got int"),
        (lambda: DOC.export.csv("f", column_order=[]), "tuple object expected; got list"),
        (lambda: DOC.export.csv("f", header_style=None), "str object expected; got None"),
        (lambda: DOC.export.docx("f", target_locale=1), "str or None object expected; got int"),
        (lambda: DOC.regen.xlsx("o", "p", sheet_index="1"), "int object expected; got str"),
        (
            lambda: DOC.regen.csv("o", "p", target_columns=[]),
            "dict or None object expected; got list",
        ),
        (lambda: DOC.regen.json("o", "p", indent=None), "int object expected; got None"),
        (lambda: DOC.export.xliff("f", group_by_resource=0), "bool object expected; got int"),
    ],
)
def test_argument_checks_come_first(
    writers: Recorder, regens: Recorder, call: Any, message: str
) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert writers.calls == [] and regens.calls == []


@pytest.mark.parametrize(
    "call",
    [
        lambda: DOC.export.idml("f"),
        lambda: DOC.export.docx("f", None, "de"),
        lambda: DOC.regen.po("o"),
        lambda: DOC.export.po("f", unknown=1),
    ],
)
def test_host_argument_errors(writers: Recorder, call: Any) -> None:
    with pytest.raises(TypeError):
        call()
    assert writers.calls == []


def test_proxy_state() -> None:
    proxy = ExportProxy(document=DOC)
    assert proxy._document is DOC
    stream = StreamingStructure("en", None, [])
    proxy._document = stream
    assert proxy._document is stream
    assert proxy == proxy and proxy != ExportProxy(stream)
    assert hash(proxy) == hash(proxy)
    copied = pickle.loads(pickle.dumps(RegenProxy(DOC)))
    assert isinstance(copied, RegenProxy) and copied._document == DOC
    assert RegenProxy(DOC).__getstate__() == {"_document": DOC}


@pytest.mark.compiled
def test_proxy_document_cannot_be_deleted_or_mistyped() -> None:
    proxy = ExportProxy(DOC)
    with pytest.raises(AttributeError, match="_document"):
        del proxy._document
    with pytest.raises(TypeError):
        proxy._document = {}  # type: ignore[assignment]
    assert proxy._document is DOC


@pytest.mark.parametrize(
    ("module", "call"),
    [
        ("vemra.parse.write", lambda: DOC.export.po("f")),
        ("vemra.parse.write.regen", lambda: DOC.regen.po("a.po", "b.po")),
    ],
)
def test_missing_writer_module_propagates(
    monkeypatch: pytest.MonkeyPatch, tmp_path: Path, module: str, call: Callable[[], object]
) -> None:
    monkeypatch.chdir(tmp_path)
    # A None entry makes the import fail as a missing module does.
    monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(ModuleNotFoundError):
        call()
    assert list(tmp_path.iterdir()) == []
