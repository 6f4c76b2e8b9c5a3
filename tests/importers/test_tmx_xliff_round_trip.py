"""TMX and XLIFF 1.2 read, written by the package's own writers and read again: every road keeps
the texts, the placeholders, the states, the notes and every translation, and translate-toolkit
reads the written file as it reads the original."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest
from translate.storage import tmx as ttk_tmx
from translate.storage import xliff as ttk_xliff

from vemra.data.structure import Data, TranslationStatus
from vemra.importers import (
    convert_tmx_to_tmx,
    import_tmx,
    import_xliff,
    stream_tmx,
    stream_xliff,
)
from vemra.parsers.interchange import try_native_base_export, try_native_interchange_export

S = TranslationStatus
TOKEN = "vemra.placeholder.token"


def tmx_text(header: str, units: str) -> str:
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">'
        f'<header {header} datatype="plaintext" segtype="sentence" adminlang="en" o-tmf="t"'
        ' creationtool="tests" creationtoolversion="1"/>\n'
        f"<body>\n{units}</body></tmx>\n"
    )


def tu(tuid: str, *variants: tuple[str, str], extra: str = "") -> str:
    inner = "".join(f'<tuv xml:lang="{lang}"><seg>{seg}</seg></tuv>' for lang, seg in variants)
    return f'<tu tuid="{tuid}">{extra}{inner}</tu>\n'


# An ordinary memory: its header names the source only.
TMX_ONE_TARGET = tmx_text(
    'srclang="en"',
    tu("save", ("en", "Save %s"), ("de", "%s speichern"))
    + tu("files", ("en", "{count} files"), ("de", "{count} Dateien"))
    + tu("close", ("en", "Close"), ("de", "Schließen")),
)
# Notes, a status property, inline codes and two target languages.
TMX_FULL = tmx_text(
    'srclang="en"',
    tu(
        "save",
        ("en", "Save %s"),
        ("de", "%s speichern"),
        ("fr", "Enregistrer %s"),
        extra='<note>Toolbar button</note><prop type="x-status">approved</prop>',
    )
    + tu("files", ("en", "{count} files"), ("de", "{count} Dateien"), ("fr", "{count} fichiers"))
    + tu(
        "bold",
        ("en", 'Be <bpt i="1">&lt;b&gt;</bpt>bold<ept i="1">&lt;/b&gt;</ept>'),
        ("de", 'Sei <bpt i="1">&lt;b&gt;</bpt>kühn<ept i="1">&lt;/b&gt;</ept>'),
    ),
)


def xliff_file(locale: str, units: str) -> str:
    return (
        f'<file original="app" source-language="en" target-language="{locale}"'
        f' datatype="plaintext"><body>\n{units}</body></file>\n'
    )


def trans_unit(unit_id: str, source: str, target: str, state: str, extra: str = "") -> str:
    return (
        f'<trans-unit id="{unit_id}"><source>{source}</source>'
        f'<target state="{state}">{target}</target>{extra}</trans-unit>\n'
    )


def xliff_text(*files: str) -> str:
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">\n'
        + "".join(files)
        + "</xliff>\n"
    )


XLIFF_ONE_TARGET = xliff_text(
    xliff_file(
        "de",
        trans_unit("save", "Save %s", "%s speichern", "translated")
        + trans_unit("files", "{count} files", "{count} Dateien", "needs-review-translation")
        + trans_unit("new", "New", "Neu", "new")
        + trans_unit("final", "Final", "Endgültig", "final"),
    )
)
XLIFF_FULL = xliff_text(
    xliff_file(
        "de",
        trans_unit("save", "Save %s", "%s speichern", "translated", "<note>Toolbar button</note>")
        + trans_unit("files", "{count} files", "{count} Dateien", "needs-review-translation")
        + trans_unit(
            "bold", 'Be <g id="1" ctype="bold">bold</g>', 'Sei <g id="1">kühn</g>', "final"
        ),
    ),
    xliff_file(
        "fr",
        trans_unit("save", "Save %s", "Enregistrer %s", "translated", "<note>Toolbar button</note>")
        + trans_unit("files", "{count} files", "{count} fichiers", "signed-off"),
    ),
)


def placeholders(unit: Data, target_locale: str | None) -> list[tuple[Any, str, str | None]]:
    """Each placeholder of the unit as (source or target locale, token, the text it stands
    for)."""
    found: list[tuple[Any, str, str | None]] = []
    if unit.tags is not None:
        for side, codes in (
            ("source", unit.tags.source_tag_map),
            (target_locale, unit.tags.target_tag_map),
        ):
            found += [
                (side, c.attributes[TOKEN], c.original_text)
                for c in codes.values()
                if TOKEN in c.attributes
            ]
    for locale, target in unit.targets.items():
        if target.tags is not None:
            codes = target.tags.tag_map
            found += [
                (locale, c.attributes[TOKEN], c.original_text)
                for c in codes.values()
                if TOKEN in c.attributes
            ]
    return sorted(found)


def view(units: Any, target_locale: str | None) -> dict[str, Any]:
    """What a round trip must keep of each unit, whether a reader gives a single target its
    own fields (XLIFF with one target locale) or keeps it under its locale (TMX)."""
    kept: dict[str, Any] = {}
    for key, unit in units:
        translations: dict[str | None, tuple[str | None, TranslationStatus]] = {}
        if unit.target is not None:
            translations[target_locale] = (unit.target, unit.status)
        for locale, target in unit.targets.items():
            status = target.status if target.status is not S.UNKNOWN else unit.status
            translations[locale] = (target.text, status)
        comments = [comment.context for comment in unit.comments]
        kept[key] = (
            unit.source,
            unit.status,
            comments,
            translations,
            placeholders(unit, target_locale),
        )
    return kept


def read(path: Path, **options: Any) -> tuple[dict[str, Any], Any]:
    reader = import_tmx if path.suffix == ".tmx" else import_xliff
    document = reader(str(path), **options)
    return view(document.data.items(), document.target_locale), document


def toolkit_pairs(path: Path) -> list[tuple[str, str]]:
    """The (source, target) pairs translate-toolkit reads from a one-target file."""
    store_class = ttk_tmx.tmxfile if path.suffix == ".tmx" else ttk_xliff.xlifffile
    store = store_class(path.read_bytes())
    return [(str(unit.source), str(unit.target)) for unit in store.units if unit.source]


# The writers as a user reaches them: each takes the source path and the output path and
# returns the number of units written.
def _converted(source: Path, target: Path) -> int:
    return convert_tmx_to_tmx(str(source), str(target)).units_written


def _format(path: Path) -> str:
    return "tmx" if path.suffix == ".tmx" else "xliff"


def _streamed(**options: Any) -> Callable[[Path, Path], int | None]:
    def write(source: Path, target: Path) -> int | None:
        stream = stream_tmx if source.suffix == ".tmx" else stream_xliff
        document = stream(str(source), **options)
        try:
            return try_native_interchange_export(document, target, _format(target))
        finally:
            document.items.close()

    return write


def _whole_xliff(source: Path, target: Path) -> int | None:
    document = import_xliff(str(source), progress=False)
    return try_native_base_export(document, target, _format(target))


# (case, source text, source suffix, writer, output suffix, units)
ROADS: list[tuple[str, str, str, Callable[[Path, Path], int | None], str, int]] = [
    ("tmx to tmx by convert_tmx_to_tmx", TMX_ONE_TARGET, ".tmx", _converted, ".tmx", 3),
    ("tmx streamed to tmx", TMX_ONE_TARGET, ".tmx", _streamed(), ".tmx", 3),
    ("xliff to xliff from the whole document", XLIFF_ONE_TARGET, ".xlf", _whole_xliff, ".xlf", 4),
    ("xliff streamed to xliff", XLIFF_ONE_TARGET, ".xlf", _streamed(), ".xlf", 4),
    ("xliff streamed to tmx", XLIFF_ONE_TARGET, ".xlf", _streamed(), ".tmx", 4),
    # Notes, codes and two targets: the streamed file is written again as it came.
    ("full tmx streamed to tmx", TMX_FULL, ".tmx", _streamed(include_tags=True), ".tmx", 3),
    ("full xliff streamed to xliff", XLIFF_FULL, ".xlf", _streamed(include_tags=True), ".xlf", 5),
]


@pytest.mark.parametrize("options", [{}, {"include_tags": True}], ids=["projected", "tags"])
@pytest.mark.parametrize(
    ("text", "suffix", "write", "out_suffix", "units"),
    [road[1:] for road in ROADS],
    ids=[road[0] for road in ROADS],
)
def test_read_write_read(
    text: str,
    suffix: str,
    write: Callable[[Path, Path], int | None],
    out_suffix: str,
    units: int,
    options: dict[str, Any],
    temp_file: Callable[..., Path],
    tmp_path: Path,
) -> None:
    source = temp_file(text, "source" + suffix)
    target = tmp_path / ("written" + out_suffix)
    before, original = read(source, **options)
    assert write(source, target) == units
    after, again = read(target, **options)
    assert after == before
    assert (again.source_locale, again.target_locales) == (
        original.source_locale,
        original.target_locales,
    )
    if len(original.target_locales) == 1:
        assert toolkit_pairs(target) == toolkit_pairs(source)


def test_the_views_see_what_a_round_trip_must_keep(temp_file: Callable[..., Path]) -> None:
    """The comparison above is not blind: states, notes, placeholders and both targets show."""
    tmx, _ = read(temp_file(TMX_FULL, "full.tmx"))
    assert tmx["save"] == (
        "Save {VEMRA_P1}",
        S.APPROVED,
        ["Toolbar button"],
        {"de": ("{VEMRA_P1} speichern", S.APPROVED), "fr": ("Enregistrer {VEMRA_P1}", S.APPROVED)},
        [("de", "{VEMRA_P1}", "%s"), ("fr", "{VEMRA_P1}", "%s"), ("source", "{VEMRA_P1}", "%s")],
    )
    xliff, _ = read(temp_file(XLIFF_ONE_TARGET, "one.xlf"))
    assert {key: unit[3] for key, unit in xliff.items()} == {
        "save": {"de": ("{VEMRA_P1} speichern", S.TRANSLATED)},
        "files": {"de": ("{VEMRA_P1} Dateien", S.TRANSLATED)},
        "new": {"de": ("Neu", S.NEW)},
        "final": {"de": ("Endgültig", S.APPROVED)},
    }
