"""A memory of the previous schema version set up by this one: migrated with its rows, its
matches and its de-duplication; and the long translation that the previous version refused."""

from __future__ import annotations

from typing import Any

import psycopg
import pytest

from tests.db.schema_helpers import LONG_GERMAN, make_version_2, rows
from tests.db.test_load_server import admin, memory, partitioned
from vemra.data.structure import AdjacentContext, BaseStructure, Data, TargetData
from vemra.db.operations import TranslationMemory

_UNITS = (
    "SELECT id::text, unit_key, source_text, target_text, source_locale, target_locale, status, "
    "previous_source, next_source, usage_count, source_match_text, placeholder_signature, "
    "placeholder_index_version, extensions, created_at, updated_at "
    "FROM translation_units ORDER BY id"
)
_CHILDREN = (
    "SELECT (SELECT count(*) FROM unit_tags), (SELECT count(*) FROM segment_parts), "
    "(SELECT count(*) FROM unit_comments)"
)
_INDEX_DEFINITIONS = (
    "SELECT indexname, split_part(indexdef, ' USING ', 2) FROM pg_indexes "
    "WHERE tablename = 'translation_units' AND indexname IN "
    "('uq_translation_units_dedup', 'idx_tu_match_source_trgm') ORDER BY indexname"
)
_CURRENT_INDEXES = [
    ("idx_tu_match_source_trgm", "gin (target_locale, source_match_text gin_trgm_ops)"),
    (
        "uq_translation_units_dedup",
        "btree (source_hash, md5(target_text), source_locale, target_locale, context_hash)",
    ),
]
__all__ = ["admin", "memory", "partitioned"]  # the fixtures of the load tests

_QUERIES = [
    ("Hello world", "de-DE", "", ""),
    ("Hello world", "fr-FR", "", ""),
    ("Hello worlds", "de-DE", "", ""),
    ("Open %s files now", "de-DE", "", ""),
    ("Open %d files now", "fr-FR", "", ""),
    ("Save the file", "de-DE", "Open the file", "Close the file"),
    ("Save the files", "fr-FR", "", ""),
    ("Something unrelated", "de-DE", "", ""),
]


def _document(extra: dict[str, Data] | None = None) -> BaseStructure:
    data = {
        "greet": Data(
            "Hello world",
            targets={"de-DE": TargetData("Hallo Welt"), "fr-FR": TargetData("Bonjour le monde")},
        ),
        "open": Data(
            "Open %s files now",
            targets={
                "de-DE": TargetData("%s Dateien jetzt öffnen"),
                "fr-FR": TargetData("Ouvrir %s fichiers maintenant"),
            },
        ),
        "save": Data(
            "Save the file",
            targets={"de-DE": TargetData("Datei speichern"), "fr-FR": TargetData("Enregistrer")},
            previous_context=AdjacentContext(source="Open the file"),
            next_context=AdjacentContext(source="Close the file"),
        ),
        "later": Data("Not translated yet"),
        **(extra or {}),
    }
    return BaseStructure("en-US", "de-DE", data, target_locales=("de-DE", "fr-FR"))


async def _matches(tm: TranslationMemory) -> list[list[tuple[Any, ...]]]:
    found = []
    for source, target_locale, previous, following in _QUERIES:
        results = await tm.match(
            source=source,
            source_locale="en-US",
            target_locale=target_locale,
            previous_source=previous,
            next_source=following,
            threshold=0.3,
        )
        found.append([(r.unit_id, r.score, r.kind, r.translation, r.can_apply) for r in results])
    return found


async def test_a_version_2_memory_is_migrated_and_keeps_its_rows_and_matches(
    memory: TranslationMemory, admin: psycopg.Connection[Any], partitioned: bool
) -> None:
    await memory.load(_document(), progress=False)
    make_version_2(admin)
    units, children = rows(admin, _UNITS), rows(admin, _CHILDREN)
    before = await _matches(memory)
    assert any(kind == "fuzzy" for found in before for (_, _, kind, _, _) in found)
    await memory.setup(partitioned)
    assert rows(admin, "SELECT value FROM _vemra_meta WHERE key = 'schema_version'") == [("3",)]
    assert rows(admin, _INDEX_DEFINITIONS) == _CURRENT_INDEXES
    assert rows(admin, _UNITS) == units
    assert rows(admin, _CHILDREN) == children
    assert await _matches(memory) == before
    # The migrated key still de-duplicates, and now takes what the previous one refused.
    await memory.load(_document(), progress=False)
    assert len(rows(admin, _UNITS)) == len(units)
    long_unit = {"long": Data("A long help text", LONG_GERMAN)}
    await memory.load(_document(long_unit), progress=False)
    assert len(rows(admin, _UNITS)) == len(units) + 1


async def test_the_previous_version_refused_a_long_translation(
    memory: TranslationMemory, admin: psycopg.Connection[Any]
) -> None:
    # What the digest mends: the raw text beyond an index entry failed its whole document.
    make_version_2(admin)
    with (
        psycopg.connect(admin.info.dsn) as conn,
        pytest.raises(psycopg.errors.ProgramLimitExceeded),
    ):
        conn.execute(
            "INSERT INTO translation_units (unit_key, source_text, source_match_text, "
            "placeholder_signature, target_text, source_locale) "
            "VALUES ('k', 's', 's', '', %s, 'en-US')",
            [LONG_GERMAN],
        )


async def test_a_long_translation_loads_and_is_de_duplicated(
    memory: TranslationMemory, admin: psycopg.Connection[Any]
) -> None:
    other = LONG_GERMAN[:-1] + "!"
    document = BaseStructure(
        "en-US",
        "de-DE",
        {
            "help": Data("A long help text", LONG_GERMAN),
            "help#copy": Data("A LONG help text", LONG_GERMAN),
            "help#other": Data("A long help text", other),
        },
    )
    stats = await memory.load(document, progress=False)
    assert stats.units_read == 3
    for _ in range(2):
        await memory.load(document, progress=False)
    stored = rows(
        admin, "SELECT unit_key, target_text, usage_count FROM translation_units ORDER BY 1"
    )
    # The first of a key within a load wins; loads again merge into the same two rows.
    assert [(key, text == LONG_GERMAN, text == other) for key, text, _ in stored] == [
        ("help", True, False),
        ("help#other", False, True),
    ]
    assert len(LONG_GERMAN.encode()) > 6000
    (result,) = [
        r
        for r in await memory.match(
            source="A long help text", source_locale="en-US", target_locale="de-DE"
        )
        if r.translation == LONG_GERMAN
    ]
    assert result.kind == "exact"
