"""An ordinary TMX file names its source language in the header and no target: every TMX road
then takes the target locales from the units, the streamed and parallel ones from the first
unit, which they read ahead without losing it, and a CSV written from the file keeps every
translation."""

from __future__ import annotations

import csv
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra.importers import (
    convert_tmx_to_csv,
    import_tmx,
    import_tmx_parallel,
    stream_tmx,
    stream_tmx_parallel,
)
from vemra.parsers.tmx.parallel import TmxParallelOptions

from .support import open_paths


def tmx_text(*units: tuple[tuple[str, str], ...]) -> str:
    """A TMX file whose header has a source language alone, one `tu` per unit of (language,
    text) variants."""
    body = "".join(
        f'<tu tuid="u{number}">'
        + "".join(f'<tuv xml:lang="{lang}"><seg>{text}</seg></tuv>' for lang, text in variants)
        + "</tu>\n"
        for number, variants in enumerate(units)
    )
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">'
        '<header srclang="en" datatype="plaintext" segtype="sentence" adminlang="en"'
        ' o-tmf="t" creationtool="tests" creationtoolversion="1"/>\n'
        f"<body>\n{body}</body></tmx>\n"
    )


TWO_LANGUAGES = tmx_text(
    (("en", "Save"), ("de", "Speichern")),
    (("en", "Open %s"), ("de", "%s öffnen")),
    (("en", "Close"), ("de", "Schließen")),
)
# The first unit names two targets; a later one names a third, which only a whole pass sees.
THREE_LANGUAGES = tmx_text(
    (("en", "Save"), ("de", "Speichern"), ("fr", "Enregistrer")),
    (("en", "Open"), ("fr", "Ouvrir"), ("it", "Apri")),
)
SOURCE_ONLY = tmx_text((("en", "Save"),), (("en-GB", "Colour"), ("en", "Color")))
NO_UNITS = tmx_text()

OFF = {"runtime_placeholders": False, "inline_placeholders": False}
POOLED = TmxParallelOptions(workers=2, batch_units=1)


def _whole(entry: Callable[..., Any], **keywords: Any) -> Callable[[str], Any]:
    def read(path: str) -> tuple[Any, list[tuple[str, Any]]]:
        document = entry(path, **keywords, **OFF)
        return document, list(document.data.items())

    return read


def _streamed(entry: Callable[..., Any], **keywords: Any) -> Callable[[str], Any]:
    def read(path: str) -> tuple[Any, list[tuple[str, Any]]]:
        document = entry(path, **keywords, **OFF)
        # The header is the one the document was built with, before any unit is drawn.
        header = (document.target_locale, document.target_locales, document.target_languages)
        items = list(document.items)
        assert (document.target_locale, document.target_locales) == header[:2]
        return document, items

    return read


ROADS: dict[str, Callable[[str], Any]] = {
    "import_tmx": _whole(import_tmx),
    "import_tmx without progress": _whole(import_tmx, progress=False),
    "import_tmx_parallel": _whole(import_tmx_parallel),
    "import_tmx_parallel pooled": _whole(import_tmx_parallel, options=POOLED, progress=False),
    "stream_tmx": _streamed(stream_tmx),
    "stream_tmx_parallel": _streamed(stream_tmx_parallel),
    "stream_tmx_parallel pooled": _streamed(stream_tmx_parallel, options=POOLED),
}
WHOLE = {name for name in ROADS if name.startswith("import")}


def targets_of(items: list[tuple[str, Any]]) -> dict[str, Any]:
    return {
        key: (unit.source, unit.target, {k: t.text for k, t in unit.targets.items()})
        for key, unit in items
    }


@pytest.mark.parametrize("road", sorted(ROADS))
def test_the_target_of_an_ordinary_tmx(road: str, temp_file: Callable[..., Path]) -> None:
    path = str(temp_file(TWO_LANGUAGES, "memory.tmx"))
    document, items = ROADS[road](path)
    assert (document.source_locale, document.target_locale) == ("en", "de")
    assert (document.target_locales, document.target_languages) == (("de",), ("de",))
    assert document.target_language == "de"
    # Every unit, the one read ahead for the header included, keeps its translation.
    assert targets_of(items) == {
        "u0": ("Save", None, {"de": "Speichern"}),
        "u1": ("Open %s", None, {"de": "%s öffnen"}),
        "u2": ("Close", None, {"de": "Schließen"}),
    }
    assert path not in open_paths()


@pytest.mark.parametrize("road", sorted(ROADS))
def test_the_targets_of_a_first_unit_with_two(road: str, temp_file: Callable[..., Path]) -> None:
    path = str(temp_file(THREE_LANGUAGES, "memory.tmx"))
    document, items = ROADS[road](path)
    # A streamed header knows the first unit only; a whole document knows every unit.
    locales = ("de", "fr", "it") if road in WHOLE else ("de", "fr")
    assert (document.target_locale, document.target_locales) == (None, locales)
    assert document.target_languages == locales
    assert targets_of(items) == {
        "u0": ("Save", None, {"de": "Speichern", "fr": "Enregistrer"}),
        "u1": ("Open", None, {"fr": "Ouvrir", "it": "Apri"}),
    }


@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize(("text", "count"), [(SOURCE_ONLY, 2), (NO_UNITS, 0)])
def test_no_target_to_take(
    road: str, text: str, count: int, temp_file: Callable[..., Path]
) -> None:
    path = str(temp_file(text, "memory.tmx"))
    document, items = ROADS[road](path)
    assert len(items) == count
    if text is NO_UNITS:
        assert (document.target_locale, document.target_locales) == (None, ())
    assert path not in open_paths()


def test_a_stream_closed_unread_releases_the_unit_read_ahead(
    temp_file: Callable[..., Path],
) -> None:
    path = str(temp_file(TWO_LANGUAGES, "memory.tmx"))
    document = stream_tmx(path, **OFF)
    assert path in open_paths()
    document.items.close()
    assert path not in open_paths()
    assert list(document.items) == []


def read_csv(path: Path) -> list[list[str]]:
    with path.open(encoding="utf-8", newline="") as handle:
        return list(csv.reader(handle))


@pytest.mark.parametrize(
    ("text", "rows"),
    [
        (
            TWO_LANGUAGES,
            [
                ["id", "source", "target", "status", "comment"],
                ["u0", "Save", "Speichern", "", ""],
                ["u1", "Open %s", "%s öffnen", "", ""],
                ["u2", "Close", "Schließen", "", ""],
            ],
        ),
        (
            THREE_LANGUAGES,
            # "it" first appears in the second unit: it gets its column too.
            [
                ["id", "source", "target_de", "target_fr", "target_it", "status", "comment"],
                ["u0", "Save", "Speichern", "Enregistrer", "", "", ""],
                ["u1", "Open", "", "Ouvrir", "Apri", "", ""],
            ],
        ),
    ],
)
def test_convert_tmx_to_csv_keeps_the_translations(
    text: str, rows: list[list[str]], temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    source = temp_file(text, "memory.tmx")
    target = tmp_path / "memory.csv"
    stats = convert_tmx_to_csv(str(source), str(target))
    assert read_csv(target) == rows
    assert (stats.units_read, stats.units_written) == (len(rows) - 1, len(rows) - 1)
    assert str(source) not in open_paths()
