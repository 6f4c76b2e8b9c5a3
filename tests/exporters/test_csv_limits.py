"""The CSV writer never writes what the package's CSV reader refuses: a field or a record over
the reader's limits fails the export, naming the limit, before the target is replaced."""

from __future__ import annotations

from pathlib import Path
from typing import Any

import pytest

from vemra.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from vemra.exporters.csv import export_csv, export_csv_async
from vemra.importers import import_csv

FIELD_LIMIT = 131072
RECORD_LIMIT = 16 * FIELD_LIMIT
RAW = {"runtime_placeholders": False, "inline_placeholders": False}


def files(directory: Path) -> list[str]:
    return sorted(entry.name for entry in directory.iterdir())


@pytest.mark.parametrize(
    "text",
    ["x" * FIELD_LIMIT, '"' * FIELD_LIMIT, "a," * (FIELD_LIMIT // 2), "é\r\n" * (FIELD_LIMIT // 3)],
    ids=["plain", "quotes", "commas", "line-breaks"],
)
def test_a_field_at_the_limit_is_written_and_read_back(text: str, tmp_path: Path) -> None:
    path = tmp_path / "table.csv"
    export_csv(BaseStructure("en", "de", {"u1": Data(text, target=text)}), path)
    [unit] = import_csv(str(path), progress=False, **RAW).data.values()
    assert (unit.source, unit.target) == (text, text)


def over_the_field_limit() -> BaseStructure:
    return BaseStructure("en", "de", {"u0": Data("ok"), "u1": Data("é" * (FIELD_LIMIT + 1))})


def over_the_record_limit() -> BaseStructure:
    locales = tuple(f"{language}-{region}" for language in ("de", "fr") for region in "ABCDEFGHIJ")
    text = "y" * (RECORD_LIMIT // len(locales) + 1)
    unit = Data("s", targets={locale: TargetData(text) for locale in locales})
    return BaseStructure("en", None, {"u1": unit}, locales)


CASES: list[tuple[Any, dict[str, Any], str]] = [
    (
        over_the_field_limit,
        {},
        f"CSV field of unit 'u1' in column 'source' has {FIELD_LIMIT + 1} characters, over the"
        f" CSV reader's {FIELD_LIMIT}-character field limit",
    ),
    (
        over_the_record_limit,
        {},
        # 20 targets of 104858 characters, "u1" and "s", 23 commas and a CR LF.
        f"CSV record of unit 'u1' has {20 * 104858 + 3 + 23 + 2} characters as written, over"
        f" the CSV reader's {RECORD_LIMIT}-character record limit",
    ),
    (
        lambda: BaseStructure("en", None, {"u1": Data("s")}),
        {"column_order": ("n" * (FIELD_LIMIT + 1),)},
        f"CSV field of the header in column '{'n' * 77}...' has {FIELD_LIMIT + 1} characters,"
        f" over the CSV reader's {FIELD_LIMIT}-character field limit",
    ),
]


@pytest.mark.parametrize("kind", ["in-memory", "one-pass", "awaited"])
@pytest.mark.parametrize(("make", "options", "message"), CASES, ids=["field", "record", "header"])
def test_what_the_reader_refuses_is_not_written(
    make: Any, options: dict[str, Any], message: str, kind: str, tmp_path: Path
) -> None:
    path = tmp_path / "table.csv"
    path.write_bytes(b"old,content\r\n")
    document = make()
    if kind != "in-memory":
        document = StreamingStructure(
            document.source_locale,
            document.target_locale,
            iter(list(document.data.items())),
            target_locales=document.target_locales,
        )
    with pytest.raises(ValueError) as info:
        if kind == "awaited":
            import asyncio

            asyncio.run(export_csv_async(document, path, **options))
        else:
            export_csv(document, path, **options)
    assert str(info.value) == message
    assert path.read_bytes() == b"old,content\r\n"
    assert files(tmp_path) == ["table.csv"]
