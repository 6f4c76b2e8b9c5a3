"""JSON i18n imports over the reader, and the DOCX and PPTX members over the Office API, which
is loaded only when one of them is called."""

from __future__ import annotations

import json
import sys
import types
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra.data.structure import BaseStructure, StreamingStructure
from vemra.importers import (
    import_docx,
    import_docx_async,
    import_json_i18n,
    import_json_i18n_async,
    import_pptx,
    import_pptx_async,
    stream_docx,
    stream_json_i18n,
    stream_pptx,
)
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

from .support import FakeBar, Files, collect, header_of, office_result

# --- JSON i18n ------------------------------------------------------------------------------


def test_import_json_i18n_with_a_target_file(files: Files, bars: list[FakeBar]) -> None:
    source = files.json_i18n("en.json", {"greeting": "Hello %s", "menu": {"open": "Open"}})
    target = files.json_i18n("de.json", {"greeting": "Hallo %s"})
    document = import_json_i18n(source, "", None, target)
    assert header_of(document) == {
        "source_locale": "en",
        "target_locale": "de",
        "target_locales": ("de",),
        "format_version": "0.1",
        "export_origin": document.export_origin,
        "export_timestamp": "",
        "source_language": "en",
        "target_language": "de",
        "target_languages": ("de",),
        "extensions": document.extensions,
    }
    assert document.extensions["input_format"] == "json_i18n"
    assert {key: (unit.source, unit.target) for key, unit in document.data.items()} == {
        "greeting": ("Hello {VEMRA_P1}", "Hallo {VEMRA_P1}"),
        "menu.open": ("Open", None),
    }
    [bar] = bars
    assert bar.kwargs == {"desc": "Parsing JSON", "unit": "units"} and bar.closes == 1


def test_json_i18n_target_files_by_locale(files: Files) -> None:
    source = files.json_i18n("en.json", {"a": "A", "b": "B"})
    fr = files.json_i18n("fr.json", {"a": "Fa"})
    it = files.json_i18n("it.json", {"b": "Ib"})
    document = import_json_i18n(source, target_filepaths={"fr": fr, "it": it}, progress=False)
    assert document.target_locales == ("fr", "it") and document.target_locale is None
    assert {
        key: {locale: target.text for locale, target in unit.targets.items()}
        for key, unit in document.data.items()
    } == {"a": {"fr": "Fa", "it": None}, "b": {"fr": None, "it": "Ib"}}


def test_stream_json_i18n_is_primed(files: Files, tmp_path: Path) -> None:
    source = files.json_i18n("en.json", {"a": "A", "b": "B"})
    document = stream_json_i18n(source, target_filepath=files.json_i18n("de.json", {"a": "x"}))
    assert isinstance(document, StreamingStructure)
    assert (document.source_locale, document.target_locale) == ("en", "de")
    assert document.export_timestamp == ""
    assert [key for key, _ in document.items] == ["a", "b"]
    bad = tmp_path / "bad.json"
    bad.write_text('{"a": ', encoding="utf-8")
    with pytest.raises(ValueError):
        stream_json_i18n(str(bad))
    bridge = import_json_i18n_async(str(bad))
    with pytest.raises(ValueError):
        collect(bridge)


def test_json_i18n_async(files: Files) -> None:
    source = files.json_i18n("en.json", {"a": "A %s"})
    units = collect(import_json_i18n_async(source))
    assert [(key, unit.source) for key, unit in units] == [("a", "A {VEMRA_P1}")]


# --- DOCX and PPTX --------------------------------------------------------------------------


class FakeOffice(types.ModuleType):
    """Stands in for the Office API: records each call and returns a marker result."""

    def __init__(self) -> None:
        super().__init__("vemra.office")
        self.calls: list[tuple[str, tuple[Any, ...], dict[str, Any]]] = []
        self.results: list[Any] = []
        for name in (
            "import_docx",
            "stream_docx",
            "import_docx_async",
            "import_pptx",
            "stream_pptx",
            "import_pptx_async",
        ):
            setattr(self, name, self._recorder(name))

    def _recorder(self, name: str) -> Callable[..., Any]:
        def call(*args: Any, **kwargs: Any) -> Any:
            self.calls.append((name, args, kwargs))
            result = office_result(name)
            self.results.append(result)
            return result

        return call


@pytest.fixture
def office(monkeypatch: pytest.MonkeyPatch) -> FakeOffice:
    fake = FakeOffice()
    monkeypatch.setitem(sys.modules, "vemra.office", fake)
    return fake


PROJECTION: dict[str, Any] = {
    "include_tags": False,
    "tag_syntax": TagSyntax.NATIVE,
    "unsupported_tags": UnsupportedTagPolicy.ERROR,
    "runtime_placeholders": True,
    "inline_placeholders": True,
    "placeholder_syntaxes": None,
}


@pytest.mark.parametrize(
    ("member", "name", "progress"),
    [
        (import_docx, "import_docx", True),
        (stream_docx, "stream_docx", False),
        (import_docx_async, "import_docx_async", None),
        (import_pptx, "import_pptx", True),
        (stream_pptx, "stream_pptx", False),
        (import_pptx_async, "import_pptx_async", None),
    ],
)
def test_office_members_hand_everything_on(
    member: Callable[..., Any], name: str, progress: bool | None, office: FakeOffice
) -> None:
    result = member("doc.docx")
    assert result is office.results[-1]
    keywords: dict[str, Any] = {"options": None}
    if progress is not None:
        keywords["progress"] = progress
    assert office.calls == [(name, ("doc.docx", "", None), {**keywords, **PROJECTION})]
    # And with every argument given.
    office.calls.clear()
    options = object()
    given: dict[str, Any] = {"options": options}
    if progress is not None:
        given["progress"] = not progress
    given.update(
        include_tags=True,
        tag_syntax=TagSyntax.DOCX,
        unsupported_tags=UnsupportedTagPolicy.DROP,
        runtime_placeholders=False,
        inline_placeholders=False,
        placeholder_syntaxes=["icu"],
    )
    member(b"PK\x03\x04", "en", "de", **given)
    assert office.calls == [(name, (b"PK\x03\x04", "en", "de"), given)]
    assert list(office.calls[0][2]) == list(given)  # options, progress, then projection


def test_office_members_take_path_objects(office: FakeOffice, tmp_path: Path) -> None:
    path = tmp_path / "a.pptx"
    import_pptx(path)
    assert office.calls[0][1][0] is path


@pytest.mark.parametrize(
    "member", [import_docx, stream_docx, import_docx_async, import_pptx, stream_pptx]
)
def test_missing_office_api_fails_the_call(
    member: Callable[..., Any], monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setitem(sys.modules, "vemra.office", None)
    with pytest.raises(ImportError):
        member("doc.docx")


def test_office_api_without_the_function(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "vemra.office", types.ModuleType("vemra.office"))
    with pytest.raises(ImportError, match="cannot import name 'import_pptx' from 'vemra.office'"):
        import_pptx("a.pptx")


def test_office_errors_pass_unchanged(office: FakeOffice) -> None:
    class OfficeError(Exception):
        pass

    def failing(*args: Any, **kwargs: Any) -> BaseStructure:
        raise OfficeError("damaged package")

    office.import_docx = failing  # type: ignore[attr-defined]
    with pytest.raises(OfficeError, match="damaged package"):
        import_docx("a.docx")


def test_json_i18n_source_only(files: Files) -> None:
    document = import_json_i18n(files.json_i18n(), progress=False)
    assert list(document.data) == ["greeting", "menu.open"] and document.target_locales == ()
    assert json.loads(Path(files.directory / "en.json").read_text())["greeting"] == "Hello"
