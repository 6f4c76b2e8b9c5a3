"""CSV regeneration: the original's rows come back in the default dialect with the document's
translations in the target columns of the layout it was imported under."""

from __future__ import annotations

import csv
import io
import threading
from pathlib import Path
from typing import Any

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from vemra.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from vemra.exporters.regen import regen_csv
from vemra.exporters.regen._base import (
    _base_language,
    _find_target_column,
    _GatheredText,
    _target_columns_for_layout,
)
from vemra.exporters.regen._csv import _CsvRowWriter, _prepend_row, _regen_csv
from vemra.importers import import_csv, stream_csv
from vemra.io.atomic import AsyncExportCancelled
from vemra.tabular import build_import_options, resolve_tabular_layout

ENGINE_DEFAULTS: dict[str, Any] = {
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
    "preserve_extra_columns": True,
    "strict_language_headers": True,
    "resolve_placeholders": True,
}


def units(**texts: Any) -> dict[str, Data]:
    found: dict[str, Data] = {}
    for key, value in texts.items():
        unit_id = key.replace("_", ":")
        if isinstance(value, dict):
            found[unit_id] = Data("s", targets={k: TargetData(v) for k, v in value.items()})
        else:
            found[unit_id] = Data("s", target=value)
    return found


def doc(target_locale: str | None, **texts: Any) -> BaseStructure:
    return BaseStructure("en", target_locale, units(**texts))


GOLDEN = [
    # name, original, document, keywords, expected output
    ("empty", b"", doc("fr", a="A"), {"header_mode": "present"}, b""),
    ("header-only", b"id,en,fr\n", doc("fr", a="A"), {}, b"id,en,fr\r\n"),
    (
        "bom-quotes-line-ends",
        b'\xef\xbb\xbfid,en,fr\n"a","Hello",""\nb,"x, y",\n',
        doc("fr", a="Bonjour"),
        {},
        b'id,en,fr\r\na,Hello,Bonjour\r\nb,"x, y",\r\n',
    ),
    (
        "short-row-padded",
        b"id,en,fr\na\n",
        doc("fr", a="A"),
        {},
        b"id,en,fr\r\na,,A\r\n",
    ),
    (
        "missing-unit-and-empty-translation",
        b"id,en,fr\na,s,old\nb,s,old\nc,s,old\n",
        BaseStructure("en", "fr", {"a": Data("s", target=""), "c": Data("s")}),
        {},
        b'id,en,fr\r\na,s,""\r\nb,s,old\r\nc,s,old\r\n'.replace(b'a,s,""', b"a,s,"),
    ),
    (
        "no-column-for-the-locale-adds-none",
        b"id,en,de\na,s,x\n",
        doc("fr", a="A"),
        {"target_locale": "fr"},
        b"id,en,de\r\na,s,x\r\n",
    ),
    (
        "explicit-locale-fills-one-column",
        b"id,en,fr,de\na,s,,\n",
        doc(None, a={"fr": "F", "de": "D"}),
        {"target_locale": "de"},
        b"id,en,fr,de\r\na,s,,D\r\n",
    ),
    (
        "document-locale-fills-one-column",
        b"id,en,fr,de\na,s,,\n",
        doc("fr", a={"fr": "F", "de": "D"}),
        {},
        b"id,en,fr,de\r\na,s,F,\r\n",
    ),
    (
        "document-locale-without-column-fills-every-column",
        b"id,en,fr,de\na,s,,\n",
        doc("ja", a={"fr": "F", "de": "D"}),
        {},
        b"id,en,fr,de\r\na,s,F,D\r\n",
    ),
    (
        "no-locale-fills-every-column",
        b"id,source,target_fr,target_de\nk1,s,,\n",
        doc(None, k1={"fr": "F", "de": "D"}),
        {},
        b"id,source,target_fr,target_de\r\nk1,s,F,D\r\n",
    ),
    (
        "empty-locale-fills-only-the-generic-column",
        b"id,source,target\na,s,\n",
        doc(None, a="A"),
        {"target_locale": ""},
        b"id,source,target\r\na,s,A\r\n",
    ),
    (
        "empty-locale-without-generic-column",
        b"id,en,fr\na,s,\n",
        doc("fr", a="A"),
        {"target_locale": ""},
        b"id,en,fr\r\na,s,\r\n",
    ),
    (
        "base-language-match",
        b"id,en,pt-PT\na,s,\n",
        doc(None, a="P"),
        {"target_locale": "pt_BR"},
        b"id,en,pt-PT\r\na,s,P\r\n",
    ),
    (
        "two-columns-of-the-language-and-no-generic",
        b"id,en,de-DE,de-AT\na,s,,\n",
        doc(None, a="D"),
        {"target_locale": "de"},
        b"id,en,de-DE,de-AT\r\na,s,,\r\n",
    ),
    (
        "row-ids-without-id-column",
        b"source,target\none,\ntwo,\n",
        BaseStructure("en", None, {"csv:1": Data("s", target="2")}),
        {},
        b"source,target\r\none,\r\ntwo,2\r\n",
    ),
    (
        "empty-id-cell",
        b"id,source,target\n,one,\nx,two,\n",
        BaseStructure("en", None, {"csv:0": Data("s", target="1"), "x": Data("s", target="2")}),
        {},
        b"id,source,target\r\n,one,1\r\nx,two,2\r\n",
    ),
    (
        "no-header",
        b"hello,\nworld,\n",
        BaseStructure("en", None, {"csv:0": Data("s", target="1")}),
        {"header_mode": "absent", "target_column": "B"},
        b"hello,1\r\nworld,\r\n",
    ),
    (
        "header-as-data",
        b"id,en,fr\na,s,\n",
        # The header row's id is its own id cell.
        BaseStructure("en", "fr", {"id": Data("s", target="H"), "a": Data("s", target="A")}),
        {"include_header_as_data": True},
        b"id,en,H\r\na,s,A\r\n",
    ),
    (
        "column-selectors",
        b"key,text,translation\nx,s,\n",
        doc("fr", x="X"),
        {"id_column": "A", "source_column": "B", "target_columns": {"fr": "C"}},
        b"key,text,translation\r\nx,s,X\r\n",
    ),
    (
        "one-empty-cell-row-and-quoted-line-break",
        b'id,en,fr\n""\na,"two\nlines",\n',
        doc("fr", a='say "hi"'),
        {},
        b'id,en,fr\r\n""\r\na,"two\nlines","say ""hi"""\r\n',
    ),
]


@pytest.mark.parametrize(
    ("original", "document", "keywords", "expected"),
    [case[1:] for case in GOLDEN],
    ids=[case[0] for case in GOLDEN],
)
def test_golden_bytes(
    original: bytes,
    document: BaseStructure,
    keywords: dict[str, Any],
    expected: bytes,
    temp_file: Any,
    tmp_path: Path,
) -> None:
    source = temp_file(original, "in.csv")
    output = tmp_path / "out.csv"
    regen_csv(document, source, output, **keywords)
    assert output.read_bytes() == expected


def csv_bytes(rows: list[list[str]]) -> bytes:
    """The rows as the runtime's writer writes them in the default dialect."""
    out = io.StringIO()
    writer = csv.writer(out)
    for row in rows:
        writer.writerow(row)
    return out.getvalue().encode("utf-8")


# Fields for each way the writer treats one: as it is, quoted, with doubled quotes.
FIELDS = [
    "plain",
    "",
    "x, y",
    'say "hi"',
    '"',
    "two\nlines",
    "cr\rhere",
    "crlf\r\nhere",
    " padded ",
    "nul\x00vt\x0bff\x0csep\x1cnel\x85ls\u2028",
    "ünïcödé – 項目",
    "'single'",
    "#=\\",
]


@pytest.mark.parametrize("field", FIELDS)
@pytest.mark.parametrize("translation", ["plain", 'a "b", c', "line\nbreak", ""])
def test_rows_written_as_the_runtime_writer_writes_them(
    field: str, translation: str, temp_file: Any, tmp_path: Path
) -> None:
    header = ["id", "en", "fr", "note"]
    rows = [header, ["a", field, "old", field], ["b", "s", field], [field]]
    source = temp_file(csv_bytes(rows), "in.csv")
    output = tmp_path / "out.csv"
    regen_csv(doc("fr", a=translation, b=field), source, output)
    # A lone empty field is a row of its own, which the writer writes as "".
    expected = [header, ["a", field, translation, field], ["b", "s", field], [field]]
    assert output.read_bytes() == csv_bytes(expected)


class Pieces:
    def __init__(self) -> None:
        self.pieces: list[str] = []

    def write(self, text: str) -> int:
        self.pieces.append(text)
        return len(text)


@settings(max_examples=2000, deadline=None)
@given(
    st.lists(
        st.lists(
            st.text(
                alphabet=st.sampled_from(list(',"\r\n a\x00\x0b\x85\u2028\ufeffé')), max_size=6
            ),
            max_size=5,
        ),
        max_size=4,
    )
)
def test_row_writer_writes_what_the_runtime_writer_writes(rows: list[list[str]]) -> None:
    sink = Pieces()
    gathered = _GatheredText(sink)
    writer = _CsvRowWriter(gathered)
    for row in rows:
        writer.writerow(row)
    gathered.flush()
    assert "".join(sink.pieces).encode("utf-8") == csv_bytes(rows)


def test_many_rows_come_out_whole_and_in_order(temp_file: Any, tmp_path: Path) -> None:
    # Several times what the engine gathers before each write, plain and quoted rows mixed.
    rows = [["id", "en", "fr"]]
    rows += [[f"u{i}", f"source {i}" + (",\n" if i % 3 == 0 else ""), ""] for i in range(20000)]
    source = temp_file(csv_bytes(rows), "in.csv")
    output = tmp_path / "out.csv"
    texts = {f"u{i}": f'T{i} "q"' if i % 5 == 0 else f"T{i}" for i in range(0, 20000, 2)}
    regen_csv(
        BaseStructure("en", "fr", {k: Data("s", target=v) for k, v in texts.items()}),
        source,
        output,
    )
    expected = [rows[0]] + [[r[0], r[1], texts.get(r[0], "")] for r in rows[1:]]
    assert output.read_bytes() == csv_bytes(expected)


def test_round_trip_through_the_importer(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file(
        "\ufeffid,en,fr,de,status,comment,note\r\n"
        "greet,Hello,,,new,say hi,n1\r\n"
        'menu,"File, Edit",,,,,\r\n'
        'quote,"She said ""no""",,,,,\r\n'
        'multi,"two\r\nlines",,,,,\r\n',
        "en-fr.csv",
    )
    imported = import_csv(str(original), "en", progress=False)
    assert list(imported.data) == ["greet", "menu", "quote", "multi"]
    for unit_id, unit in imported.data.items():
        unit.targets = {
            "fr": TargetData("fr:" + unit_id + "\n\u00e9"),
            "de": TargetData('de "' + unit_id + '"'),
        }
    output = tmp_path / "out.csv"
    regen_csv(imported, original, output)
    again = import_csv(str(output), "en", progress=False)
    assert list(again.data) == list(imported.data)
    for unit_id, unit in again.data.items():
        assert unit.targets["fr"].text == "fr:" + unit_id + "\n\u00e9"
        assert unit.targets["de"].text == 'de "' + unit_id + '"'
        assert unit.source == imported.data[unit_id].source
        assert unit.extensions == imported.data[unit_id].extensions
    rows = list(csv.reader(output.open(encoding="utf-8", newline="")))
    assert rows[0] == ["id", "en", "fr", "de", "status", "comment", "note"]
    assert rows[1][4:] == ["new", "say hi", "n1"]


def test_streaming_document_in_order_and_after_a_miss(temp_file: Any, tmp_path: Path) -> None:
    lines = ["id,en,fr"] + [f"u{index},s{index},old" for index in range(6)]
    original = temp_file("\n".join(lines) + "\n", "en-fr.csv")
    document = stream_csv(str(original), "en", "fr")

    def translated(items: Any) -> Any:
        for unit_id, unit in items:
            if unit_id == "u2":
                continue
            unit.target = "new " + unit_id
            yield unit_id, unit

    document.items = translated(document.items)
    output = tmp_path / "out.csv"
    regen_csv(document, original, output)
    rows = [line.split(",") for line in output.read_text(encoding="utf-8").splitlines()]
    # The miss read the stream to its end; only its last unit is still at hand.
    assert [row[2] for row in rows[1:]] == ["new u0", "new u1", "old", "old", "old", "new u5"]


def test_same_file_as_original_and_output(temp_file: Any) -> None:
    original = temp_file("id,en,fr\na,s,\n", "en-fr.csv")
    regen_csv(doc("fr", a="A"), original, original)
    assert original.read_bytes() == b"id,en,fr\r\na,s,A\r\n"
    assert sorted(path.name for path in original.parent.iterdir()) == ["en-fr.csv"]


@pytest.mark.parametrize(
    ("content", "keywords", "error", "message"),
    [
        (b"id,en,fr\na,s,\n", {"header_mode": "sometimes"}, ValueError, "sometimes"),
        (b"id,en,fr\na,\xff,\n", {}, UnicodeDecodeError, "utf-8"),
        (b"en,fr,fr\na,b,c\n", {"target_locale": "fr"}, ValueError, "Duplicate language header"),
        (
            b"id,en,fr\na," + b"x" * 131073 + b",\n",
            {},
            csv.Error,
            "in.csv:2: field larger than field limit (131072)",
        ),
        (
            b"id,en,fr\n" + b"a," * 1048577 + b"\n",
            {},
            csv.Error,
            "in.csv:2: record larger than record limit (2097152 characters)",
        ),
        (
            b'id,en,fr\na,"unclosed\nb,c,d\n',
            {},
            csv.Error,
            "in.csv:2: unexpected end of data: a quoted field of the record that starts on line 2"
            " is not closed",
        ),
    ],
    ids=["header-mode", "utf-8", "ambiguous", "field-limit", "record-limit", "unclosed-quote"],
)
def test_failures_leave_the_target(
    content: bytes,
    keywords: dict[str, Any],
    error: type[Exception],
    message: str,
    temp_file: Any,
    tmp_path: Path,
) -> None:
    original = temp_file(content, "in.csv")
    output = temp_file(b"old", "out.csv")
    with pytest.raises(error) as raised:
        regen_csv(doc("fr", a="A"), original, output, **keywords)
    assert message in str(raised.value)
    assert output.read_bytes() == b"old"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.csv", "out.csv"]


def test_bad_options_fail_before_any_file(tmp_path: Path) -> None:
    output = tmp_path / "new" / "out.csv"
    with pytest.raises(ValueError):
        regen_csv(doc("fr"), tmp_path / "missing.csv", output, header_mode="never")
    assert not (tmp_path / "new").exists()


def test_missing_original(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError):
        regen_csv(doc("fr"), tmp_path / "missing.csv", tmp_path / "out.csv")
    assert list(tmp_path.iterdir()) == []


def test_cancelled_before_the_first_row(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file("id,en,fr\na,s,\n", "in.csv")
    output = temp_file(b"old", "out.csv")
    token = threading.Event()
    token.set()
    with pytest.raises(AsyncExportCancelled):
        _regen_csv(doc("fr", a="A"), original, output, **ENGINE_DEFAULTS, cancellation=token)
    assert output.read_bytes() == b"old"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.csv", "out.csv"]


def test_streaming_source_released_on_failure(temp_file: Any, tmp_path: Path) -> None:
    original = temp_file(b"id,en,fr\na,s,\nb," + b"x" * 131073 + b",\n", "in.csv")
    closed: list[bool] = []

    def items() -> Any:
        try:
            yield "a", Data("s", target="A")
            yield "b", Data("s", target="B")
        finally:
            closed.append(True)

    with pytest.raises(csv.Error):
        regen_csv(StreamingStructure("en", "fr", items()), original, tmp_path / "out.csv")
    assert closed == [True]
    assert sorted(path.name for path in tmp_path.iterdir()) == ["in.csv"]


# ---------------------------------------------------------------------------------------------
# Row functions


def layout_of(header: list[str], target_locale: str | None = None) -> Any:
    return resolve_tabular_layout(
        header, len(header), build_import_options(), "en", target_locale, "csv"
    )


@pytest.mark.parametrize(
    ("header", "locale", "expected"),
    [
        (["id", "en", "fr", "de"], "fr", 2),
        (["id", "en", "fr", "de"], "FR", 2),
        (["id", "en", "fr", "de"], "ja", -1),
        (["id", "en", "pt-PT"], "pt_BR", 2),
        (["id", "en", "de-DE", "de-AT"], "de", -1),
        (["id", "source", "target"], "ja", 2),
        (["id", "source", "target"], "not a tag", 2),
    ],
)
def test_find_target_column(header: list[str], locale: str, expected: int) -> None:
    assert _find_target_column(layout_of(header), locale) == expected


@pytest.mark.parametrize(
    ("locale", "base"), [("pt_BR", "pt"), ("", ""), ("EN-us", "en"), ("de", "de")]
)
def test_base_language(locale: str, base: str) -> None:
    assert _base_language(locale) == base


def test_target_plan() -> None:
    layout = layout_of(["key", "source", "target_fr", "target_de", "target"])
    assert _target_columns_for_layout(doc(None), layout, None) == (("fr", 2), ("de", 3), (None, 4))
    assert _target_columns_for_layout(doc("de"), layout, None) == (("de", 3),)
    assert _target_columns_for_layout(doc("de"), layout, "fr") == (("fr", 2),)
    assert _target_columns_for_layout(doc("de"), layout, "") == (("", 4),)


def test_prepend_row_delegates() -> None:
    received: list[Any] = []

    def rows() -> Any:
        try:
            value = yield ["b"]
            received.append(value)
            yield ["c"]
        finally:
            received.append("closed")

    combined = _prepend_row(["a"], rows())
    assert next(combined) == ["a"]
    assert next(combined) == ["b"]
    assert combined.send("sent") == ["c"]
    combined.close()
    assert received == ["sent", "closed"]
