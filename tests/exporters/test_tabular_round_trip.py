"""A table the package writes reads back with every translation and its status, and writes again
with them: targets under no locale, under the header's locales and under locales only the units
carry, through CSV and XLSX alike."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from vemra.data.structure import TranslationStatus as S
from vemra.exporters.csv import export_csv
from vemra.exporters.xlsx import export_xlsx
from vemra.importers import import_csv, import_xlsx
from vemra.tabular import build_export_options, export_fieldnames, export_record


def targets(status: S, **texts: str) -> dict[str, TargetData]:
    return {locale.replace("_", "-"): TargetData(text, status) for locale, text in texts.items()}


# Each document: its header's target locale and locales, and units whose first one carries
# every locale (so that a one-pass copy whose header names no target needs no column its first
# unit does not show). One status per unit: a table has one status column.
DOCUMENTS: dict[str, tuple[str | None, tuple[str, ...], dict[str, Data]]] = {
    # As a CSV source,target table imported without locales gives it.
    "no-locale": (
        None,
        (),
        {
            "u1": Data("Save", target="Speichern", status=S.TRANSLATED),
            "u2": Data("Open, now", target='"Öffnen"\nsofort', status=S.REVIEWED),
            "u3": Data("Close"),
        },
    ),
    "header-locales": (
        None,
        ("de", "fr"),
        {
            "u1": Data("Save", targets=targets(S.APPROVED, de="Speichern", fr="Enregistrer")),
            "u2": Data("Open", targets=targets(S.DRAFT, de="Öffnen", fr="")),
        },
    ),
    "a-locale-the-header-lacks": (
        "de",
        ("de",),
        {
            "u1": Data(
                "Save",
                status=S.TRANSLATED,
                targets=targets(S.TRANSLATED, de="Speichern", pt_BR="Salvar"),
            ),
            "u2": Data("Open", status=S.NEW, targets=targets(S.NEW, de="Öffnen")),
        },
    ),
    # As a TMX whose header names no target language gives it.
    "locales-only-the-units-carry": (
        None,
        (),
        {
            "u1": Data("Save", targets=targets(S.TRANSLATED, de="Speichern", fr="Enregistrer")),
            "u2": Data("Open", targets=targets(S.REVIEWED, fr="Ouvrir")),
        },
    ),
    "no-locale-beside-locales": (
        None,
        ("de",),
        {
            "u1": Data(
                "Save",
                target="Sichern",
                status=S.REVIEWED,
                targets=targets(S.REVIEWED, de="Speichern"),
            ),
            "u2": Data("Open", targets=targets(S.REVIEWED, de="Öffnen")),
        },
    ),
    # Indonesian ("id") is named like the id column.
    "a-locale-named-like-a-column": (
        None,
        ("id", "de"),
        {
            "u1": Data(
                "Too many files.",
                targets=targets(S.TRANSLATED, id="Terlalu banyak berkas.", de="Zu viele Dateien."),
            ),
            "u2": Data("Open", targets=targets(S.NEW, id="Buka")),
        },
    ),
}

# One-pass documents whose header names a target take their columns from the header alone.
HEADER_ALONE_FALLS_SHORT = {"a-locale-the-header-lacks", "no-locale-beside-locales"}

FORMATS: dict[str, tuple[Callable[..., None], Callable[..., BaseStructure]]] = {
    "csv": (export_csv, import_csv),
    "xlsx": (export_xlsx, import_xlsx),
}


def translations(document: BaseStructure) -> set[tuple[str, str | None, str, S]]:
    """Every translation of the document: unit id, locale (None where it has none), text and
    status; a single target belongs to the document's target locale."""
    found: set[tuple[str, str | None, str, S]] = set()
    for unit_id, unit in document.data.items():
        if unit.target:
            found.add((unit_id, document.target_locale, unit.target, unit.status))
        for locale, target in unit.targets.items():
            if target.text:
                found.add((unit_id, locale, target.text, target.status))
    return found


def texts(document: BaseStructure) -> set[tuple[str, str, S]]:
    return {(unit_id, text, status) for unit_id, _, text, status in translations(document)}


def one_pass(document: BaseStructure) -> StreamingStructure:
    return StreamingStructure(
        document.source_locale,
        document.target_locale,
        iter(list(document.data.items())),
        target_locales=document.target_locales,
    )


@pytest.mark.parametrize("kind", ["in-memory", "one-pass"])
@pytest.mark.parametrize("name", sorted(DOCUMENTS))
@pytest.mark.parametrize("table", sorted(FORMATS))
def test_write_read_write_keeps_every_translation(
    table: str, name: str, kind: str, tmp_path: Path
) -> None:
    export, read = FORMATS[table]
    target_locale, target_locales, units = DOCUMENTS[name]
    original = BaseStructure("en", target_locale, units, target_locales)
    first = tmp_path / f"first.{table}"
    second = tmp_path / f"second.{table}"
    if kind == "one-pass" and name in HEADER_ALONE_FALLS_SHORT:
        # The header names a target, so its columns alone are the table's: the export refuses
        # the unit that needs another rather than drop its target.
        with pytest.raises(ValueError, match="which has no column"):
            export(one_pass(original), first)
        assert not first.exists()
        return
    export(original if kind == "in-memory" else one_pass(original), first)
    read_back = read(str(first), progress=False)
    # Every translation comes back under its own locale, with its status.
    assert translations(read_back) == translations(original)
    export(read_back, second)
    assert texts(read(str(second), progress=False)) == texts(original)


@pytest.mark.parametrize("table", sorted(FORMATS))
def test_the_own_target_columns_read_back_as_targets(table: str, tmp_path: Path) -> None:
    export, read = FORMATS[table]
    target_locale, target_locales, units = DOCUMENTS["header-locales"]
    path = tmp_path / f"table.{table}"
    export(BaseStructure("en", target_locale, units, target_locales), path)
    document = read(str(path), progress=False)
    assert (document.target_locale, document.target_locales) == (None, ("de", "fr"))
    assert document.data["u1"].targets == targets(S.APPROVED, de="Speichern", fr="Enregistrer")
    assert document.data["u1"].target is None


@pytest.mark.parametrize("export", [export_csv, export_xlsx])
def test_a_later_unit_without_a_column_fails_a_one_pass_export(
    export: Callable[..., Any], tmp_path: Path
) -> None:
    """A one-pass document's columns are settled from its header and first unit: a later unit
    that needs another is refused, and the target stays as it was."""
    path = tmp_path / "out.table"
    path.write_bytes(b"old")
    units = {
        "u1": Data("Save", targets=targets(S.TRANSLATED, de="Speichern")),
        "u2": Data("Open", targets=targets(S.TRANSLATED, fr="Ouvrir")),
    }
    with pytest.raises(ValueError, match="^Unit 'u2' has a target in 'fr', which has no column"):
        export(one_pass(BaseStructure("en", None, units)), path)
    assert path.read_bytes() == b"old"
    assert sorted(entry.name for entry in tmp_path.iterdir()) == ["out.table"]


@pytest.mark.parametrize("header_style", ["generic", "locale"])
@pytest.mark.parametrize("table", sorted(FORMATS))
def test_a_single_target_locale_named_like_a_column_keeps_the_id(
    table: str, header_style: str, tmp_path: Path
) -> None:
    export, read = FORMATS[table]
    units = {"Too many files.": Data("Too many files.", target="Terlalu banyak berkas.")}
    path = tmp_path / f"table.{table}"
    export(BaseStructure("en", "id", units, ("id",)), path, header_style=header_style)
    document = read(str(path), "en", "id", progress=False)
    assert [(unit_id, unit.source, unit.target) for unit_id, unit in document.data.items()] == [
        ("Too many files.", "Too many files.", "Terlalu banyak berkas.")
    ]


@pytest.mark.parametrize("table", sorted(FORMATS))
def test_locale_headers_named_like_a_column_read_back(table: str, tmp_path: Path) -> None:
    export, read = FORMATS[table]
    target_locale, target_locales, units = DOCUMENTS["a-locale-named-like-a-column"]
    original = BaseStructure("en", target_locale, units, target_locales)
    path = tmp_path / f"table.{table}"
    export(original, path, header_style="locale")
    assert translations(read(str(path), progress=False)) == translations(original)


@pytest.mark.parametrize("locale", ["id", "source", "target", "status", "comment", "Status"])
@pytest.mark.parametrize("target_locales", [1, 2])
@pytest.mark.parametrize("header_style", ["generic", "locale"])
def test_export_record_never_gives_a_column_to_a_locale(
    locale: str, target_locales: int, header_style: str
) -> None:
    locales = (locale, "de")[:target_locales]
    texts = {locale: TargetData("Simpan", S.NEW), "de": TargetData("Sichern", S.NEW)}
    unit = Data("Save", status=S.NEW, targets=texts)
    document = BaseStructure("en", locale if target_locales == 1 else None, {"u": unit}, locales)
    options = build_export_options(header_style=header_style)
    names = export_fieldnames(document, options)
    assert len(set(names)) == len(names)
    record = export_record(document, "u", unit, [*names, locale], options)
    assert (record["id"], record[names[1]], record["status"]) == ("u", "Save", "new")
    assert record["comment"] == ""
    # Each target in a column of its own.
    assert sorted(record[name] for name in names[2:-2]) == sorted(
        ["Simpan", "Sichern"][:target_locales]
    )
