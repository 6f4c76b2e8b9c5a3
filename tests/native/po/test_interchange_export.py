"""export_base_po_interchange: golden files of a document read from PO, which documents it
declines, the mode it rebuilds the entries with, its errors, and that a failing check leaves
the target as it was."""

from __future__ import annotations

import inspect
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex
from vemra.data.structure import BaseStructure, Data

from ..interchange.support import read_all

GOLDEN = Path(__file__).resolve().parent / "golden" / "po_interchange"
SAMPLE = (GOLDEN / "sample.po").read_text(encoding="utf-8")


def po_document(data: dict[str, Data] | None = None, **extensions: str) -> BaseStructure:
    values = {"input_format": "po"}
    values.update(extensions)
    return BaseStructure(
        source_locale="en",
        target_locale="de",
        target_locales=("de",),
        data={"Hello": Data("Hello", target="Hallo")} if data is None else data,
        extensions=values,
    )


def test_the_text_signature() -> None:
    signature = "(document, target_path, output_format, original=None)"
    assert _travex.export_base_po_interchange.__text_signature__ == signature  # type: ignore[attr-defined]
    assert list(inspect.signature(_travex.export_base_po_interchange).parameters) == [
        "document",
        "target_path",
        "output_format",
        "original",
    ]


@pytest.mark.parametrize(
    ("output_format", "golden"), [("tmx", "export.tmx"), ("xliff", "export.xlf")]
)
def test_export_matches_the_golden_file(
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    output_format: str,
    golden: str,
    temp_file: Callable[..., Path],
) -> None:
    document = _travex.materialize_po(str(temp_file(SAMPLE, "messages.po")))
    # The XLIFF `original` is the output path exactly as passed.
    monkeypatch.chdir(tmp_path)
    assert _travex.export_base_po_interchange(document, golden, output_format) == 5
    assert (tmp_path / golden).read_bytes() == (GOLDEN / golden).read_bytes()


@pytest.mark.parametrize("output_format", ["tmx", "xliff"])
def test_the_export_reads_back(
    tmp_path: Path, output_format: str, temp_file: Callable[..., Path]
) -> None:
    document = _travex.materialize_po(str(temp_file(SAMPLE, "messages.po")))
    target = tmp_path / "out"
    assert _travex.export_base_po_interchange(document, str(target), output_format) == 5
    records = read_all(target, output_format)
    assert [record[1] for record in records] == ["po-0", "po-1", "po-2[0]", "po-2[1]", "po-3"]
    assert [record[4] for record in records][:4] == [
        [("de", "Hallo")],
        [("de", "Leerer Kontext")],
        [("de", "Datei")],
        [("de", "Dateien")],
    ]
    # The unit id of the marker travels in the fragment of the last unit.
    fragment = records[4][7]
    assert fragment is not None and b">key<" in fragment


@pytest.mark.parametrize(
    ("change", "attribute"),
    [
        ({"extensions": {}}, "no input_format"),
        ({"extensions": {"input_format": "xliff"}}, "input_format xliff"),
        ({"target_locale": None}, "target locales without a selected one"),
    ],
    ids=["no_input_format", "other_input_format", "unselected_target"],
)
def test_declined_documents_write_nothing(
    tmp_path: Path, change: dict[str, Any], attribute: str
) -> None:
    document = po_document()
    for name, value in change.items():
        setattr(document, name, value)
    target = tmp_path / "out.tmx"
    assert _travex.export_base_po_interchange(document, str(target), "tmx") is None, attribute
    assert not target.exists()


def test_an_unselected_target_is_declined_before_extensions_are_read(tmp_path: Path) -> None:
    class Document:
        source_locale = "en"
        target_locale = None
        target_locales = ("de", "fr")

        @property
        def extensions(self) -> dict[str, str]:
            raise AssertionError("extensions read")

    assert _travex.export_base_po_interchange(Document(), str(tmp_path / "x"), "tmx") is None


@pytest.mark.parametrize(
    ("mode", "source_text", "targets"),
    [
        (None, "Hello", [("de", "Hallo")]),
        ("gettext", "Hello", [("de", "Hallo")]),
        ("target_as_source", "Hallo", []),
        ("source", "Hello", []),
    ],
    ids=["absent_is_gettext", "gettext", "target_as_source", "source"],
)
def test_the_recorded_mode_rebuilds_the_entries(
    tmp_path: Path, mode: str | None, source_text: str, targets: list[tuple[str, str]]
) -> None:
    extensions = {} if mode is None else {"po_import_mode": mode}
    document = po_document(**extensions)
    target = tmp_path / "out.tmx"
    assert _travex.export_base_po_interchange(document, str(target), "tmx") == 1
    [record] = read_all(target, "tmx")
    assert (record[2], record[4]) == (source_text, targets)


def test_a_header_unit_is_not_folded(tmp_path: Path) -> None:
    header = Data(
        "",
        target="Project-Id-Version: X\n",
        extensions={"xliff_restype": "x-gettext-domain-header"},
    )
    document = po_document({"header": header, "Hello": Data("Hello", target="Hallo")})
    target = tmp_path / "out.xlf"
    assert _travex.export_base_po_interchange(document, str(target), "xliff") == 2
    assert [record[1] for record in read_all(target, "xliff")] == ["po-0", "po-1"]


def test_three_entries_one_plural_count_four(
    tmp_path: Path, temp_file: Callable[..., Path]
) -> None:
    source = temp_file(
        'msgid "a"\nmsgstr "A"\n\nmsgid "b"\nmsgstr "B"\n\n'
        'msgid "f"\nmsgid_plural "fs"\nmsgstr[0] "F"\nmsgstr[1] "Fs"\n',
        "messages.po",
    )
    document = _travex.materialize_po(str(source))
    assert _travex.export_base_po_interchange(document, str(tmp_path / "out.tmx"), "tmx") == 4


@pytest.mark.parametrize(
    ("document", "output_format", "error", "message"),
    [
        (po_document(), "TMX", ValueError, "format_name must be 'tmx' or 'xliff', got \"TMX\""),
        (
            po_document(po_import_mode="Gettext"),
            "tmx",
            ValueError,
            "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got \"Gettext\"",
        ),
        (po_document({"a": Data("a\x01")}), "tmx", ValueError, "PO msgid contains U+0001"),
        (
            po_document(po_metadata_json='{"K":"v\\u0001"}'),
            "xliff",
            ValueError,
            "PO metadata value contains U+0001",
        ),
        (
            po_document(po_header_flags="ok\n\x02"),
            "tmx",
            ValueError,
            "PO header comment contains U+0002",
        ),
        (
            po_document(po_metadata_json="[]"),
            "tmx",
            ValueError,
            "invalid po_metadata_json extension: ",
        ),
    ],
    ids=["format_capitals", "bad_mode", "msgid", "metadata_value", "header_comment", "bad_json"],
)
@pytest.mark.parametrize("existing", [None, b"old bytes"])
def test_a_failing_check_leaves_the_target_as_it_was(
    tmp_path: Path,
    document: BaseStructure,
    output_format: str,
    error: type[Exception],
    message: str,
    existing: bytes | None,
) -> None:
    target = tmp_path / "out"
    if existing is not None:
        target.write_bytes(existing)
    with pytest.raises(error) as raised:
        _travex.export_base_po_interchange(document, str(target), output_format)
    assert str(raised.value).startswith(message)
    if existing is None:
        assert not target.exists()
    else:
        assert target.read_bytes() == existing


def test_a_format_error_comes_before_the_document_is_read(tmp_path: Path) -> None:
    with pytest.raises(ValueError, match="^format_name must be"):
        _travex.export_base_po_interchange(object(), str(tmp_path / "x"), "po")


@pytest.mark.parametrize(
    ("change", "error", "message"),
    [
        ({"extensions": ["input_format"]}, ValueError, "extensions must be a dict"),
        ({"data": [("a", Data("a"))]}, ValueError, "BaseStructure.data must be a dict"),
        ({"data": {1: Data("a")}}, TypeError, "'int' object is not an instance of 'str'"),
        ({"source_locale": None}, TypeError, "'None' is not an instance of 'str'"),
    ],
    ids=["extensions_list", "data_list", "int_key", "source_locale_none"],
)
def test_bad_document_values(
    tmp_path: Path, change: dict[str, Any], error: type[Exception], message: str
) -> None:
    class Document:
        source_locale: Any = "en"
        target_locale: Any = "de"
        target_locales: Any = ("de",)
        extensions: Any = {"input_format": "po"}
        data: Any = {}

    document = Document()
    for name, value in change.items():
        setattr(document, name, value)
    target = tmp_path / "out.tmx"
    with pytest.raises(error) as raised:
        _travex.export_base_po_interchange(document, str(target), "tmx")
    assert str(raised.value) == message
    assert not target.exists()


def test_a_missing_directory_is_an_os_error(tmp_path: Path) -> None:
    with pytest.raises(OSError):
        _travex.export_base_po_interchange(po_document(), str(tmp_path / "no" / "out.tmx"), "tmx")


def test_no_source_locale_is_und(tmp_path: Path) -> None:
    document = po_document()
    document.source_locale = ""
    target = tmp_path / "out.tmx"
    assert _travex.export_base_po_interchange(document, str(target), "tmx") == 1
    text = target.read_text(encoding="utf-8")
    assert 'adminlang="und" srclang="und"' in text
    assert '<tuv xml:lang="und"><seg>Hello</seg></tuv>' in text
