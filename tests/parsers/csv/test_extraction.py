from __future__ import annotations

import csv
import gc
import io
import os
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vemra.parse
from vemra.data.structure import Comment, Data, TargetData, TranslationStatus
from vemra.parsers.async_bridge import AsyncExtractionBridge
from vemra.parsers.csv import extraction
from vemra.parsers.csv.extraction import CsvExtractor, _prepend
from vemra.parsers.projection import project_items
from vemra.tabular import TabularImportOptions, build_import_options
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

# Every pass runs at these read sizes: record boundaries, CR/LF pairs, multi-byte characters
# and the byte-order mark fall across reads.
READ_SIZES = [1, 2, 3, 5, 64, 65536]
FIELD_LIMIT = 131072
S = TranslationStatus


@pytest.fixture(params=READ_SIZES, ids=lambda size: f"read{size}")
def read_size(request: pytest.FixtureRequest, monkeypatch: pytest.MonkeyPatch) -> int:
    size: int = request.param
    monkeypatch.setattr(extraction, "_READ_CHUNK_BYTES", size)
    return size


def write(tmp_path: Path, content: bytes | str, name: str = "table.csv") -> str:
    path = tmp_path / name
    path.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
    return str(path)


def open_files() -> set[str]:
    return set(os.listdir("/proc/self/fd"))


def cells(path: str, columns: int) -> list[list[str]]:
    """Every record of the file as its cells (missing ones as ""), read through the reader:
    each column is a target of its own, selected by letter, with no header."""
    letters = "ABCDEFGHIJ"[:columns]
    options = build_import_options(
        header_mode="absent", target_columns={letter: letter for letter in letters}
    )
    reader = CsvExtractor(path, "en", options=options)
    rows = []
    for row in reader.extract_target_rows():
        rows.append([row[letter][1].target or "" for letter in letters])
    return rows


@pytest.mark.parametrize(
    ("content", "columns", "expected"),
    [
        (b"a,b\r\nc,d\r\n", 2, [["a", "b"], ["c", "d"]]),
        (b"a,b\nc,d", 2, [["a", "b"], ["c", "d"]]),
        # Carriage returns alone end records too.
        (b"a,b\rc,d\r", 2, [["a", "b"], ["c", "d"]]),
        (b"a,b\r\n\r\nc,d\n", 2, [["a", "b"], ["", ""], ["c", "d"]]),
        # Line breaks inside quotes stay, exactly as written.
        (b'a,"x\r\ny\rz\n"\r\nc,d\r\n', 2, [["a", "x\r\ny\rz\n"], ["c", "d"]]),
        (b'"a ""q"" b",c\n', 2, [['a "q" b', "c"]]),
        # Non-strict quoting: a quote inside an unquoted field, text after a closing quote.
        (b'a"b,"c"d\n', 2, [['a"b', "cd"]]),
        (b" a , b \n", 2, [[" a ", " b "]]),
        # Short and long rows.
        (b"a,b,c\nd\ne,f,g,h\n", 3, [["a", "b", "c"], ["d", "", ""], ["e", "f", "g"]]),
        ("é,漢字\r\n😀,ü\r\n".encode(), 2, [["é", "漢字"], ["😀", "ü"]]),
        # One byte-order mark at the very start is dropped; a second one is text.
        ("\ufeffa,b\n".encode(), 2, [["a", "b"]]),
        ("\ufeff\ufeffa,b\n".encode(), 2, [["\ufeffa", "b"]]),
        (b"a;b,c\n", 2, [["a;b", "c"]]),
    ],
)
def test_records(
    tmp_path: Path, read_size: int, content: bytes, columns: int, expected: list[list[str]]
) -> None:
    assert cells(write(tmp_path, content), columns) == expected


def test_records_are_the_runtime_csv_readers(tmp_path: Path, read_size: int) -> None:
    text = 'id,source\r\n"1","a\r\nb"\r\n2,"c""d"\n3,e\r4,\n'
    expected = list(csv.reader(io.StringIO(text, newline="")))
    assert cells(write(tmp_path, text), 2) == expected


@given(
    st.lists(
        st.lists(
            st.text(st.characters(exclude_categories=["Cs"]), max_size=12), min_size=3, max_size=3
        ),
        max_size=8,
    )
)
@settings(suppress_health_check=[HealthCheck.function_scoped_fixture], max_examples=60)
def test_cells_written_by_csv_writer_read_back(tmp_path: Path, rows: list[list[str]]) -> None:
    buffer = io.StringIO(newline="")
    writer = csv.writer(buffer)
    writer.writerow(["c0", "c1", "c2"])
    writer.writerows(rows)
    path = write(tmp_path, buffer.getvalue(), "random.csv")
    assert cells(path, 3)[1:] == rows


@pytest.mark.parametrize("content", [b"", b"\xef\xbb\xbf"])
@pytest.mark.parametrize("header_mode", ["auto", "present", "absent"])
def test_empty_files_yield_nothing(
    tmp_path: Path, read_size: int, content: bytes, header_mode: str
) -> None:
    path = write(tmp_path, content, "en-de.csv")
    reader = CsvExtractor(path, options=build_import_options(header_mode=header_mode))
    before = header(reader)
    assert list(reader.extract()) == []
    assert list(reader._extract()) == []
    assert list(reader.extract_target_rows()) == []
    assert reader.extract_targets() == {}
    assert reader.layout is None
    assert header(reader) == before


def header(reader: Any) -> tuple[Any, ...]:
    return (
        reader.source_locale,
        reader.target_locale,
        reader.source_language,
        reader.target_language,
        reader.target_locales,
        reader.target_languages,
        reader.export_origin,
        reader.export_timestamp,
        reader.extensions,
    )


def test_construction(tmp_path: Path) -> None:
    reader = CsvExtractor(str(tmp_path / "missing" / "en_US-fr.csv"))
    assert reader.filepath == str(tmp_path / "missing" / "en_US-fr.csv")
    assert reader.options == TabularImportOptions()
    assert reader._requested_target_locale is None
    assert header(reader) == ("en-US", "fr", "en", "fr", (), (), "", "", {"input_format": "csv"})
    assert reader.layout is None
    assert CsvExtractor("a.csv").extensions is not CsvExtractor("a.csv").extensions
    options = build_import_options(header_mode="present")
    assert CsvExtractor("a.csv", options=options).options is options


@pytest.mark.parametrize(
    ("name", "source", "target", "expected"),
    [
        ("en-de.csv", "", None, ("en", "de", "en", "de")),
        ("en-de.csv", "", "", ("en", "de", "en", "de")),
        ("en-de.csv", "", "fr_CA", ("en", "fr_CA", "en", "fr")),
        ("en-de.csv", "pt_BR", None, ("pt_BR", None, "pt", None)),
        ("en-de.csv", "pt", "", ("pt", "", "pt", None)),
        ("table.csv", "", "de", ("", "de", None, "de")),
        ("table.csv", "", None, ("", None, None, None)),
    ],
)
def test_construction_locales(
    name: str, source: str, target: str | None, expected: tuple[Any, ...]
) -> None:
    reader = CsvExtractor(name, source, target)
    assert (
        reader.source_locale,
        reader.target_locale,
        reader.source_language,
        reader.target_language,
    ) == expected
    assert reader._requested_target_locale == target


def test_a_header_and_its_rows(tmp_path: Path, read_size: int) -> None:
    path = write(
        tmp_path,
        "\ufeffid,source,fr,de,status,comment,note\r\n"
        "u1,Hello,Bonjour,Hallo,translated, a note ,x\r\n"
        "\r\n"
        "u2,Bye,,Tschüss,New,,\r\n",
    )
    reader = CsvExtractor(path, "en")
    items = list(reader.extract(runtime_placeholders=False, inline_placeholders=False))
    assert [unit_id for unit_id, _ in items] == ["u1", "csv:1", "u2"]
    assert items[0][1] == Data(
        source="Hello",
        targets={
            "fr": TargetData(text="Bonjour", status=S.TRANSLATED),
            "de": TargetData(text="Hallo", status=S.TRANSLATED),
        },
        status=S.TRANSLATED,
        comments=[Comment("a note")],
        extensions={"note": "x"},
    )
    assert items[1][1] == Data(source="", targets={"fr": TargetData(), "de": TargetData()})
    assert items[2][1].targets["fr"].text is None
    assert header(reader) == (
        "en",
        None,
        "en",
        None,
        ("fr", "de"),
        ("fr", "de"),
        "",
        "",
        {"input_format": "csv"},
    )
    assert reader.layout is not None and reader.layout.extra_columns == {"note": 6}


def test_header_fields_are_set_before_the_first_item(tmp_path: Path) -> None:
    path = write(tmp_path, "en,de\nHello,Hallo\nBye,Tschüss\n")
    reader = CsvExtractor(path)
    items = reader._extract()
    assert reader.layout is None
    first = next(items)
    assert first[0] == "csv:0"
    assert (reader.source_locale, reader.target_locale, reader.target_locales) == (
        "en",
        "de",
        ("de",),
    )
    assert first[1].target == "Hallo"
    items.close()


@pytest.mark.parametrize(
    ("content", "keywords", "expected_ids"),
    [
        ("source,de\n", {}, []),
        ("hello,world\nfoo,bar\n", {}, ["csv:0", "csv:1"]),
        ("source,de\nHello,Hallo\n", {"include_header_as_data": True}, ["csv:0", "csv:1"]),
        ("source,de\nHello,Hallo\n", {"header_mode": "absent"}, ["csv:0", "csv:1"]),
        ("\nHello,Hallo\n", {}, ["csv:0", "csv:1"]),
    ],
)
def test_which_records_are_data(
    tmp_path: Path, content: str, keywords: dict[str, Any], expected_ids: list[str]
) -> None:
    reader = CsvExtractor(write(tmp_path, content), "en", options=build_import_options(**keywords))
    assert [unit_id for unit_id, _ in reader._extract()] == expected_ids
    assert reader.layout is not None


def test_a_blank_first_line_is_an_empty_first_record(tmp_path: Path) -> None:
    path = write(tmp_path, "\nHello,Hallo\n")
    reader = CsvExtractor(path, options=build_import_options(header_mode="present"))
    with pytest.raises(ValueError) as info:
        list(reader._extract())
    assert str(info.value) == path + ": CSV header row is required but file is empty"
    reader = CsvExtractor(path, "en")
    items = list(reader._extract())
    assert [data.source for _, data in items] == ["", "Hello"]
    assert reader.layout is not None and reader.layout.has_header is False


def test_a_header_only_file_sets_the_header_fields(tmp_path: Path) -> None:
    reader = CsvExtractor(write(tmp_path, "id,source,fr_fr\n"))
    assert list(reader.extract()) == []
    assert (reader.target_locale, reader.target_locales, reader.target_languages) == (
        "fr-FR",
        ("fr-FR",),
        ("fr",),
    )


def test_the_generic_target_column_reaches_the_units(tmp_path: Path, read_size: int) -> None:
    path = write(tmp_path, "source,target\nHello,Bonjour\nBye,\n")
    reader = CsvExtractor(path)
    items = list(reader.extract())
    assert [(data.source, data.target, data.targets) for _, data in items] == [
        ("Hello", "Bonjour", {}),
        ("Bye", None, {}),
    ]
    # The layout and the header fields stay as resolved: the column has no locale.
    assert reader.layout is not None and reader.layout.target_columns == {"": 1}
    assert (reader.target_locale, reader.target_locales) == (None, ())
    rows = list(reader.extract_target_rows())
    assert [list(row) for row in rows] == [[""], [""]]
    assert rows[0][""][1].target == "Bonjour"
    # With a target locale the same column is that locale's.
    reader = CsvExtractor(path, "en", "de")
    assert [data.target for _, data in reader.extract()] == ["Bonjour", None]
    assert reader.target_locales == ("de",)


def test_multi_target_rows(tmp_path: Path, read_size: int) -> None:
    path = write(tmp_path, "id,en,fr,de\nu1,Hi,Salut,Hallo\nu2,Bye,,Tschüss\nu1,Hey,Hé,\n")
    reader = CsvExtractor(path)
    rows = list(reader.extract_target_rows())
    assert [list(row) for row in rows] == [["fr", "de"]] * 3
    assert [[item[0] for item in row.values()] for row in rows] == [
        ["u1", "u1"],
        ["u2", "u2"],
        ["u1", "u1"],
    ]
    assert rows[0]["fr"][1] == Data(source="Hi", target="Salut")
    assert rows[1]["fr"][1].target is None
    targets = reader.extract_targets()
    assert list(targets) == ["fr", "de"]
    assert list(targets["fr"]) == ["u1", "u2"]
    # A repeated unit id replaces the earlier unit, in its place.
    assert targets["fr"]["u1"].source == "Hey"
    assert targets["de"]["u1"].target is None
    assert (reader.target_locale, reader.target_locales) == (None, ("fr", "de"))


def test_multi_target_pass_without_target_columns(tmp_path: Path) -> None:
    reader = CsvExtractor(write(tmp_path, "hello\nworld\n"))
    assert list(reader.extract_target_rows()) == [{}, {}]
    assert reader.extract_targets() == {}


def test_every_target_column_has_an_entry(tmp_path: Path) -> None:
    reader = CsvExtractor(write(tmp_path, "source,fr,de\n"))
    assert reader.extract_targets() == {"fr": {}, "de": {}}


def test_a_requested_target_selects_one_column(tmp_path: Path) -> None:
    path = write(tmp_path, "en,fr,de\nHi,Salut,Hallo\n")
    reader = CsvExtractor(path, "en", "de")
    assert [(data.target, data.targets) for _, data in reader.extract()] == [("Hallo", {})]
    assert (reader.target_locale, reader.target_locales, reader.target_languages) == (
        "de",
        ("de",),
        ("de",),
    )
    assert reader.extract_targets() == {
        "de": {"csv:0": Data(source="Hi", target="Hallo", extensions={"fr": "Salut"})}
    }


def test_a_later_pass_uses_the_stored_locales(tmp_path: Path) -> None:
    first = write(tmp_path, "fr,de\nSalut,Hallo\n")
    reader = CsvExtractor(first, "en")
    list(reader.extract())
    assert (reader.source_locale, reader.target_locale) == ("fr", "de")
    # The stored target now picks the de column of a wider table; the caller gave none.
    Path(first).write_text("fr,it,de\nSalut,Ciao,Hallo\n", encoding="utf-8")
    assert [data.target for _, data in reader.extract()] == ["Hallo"]
    assert reader._requested_target_locale is None


def test_a_layout_error_keeps_the_header_fields(tmp_path: Path) -> None:
    path = write(tmp_path, "en,de\nHi,Hallo\n")
    reader = CsvExtractor(path)
    list(reader.extract())
    before = (header(reader), reader.layout)
    Path(path).write_text("fr,FR\nSalut,Salut\n", encoding="utf-8")
    descriptors = open_files()
    with pytest.raises(ValueError) as info:
        list(reader.extract())
    assert str(info.value) == path + ": Duplicate language header 'fr' is ambiguous"
    assert (header(reader), reader.layout) == before
    assert open_files() == descriptors


def test_two_passes_are_independent(tmp_path: Path) -> None:
    reader = CsvExtractor(write(tmp_path, "source\na\nb\n"))
    first, second = reader._extract(), reader._extract()
    assert next(first)[1].source == "a"
    assert [data.source for _, data in second] == ["a", "b"]
    assert [data.source for _, data in first] == ["b"]


def test_the_projected_pass(tmp_path: Path) -> None:
    path = write(tmp_path, "id,source,de\nu1,<b>Hi</b> %s,<b>Hallo</b> %s\nu2,{name},{name}\n")
    reader = CsvExtractor(path, "en")
    # With nothing to project, the reader's own units pass through.
    assert list(
        reader.extract(include_tags=False, runtime_placeholders=False, inline_placeholders=False)
    ) == list(reader._extract())
    for options in (
        {},
        {"include_tags": True, "tag_syntax": TagSyntax.XLIFF_12},
        {
            "include_tags": True,
            "unsupported_tags": UnsupportedTagPolicy.DROP,
            "inline_placeholders": False,
        },
    ):
        expected = list(
            project_items(
                reader._extract(),
                native_syntax=TagSyntax.HTML,
                **{
                    "include_tags": False,
                    "tag_syntax": TagSyntax.NATIVE,
                    "unsupported_tags": UnsupportedTagPolicy.ERROR,
                    **options,
                },
            )
        )
        assert list(reader.extract(**options)) == expected


async def test_extract_async(tmp_path: Path) -> None:
    reader = CsvExtractor(write(tmp_path, "source,de\na,b\nc,d\n"), "en")
    bridge = reader.extract_async(runtime_placeholders=False)
    assert isinstance(bridge, AsyncExtractionBridge)
    assert reader.layout is None
    items = [item async for item in bridge]
    assert items == list(reader.extract(runtime_placeholders=False))
    assert reader.target_locale == "de"


async def test_extract_async_on_a_missing_file(tmp_path: Path) -> None:
    bridge = CsvExtractor(str(tmp_path / "missing.csv")).extract_async()
    with pytest.raises(FileNotFoundError):
        async for _ in bridge:
            pass


def test_a_missing_file_fails_at_the_first_item(tmp_path: Path) -> None:
    reader = CsvExtractor(str(tmp_path / "missing.csv"))
    items = reader.extract()
    with pytest.raises(FileNotFoundError):
        next(items)
    with pytest.raises(FileNotFoundError):
        reader.extract_targets()
    with pytest.raises(IsADirectoryError):
        list(CsvExtractor(str(tmp_path)).extract_target_rows())


def rows_text(count: int) -> str:
    return "id,source\n" + "".join(f"u{n},Text {n} é\n" for n in range(count))


@pytest.mark.parametrize("size", [7, 4096, 65536])
@pytest.mark.parametrize("pass_name", ["extract", "_extract", "extract_target_rows"])
def test_invalid_utf8_ends_the_pass(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, size: int, pass_name: str
) -> None:
    monkeypatch.setattr(extraction, "_READ_CHUNK_BYTES", size)
    path = write(tmp_path, rows_text(5000).encode() + b"u5000,bad \xff byte\nu5001,x\n")
    reader = CsvExtractor(path, "en", "de")
    items = getattr(reader, pass_name)()
    seen = []
    descriptors = open_files()
    with pytest.raises(UnicodeDecodeError) as info:
        for item in items:
            seen.append(item)
    # Each line is decoded on its own: every row before the bad one comes out, intact, and the
    # runtime's error names the file and the bad row (the header is row 1) in a note.
    assert str(info.value).startswith("'utf-8' codec can't decode byte 0xff")
    assert info.value.__notes__ == [f"while reading {path} at row 5002, line 5002"]
    expected = list(
        getattr(CsvExtractor(write(tmp_path, rows_text(5000), "good.csv"), "en", "de"), pass_name)()
    )
    assert seen == expected
    assert open_files() == descriptors


def test_invalid_utf8_at_every_read_size(tmp_path: Path, read_size: int) -> None:
    path = write(tmp_path, "id,source\nu0,é\n".encode() + b"u1,\xc3(\n")
    reader = CsvExtractor(path, "en")
    seen = []
    with pytest.raises(UnicodeDecodeError, match="^'utf-8' codec can't decode") as info:
        for item in reader._extract():
            seen.append(item)
    assert info.value.__notes__ == [f"while reading {path} at row 3, line 3"]
    assert [data.source for _, data in seen] == ["é"]


@pytest.mark.parametrize(("size", "refused"), [(FIELD_LIMIT, False), (FIELD_LIMIT + 1, True)])
@pytest.mark.parametrize("quoted", [False, True])
def test_field_size_limit(
    tmp_path: Path, read_size: int, size: int, refused: bool, quoted: bool
) -> None:
    field = "x" * size
    if quoted:
        field = '"' + field + '"'
    path = write(tmp_path, "id,source\nu0,short\nu1," + field + "\nu2,after\n")
    limit = csv.field_size_limit()
    reader = CsvExtractor(path, "en")
    seen = []
    descriptors = open_files()
    if refused:
        with pytest.raises(csv.Error, match="^" + path + ":3: field larger than field limit"):
            for item in reader._extract():
                seen.append(item)
        assert [unit_id for unit_id, _ in seen] == ["u0"]
    else:
        seen = list(reader._extract())
        assert [len(data.source) for _, data in seen] == [5, size, 5]
    assert open_files() == descriptors
    assert csv.field_size_limit() == limit == FIELD_LIMIT


@pytest.mark.parametrize("pass_name", ["extract", "_extract", "extract_target_rows"])
def test_passes_close_the_file(tmp_path: Path, pass_name: str) -> None:
    path = write(tmp_path, rows_text(50))
    reader = CsvExtractor(path, "en", "de")
    descriptors = open_files()
    # Exhausted.
    assert len(list(getattr(reader, pass_name)())) == 50
    assert open_files() == descriptors
    # Closed early.
    items: Iterator[Any] = getattr(reader, pass_name)()
    next(items)
    assert len(open_files()) == len(descriptors) + 1
    items.close()  # type: ignore[attr-defined]
    assert open_files() == descriptors
    # Dropped.
    items = getattr(reader, pass_name)()
    next(items)
    del items
    gc.collect()
    assert open_files() == descriptors


def test_prepend() -> None:
    rows = iter([["b"], ["c"]])
    joined = _prepend(["a"], rows)
    assert next(joined) == ["a"]
    assert list(joined) == [["b"], ["c"]]
    assert list(_prepend([], ())) == [[]]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: CsvExtractor(Path("a.csv")), "str object expected; got pathlib._local.PosixPath"),
        (lambda: CsvExtractor("a.csv", None), "str object expected; got None"),
        (lambda: CsvExtractor("a.csv", "", 1), "str or None object expected; got int"),
        (
            lambda: CsvExtractor("a.csv", options={}),
            "vemra.tabular.TabularImportOptions or None object expected; got dict",
        ),
        (lambda: CsvExtractor("a.csv").extract(include_tags=1), "bool object expected; got int"),
        (
            lambda: CsvExtractor("a.csv").extract(tag_syntax="html"),
            "vemra.types.content.TagSyntax object expected; got str",
        ),
        (
            lambda: CsvExtractor("a.csv").extract(unsupported_tags="error"),
            "vemra.types.content.UnsupportedTagPolicy object expected; got str",
        ),
        (
            lambda: CsvExtractor("a.csv").extract_async(runtime_placeholders=None),
            "bool object expected; got None",
        ),
        (
            lambda: CsvExtractor("a.csv").extract_async(tag_syntax="html"),
            "vemra.types.content.TagSyntax object expected; got str",
        ),
        (
            lambda: CsvExtractor("a.csv")._update_layout(None, None),
            "vemra.tabular.ResolvedTabularLayout object expected; got None",
        ),
        (lambda: _prepend(("a",), []), "list object expected; got tuple[str]"),
    ],
)
def test_argument_types(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    ("content", "present"),
    [
        ("id,en,fr\na,Save,Enregistrer\n", "'fr'"),
        ("id,en,German (de)\na,Save,Speichern\n", "'German (de)'"),
        ("id,en,de-DE,de-AT\na,Save,Speichern,Sichern\n", "'de-DE', 'de-AT'"),
    ],
)
def test_a_target_locale_without_its_column_is_refused(
    tmp_path: Path, content: str, present: str
) -> None:
    path = write(tmp_path, content)
    with pytest.raises(ValueError) as info:
        vemra.parse.csv(path, "en", "de", progress=False)
    assert str(info.value) == (
        f"{path}: CSV has no target column for 'de'; its translation columns are {present}"
    )


def test_an_untranslated_table_with_a_target_locale_reads_as_before(tmp_path: Path) -> None:
    document = vemra.parse.csv(write(tmp_path, "id,source\na,Save\n"), "en", "de", progress=False)
    assert [(u.source, u.target, u.targets) for u in document.data.values()] == [("Save", None, {})]
