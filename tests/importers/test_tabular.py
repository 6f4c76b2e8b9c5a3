"""CSV and XLSX imports: whole, primed streams, asynchronous, and one document per target
locale with units merged by id and projected per locale."""

from __future__ import annotations

import gc
from pathlib import Path
from typing import Any

import pytest

from vemra.data.structure import StreamingStructure
from vemra.importers import (
    import_csv,
    import_csv_async,
    import_csv_targets,
    import_xlsx,
    import_xlsx_async,
    import_xlsx_targets,
    stream_csv,
    stream_xlsx,
)

from .support import FakeBar, Files, collect, header_of, open_paths

RAW: dict[str, Any] = {"runtime_placeholders": False, "inline_placeholders": False}
TWO_TARGETS = "id,en,de,fr\nr1,Hello %s,Hallo %s,Bonjour %s\nr2,World,Welt,\nr1,,Wieder,Encore\n"
TWO_TARGET_ROWS: list[list[Any]] = [
    ["id", "en", "de", "fr"],
    ["r1", "Hello %s", "Hallo %s", "Bonjour %s"],
    ["r2", "World", "Welt", ""],
    ["r1", "", "Wieder", "Encore"],
]


def table(files: Files, kind: str, name: str, text: str | None = None) -> str:
    """A CSV file or a one-sheet workbook holding the CSV `text`."""
    content = TWO_TARGETS if text is None else text
    if kind == "csv":
        return files.csv(f"{name}.csv", content)
    rows = [line.split(",") for line in content.splitlines()]
    return files.xlsx(f"{name}.xlsx", rows)


IMPORTS = {"csv": import_csv, "xlsx": import_xlsx}
STREAMS = {"csv": stream_csv, "xlsx": stream_xlsx}
ASYNC = {"csv": import_csv_async, "xlsx": import_xlsx_async}
TARGETS = {"csv": import_csv_targets, "xlsx": import_xlsx_targets}
LABELS = {"csv": "Parsing CSV", "xlsx": "Parsing XLSX"}


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_import_with_defaults(kind: str, files: Files, bars: list[FakeBar]) -> None:
    path = table(files, kind, "table", "id,en,de\nc1,Hello %s,Hallo %s\nc2,World,Welt\n")
    document = IMPORTS[kind](path)
    header = header_of(document)
    assert header == {
        "source_locale": "en",
        "target_locale": "de",
        "target_locales": ("de",),
        "format_version": "0.1",
        "export_origin": "",
        "export_timestamp": "",
        "source_language": "en",
        "target_language": "de",
        "target_languages": ("de",),
        "extensions": {"input_format": kind},
    }
    assert {key: (unit.source, unit.target) for key, unit in document.data.items()} == {
        "c1": ("Hello {VEMRA_P1}", "Hallo {VEMRA_P1}"),
        "c2": ("World", "Welt"),
    }
    [bar] = bars
    assert bar.kwargs == {"desc": LABELS[kind], "unit": "units"} and bar.closes == 1


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_column_options_reach_the_reader(kind: str, files: Files) -> None:
    path = table(files, kind, "cols", "key,text,de,note\nk1,Hello,Hallo,first\n")
    document = IMPORTS[kind](
        path,
        "en",
        progress=False,
        id_column="key",
        source_column="text",
        target_columns={"de": "de"},
        comment_column="note",
        preserve_extra_columns=False,
        **RAW,
    )
    unit = document.data["k1"]
    assert (unit.source, unit.target, [c.context for c in unit.comments]) == (
        "Hello",
        "Hallo",
        ["first"],
    )


@pytest.mark.parametrize(
    ("options", "message"),
    [
        ({"header_mode": "sideways"}, "'sideways' is not a valid HeaderMode"),
    ],
)
@pytest.mark.parametrize("kind", ["csv", "xlsx"])
@pytest.mark.parametrize("entry", ["import", "stream", "async", "targets"])
def test_bad_options_fail_before_the_file(
    options: dict[str, Any], message: str, kind: str, entry: str, tmp_path: Path
) -> None:
    call = {"import": IMPORTS, "stream": STREAMS, "async": ASYNC, "targets": TARGETS}[entry][kind]
    with pytest.raises(ValueError) as info:
        call(str(tmp_path / f"missing.{kind}"), **options)
    assert str(info.value) == message


def test_xlsx_sheet_is_chosen_by_index_or_name(tmp_path: Path) -> None:
    import xlsxwriter

    path = tmp_path / "book.xlsx"
    book = xlsxwriter.Workbook(str(path))
    for name, text in (("First", "one"), ("Second", "two")):
        sheet = book.add_worksheet(name)
        sheet.write_row(0, 0, ["id", "en", "de"])
        sheet.write_row(1, 0, ["a", text, text.upper()])
    book.close()
    by_index = import_xlsx(str(path), progress=False, sheet_index=1, **RAW)
    by_name = import_xlsx(str(path), progress=False, sheet_name="Second", sheet_index=0, **RAW)
    assert by_index.data["a"].source == by_name.data["a"].source == "two"
    targets = import_xlsx_targets(str(path), progress=False, sheet_name="Second", **RAW)
    assert targets["de"].data["a"].target == "TWO"


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_stream_is_primed_and_closes_its_file(kind: str, files: Files) -> None:
    path = table(files, kind, "s", "id,en,de\nc1,Hello,Hallo\nc2,World,Welt\nc3,Bye,Tschüss\n")
    before = open_paths()
    document = STREAMS[kind](path, **RAW)
    assert isinstance(document, StreamingStructure)
    # The header is what the first record settled.
    assert (document.source_locale, document.target_locale, document.target_locales) == (
        "en",
        "de",
        ("de",),
    )
    assert document.extensions == {"input_format": kind}
    items = document.items
    assert next(items)[0] == "c1"
    if kind == "csv":
        assert path in open_paths() - before
    items.close()
    gc.collect()
    assert path not in open_paths()
    assert list(items) == []


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_stream_read_to_the_end(kind: str, files: Files) -> None:
    path = table(files, kind, "s", "id,en,de\nc1,Hello,Hallo\nc2,World,Welt\n")
    document = STREAMS[kind](path, **RAW)
    assert [key for key, _ in document.items] == ["c1", "c2"]
    gc.collect()
    assert path not in open_paths()


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_stream_of_an_empty_table(kind: str, files: Files) -> None:
    path = table(files, kind, "e", "id,en,de\n")
    document = STREAMS[kind](path)
    assert list(document.items) == [] and document.target_locales == ("de",)


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_async_units(kind: str, files: Files) -> None:
    path = table(files, kind, "a", "id,en,de\nc1,Hello %s,Hallo\n")
    units = collect(ASYNC[kind](path))
    assert [(key, unit.source) for key, unit in units] == [("c1", "Hello {VEMRA_P1}")]


# --- One document per target locale ---------------------------------------------------------


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_targets_one_document_per_locale(kind: str, files: Files, bars: list[FakeBar]) -> None:
    result = TARGETS[kind](table(files, kind, "table"))
    assert list(result) == ["de", "fr"]
    for locale, document in result.items():
        assert (document.target_locale, document.target_locales) == (locale, (locale,))
        assert (document.target_language, document.target_languages) == (locale, (locale,))
        assert (document.source_locale, document.source_language) == ("en", "en")
        assert document.extensions == {"input_format": kind}
    result["de"].extensions["changed"] = "yes"
    assert result["fr"].extensions == {"input_format": kind}
    # The repeated row merges into the first: its source stays, its target is kept.
    assert {key: (unit.source, unit.target) for key, unit in result["de"].data.items()} == {
        "r1": ("Hello {VEMRA_P1}", "Hallo {VEMRA_P1}"),
        "r2": ("World", "Welt"),
    }
    assert {key: unit.target for key, unit in result["fr"].data.items()} == {
        "r1": "Bonjour {VEMRA_P1}",
        "r2": None,
    }
    [bar] = bars
    assert bar.kwargs == {"desc": LABELS[kind], "unit": "units"}
    assert (bar.steps, bar.closes) == ([1, 1, 1], 1)  # one step per row


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_targets_of_a_table_without_rows(kind: str, files: Files) -> None:
    result = TARGETS[kind](table(files, kind, "h", "id,en,de,fr\n"), progress=False)
    assert {locale: document.data for locale, document in result.items()} == {"de": {}, "fr": {}}


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_targets_without_target_columns(kind: str, files: Files) -> None:
    assert TARGETS[kind](table(files, kind, "n", "id,en\nr1,Hello\n"), progress=False) == {}


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_targets_primary_language(kind: str, files: Files) -> None:
    path = table(files, kind, "p", "id,en,pt_BR\nr1,Hello,Olá\n")
    [document] = TARGETS[kind](path, progress=False).values()
    assert document.target_locale in ("pt_BR", "pt-BR")
    assert (document.target_language, document.target_languages) == ("pt", ("pt",))


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_targets_project_like_the_single_target_pass(kind: str, files: Files) -> None:
    path = table(files, kind, "x", "id,en,de\nr1,<b>Hello</b> %s,<b>Hallo</b> %s\n")
    single = IMPORTS[kind](path, progress=False, include_tags=True)
    [multi] = TARGETS[kind](path, progress=False, include_tags=True).values()
    assert multi.data["r1"].source == single.data["r1"].source
    assert multi.data["r1"].target == single.data["r1"].target


@pytest.mark.parametrize("kind", ["csv", "xlsx"])
def test_without_progress_no_bar_anywhere(kind: str, files: Files, bars: list[FakeBar]) -> None:
    path = table(files, kind, "q")
    IMPORTS[kind](path, progress=False, target_columns={"de": "de"})
    TARGETS[kind](path, progress=False)
    list(STREAMS[kind](path, target_columns={"de": "de"}).items)
    assert bars == []
