"""The translation memory's PostgreSQL schema, version 3, as the SQL text that creates it.

One row of `translation_units` per loaded unit and target locale, in a flat table or a table
LIST-partitioned by source locale (with the default partition `tu_default`); the unit's inline
tags, segment parts and comments in three child tables keyed by (unit id, source locale); the
version and partition mode in `_vemra_meta`. Each script is a run of statements that end in
";" and is sent whole. The match statements compare the very expressions of the match indexes,
so those expressions must not change without them. The creation scripts keep the names they
had when version 2 was current (`SCHEMA_V2_...`); what they create is the current version.

A version-1 table is known only through the migration that lifts it: it adds the three match-key
columns with defaults that mark every existing row as stale, for the reindex to rewrite. The
migration to version 3 makes its two changes: the de-duplication key holds a digest of the
target text, and the trigram index is keyed by the target locale.
"""

from __future__ import annotations

import hashlib
import re
from typing import Final

__all__ = [
    "CREATE_EXTENSIONS",
    "CREATE_META_TABLE",
    "CREATE_PLACEHOLDER_INDEXES",
    "CREATE_TEMP_COMMENTS",
    "CREATE_TEMP_PARTS",
    "CREATE_TEMP_TAGS",
    "CREATE_TEMP_UNITS",
    "CREATE_TEMP_UNIT_MAP",
    "CURRENT_VERSION",
    "MIGRATIONS",
    "MIGRATION_V2",
    "MIGRATION_V3",
    "SCHEMA_V2_FLAT",
    "SCHEMA_V2_PARTITIONED",
    "SCHEMA_V2_SHARED",
    "partition_name_for_locale",
    "schema_for_partitioning",
]

CURRENT_VERSION: Final = 3

CREATE_EXTENSIONS: Final = """
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE EXTENSION IF NOT EXISTS pgcrypto;
CREATE EXTENSION IF NOT EXISTS btree_gin;
"""

CREATE_META_TABLE: Final = """
CREATE TABLE IF NOT EXISTS _vemra_meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
"""

# The columns that both forms of the unit table share, in their order. The two hashes are
# computed by the server; nothing writes them.
_UNIT_COLUMNS: Final = """
    unit_key TEXT NOT NULL,
    source_text TEXT NOT NULL,
    source_match_text TEXT NOT NULL,
    placeholder_signature TEXT NOT NULL,
    placeholder_index_version SMALLINT NOT NULL DEFAULT 1,
    target_text TEXT,
    source_locale TEXT NOT NULL,
    target_locale TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'unknown',
    previous_source TEXT NOT NULL DEFAULT '',
    next_source TEXT NOT NULL DEFAULT '',
    source_hash TEXT NOT NULL GENERATED ALWAYS AS (md5(lower(source_text))) STORED,
    context_hash TEXT NOT NULL GENERATED ALWAYS AS (
        md5(
            lower(source_text)
            || '|' || lower(COALESCE(previous_source, ''))
            || '|' || lower(COALESCE(next_source, ''))
        )
    ) STORED,
    project TEXT NOT NULL DEFAULT '',
    domain TEXT NOT NULL DEFAULT '',
    usage_count INTEGER NOT NULL DEFAULT 0,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    plural_variant TEXT NOT NULL DEFAULT '',
    plural_count INTEGER,
    plural_category TEXT NOT NULL DEFAULT '',
    extensions JSONB NOT NULL DEFAULT '{}',"""

# Loading resolves duplicates on this unique index. It holds the digest of the target text, not
# the text, so that a long translation fits in an index entry; NULL targets never collide in it.
# Built on the parent table, it is built on every partition too, also on those made later.
_INDEX_DEDUP: Final = """
CREATE UNIQUE INDEX IF NOT EXISTS uq_translation_units_dedup
    ON translation_units (
        source_hash, md5(target_text), source_locale, target_locale, context_hash
    );
"""

# Not final: the script helpers read these three when they are called.
SCHEMA_V2_PARTITIONED = (
    """
CREATE TABLE IF NOT EXISTS translation_units (
    id UUID NOT NULL DEFAULT gen_random_uuid(),"""
    + _UNIT_COLUMNS
    + """
    CONSTRAINT pk_translation_units PRIMARY KEY (id, source_locale)
) PARTITION BY LIST (source_locale);
CREATE TABLE IF NOT EXISTS tu_default PARTITION OF translation_units DEFAULT;
"""
    + _INDEX_DEDUP
)

SCHEMA_V2_FLAT = (
    """
CREATE TABLE IF NOT EXISTS translation_units (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),"""
    + _UNIT_COLUMNS
    + """
    CONSTRAINT uq_translation_units_identity UNIQUE (id, source_locale)
);
"""
    + _INDEX_DEDUP
)

# The match statements use these three expressions as they stand. The trigram index is keyed by
# the target locale first (btree_gin), so that a fuzzy match reads only the candidates of its
# own target locale instead of rechecking those of every other.
_INDEX_MATCH_SOURCE_TRGM: Final = """
CREATE INDEX IF NOT EXISTS idx_tu_match_source_trgm
    ON translation_units USING GIN (target_locale, source_match_text gin_trgm_ops);
"""

_INDEX_MATCH_EXACT: Final = """
CREATE INDEX IF NOT EXISTS idx_tu_match_exact
    ON translation_units (
        md5(source_match_text), placeholder_signature, source_locale, target_locale
    );
"""

_INDEX_MATCH_ICE: Final = """
CREATE INDEX IF NOT EXISTS idx_tu_match_ice
    ON translation_units (
        md5(source_match_text),
        md5(source_match_text || '|' || lower(previous_source) || '|' || lower(next_source)),
        placeholder_signature,
        source_locale,
        target_locale
    );
"""

# The bound is the current placeholder index version: only stale rows are in the index.
_INDEX_PLACEHOLDER_REINDEX: Final = """
CREATE INDEX IF NOT EXISTS idx_tu_placeholder_reindex
    ON translation_units (placeholder_index_version, source_locale, id)
    WHERE placeholder_index_version < 1;
"""

SCHEMA_V2_SHARED = (
    """
CREATE INDEX IF NOT EXISTS idx_tu_source_trgm
    ON translation_units USING GIN (source_text gin_trgm_ops);
CREATE INDEX IF NOT EXISTS idx_tu_source_hash ON translation_units (source_hash);
CREATE INDEX IF NOT EXISTS idx_tu_ice ON translation_units (source_hash, context_hash);
"""
    + _INDEX_MATCH_SOURCE_TRGM
    + _INDEX_MATCH_EXACT
    + _INDEX_MATCH_ICE
    + _INDEX_PLACEHOLDER_REINDEX
    + """
CREATE INDEX IF NOT EXISTS idx_tu_locale ON translation_units (source_locale, target_locale);
CREATE INDEX IF NOT EXISTS idx_tu_project ON translation_units (project) WHERE project != '';
CREATE INDEX IF NOT EXISTS idx_tu_domain ON translation_units (domain) WHERE domain != '';

CREATE TABLE IF NOT EXISTS unit_tags (
    unit_id UUID NOT NULL,
    source_locale TEXT NOT NULL,
    tag_id TEXT NOT NULL,
    tag_type TEXT NOT NULL,
    position INTEGER NOT NULL DEFAULT 0,
    tag_order INTEGER NOT NULL DEFAULT 0,
    attribute_data TEXT NOT NULL DEFAULT '',
    pair_id TEXT NOT NULL DEFAULT '',
    original_name TEXT NOT NULL DEFAULT '',
    original_text TEXT NOT NULL DEFAULT '',
    attributes JSONB NOT NULL DEFAULT '{}',
    is_source BOOLEAN NOT NULL,
    PRIMARY KEY (unit_id, source_locale, tag_id, is_source),
    FOREIGN KEY (unit_id, source_locale)
        REFERENCES translation_units (id, source_locale) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS segment_parts (
    unit_id UUID NOT NULL,
    source_locale TEXT NOT NULL,
    is_source BOOLEAN NOT NULL,
    position INTEGER NOT NULL,
    part_type TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (unit_id, source_locale, is_source, position),
    FOREIGN KEY (unit_id, source_locale)
        REFERENCES translation_units (id, source_locale) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS unit_comments (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    unit_id UUID NOT NULL,
    source_locale TEXT NOT NULL,
    context TEXT NOT NULL,
    timestamp TEXT NOT NULL DEFAULT '',
    context_key TEXT NOT NULL DEFAULT '',
    system TEXT NOT NULL DEFAULT '',
    project TEXT NOT NULL DEFAULT '',
    creator_id TEXT NOT NULL DEFAULT '',
    extensions JSONB NOT NULL DEFAULT '{}',
    FOREIGN KEY (unit_id, source_locale)
        REFERENCES translation_units (id, source_locale) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_unit_tags_unit ON unit_tags (unit_id, source_locale);
CREATE INDEX IF NOT EXISTS idx_segment_parts_unit ON segment_parts (unit_id, source_locale);
CREATE INDEX IF NOT EXISTS idx_unit_comments_unit ON unit_comments (unit_id, source_locale);
"""
)

# The staging tables of a load: private to its connection, dropped when its transaction ends,
# and so creatable once per transaction. The four that a load fills by COPY are built from their
# columns, (name, declaration) in order: the load's COPY statements and rows (db/operations.py)
# take their column names from these same tables.


def _staging_table(name: str, columns: tuple[tuple[str, str], ...]) -> str:
    lines = ",\n".join("    " + column + " " + declaration for column, declaration in columns)
    return "\nCREATE TEMP TABLE " + name + " (\n" + lines + "\n) ON COMMIT DROP;\n"


_STAGED_UNIT_COLUMNS: Final = (
    ("load_id", "UUID PRIMARY KEY"),
    ("id", "UUID NOT NULL"),
    ("unit_key", "TEXT NOT NULL"),
    ("source_text", "TEXT NOT NULL"),
    ("source_match_text", "TEXT NOT NULL"),
    ("placeholder_signature", "TEXT NOT NULL"),
    ("placeholder_index_version", "SMALLINT NOT NULL"),
    ("target_text", "TEXT"),
    ("source_locale", "TEXT NOT NULL"),
    ("target_locale", "TEXT NOT NULL"),
    ("status", "TEXT NOT NULL"),
    ("previous_source", "TEXT NOT NULL"),
    ("next_source", "TEXT NOT NULL"),
    ("project", "TEXT NOT NULL"),
    ("domain", "TEXT NOT NULL"),
    ("usage_count", "INTEGER NOT NULL"),
    ("plural_variant", "TEXT NOT NULL"),
    ("plural_count", "INTEGER"),
    ("plural_category", "TEXT NOT NULL"),
    ("extensions", "JSONB NOT NULL"),
)
CREATE_TEMP_UNITS: Final = _staging_table("tmp_vemra_units", _STAGED_UNIT_COLUMNS)

_STAGED_TAG_COLUMNS: Final = (
    ("load_id", "UUID NOT NULL"),
    ("source_locale", "TEXT NOT NULL"),
    ("tag_id", "TEXT NOT NULL"),
    ("tag_type", "TEXT NOT NULL"),
    ("position", "INTEGER NOT NULL"),
    ("tag_order", "INTEGER NOT NULL"),
    ("attribute_data", "TEXT NOT NULL"),
    ("pair_id", "TEXT NOT NULL"),
    ("original_name", "TEXT NOT NULL"),
    ("original_text", "TEXT NOT NULL"),
    ("attributes", "JSONB NOT NULL"),
    ("is_source", "BOOLEAN NOT NULL"),
)
CREATE_TEMP_TAGS: Final = _staging_table("tmp_vemra_tags", _STAGED_TAG_COLUMNS)

_STAGED_PART_COLUMNS: Final = (
    ("load_id", "UUID NOT NULL"),
    ("source_locale", "TEXT NOT NULL"),
    ("is_source", "BOOLEAN NOT NULL"),
    ("position", "INTEGER NOT NULL"),
    ("part_type", "TEXT NOT NULL"),
    ("value", "TEXT NOT NULL"),
)
CREATE_TEMP_PARTS: Final = _staging_table("tmp_vemra_parts", _STAGED_PART_COLUMNS)

_STAGED_COMMENT_COLUMNS: Final = (
    ("load_id", "UUID NOT NULL"),
    ("source_locale", "TEXT NOT NULL"),
    ("context", "TEXT NOT NULL"),
    ("timestamp", "TEXT NOT NULL"),
    ("context_key", "TEXT NOT NULL"),
    ("system", "TEXT NOT NULL"),
    ("project", "TEXT NOT NULL"),
    ("creator_id", "TEXT NOT NULL"),
    ("extensions", "JSONB NOT NULL"),
)
CREATE_TEMP_COMMENTS: Final = _staging_table("tmp_vemra_comments", _STAGED_COMMENT_COLUMNS)

CREATE_TEMP_UNIT_MAP: Final = """
CREATE TEMP TABLE tmp_vemra_unit_map (
    load_id UUID PRIMARY KEY,
    unit_id UUID NOT NULL,
    source_locale TEXT NOT NULL
) ON COMMIT DROP;
"""

MIGRATION_V2: Final = (
    """
-- Version zero stays the column default after migration, so that rows inserted directly by
-- older clients are visibly stale and the bounded reindex can find them.
ALTER TABLE translation_units
    ADD COLUMN IF NOT EXISTS source_match_text TEXT NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS placeholder_signature TEXT NOT NULL DEFAULT '',
    ADD COLUMN IF NOT EXISTS placeholder_index_version SMALLINT NOT NULL DEFAULT 0;
"""
    + _INDEX_PLACEHOLDER_REINDEX
)

# The trigram index is only dropped here: set-up builds it anew with the other match indexes,
# after the reindex.
MIGRATION_V3: Final = (
    """
-- The de-duplication key holds the digest of the target text (a long translation fits), and the
-- trigram index is rebuilt keyed by the target locale.
ALTER TABLE translation_units DROP CONSTRAINT IF EXISTS uq_translation_units_dedup;
"""
    + _INDEX_DEDUP
    + """
DROP INDEX IF EXISTS idx_tu_match_source_trgm;
"""
)

MIGRATIONS: Final[dict[int, str]] = {2: MIGRATION_V2, 3: MIGRATION_V3}

CREATE_PLACEHOLDER_INDEXES: Final = (
    _INDEX_MATCH_SOURCE_TRGM + _INDEX_MATCH_EXACT + _INDEX_MATCH_ICE
)

_PARTITION_SAFE_RE: Final = re.compile("[^a-z0-9_]+")
_PARTITION_SAFE_LENGTH: Final = 36
_PARTITION_DIGEST_LENGTH: Final = 8


def schema_for_partitioning(partitioned: bool) -> str:
    """The creation script of the unit table, its child tables and every index."""
    if partitioned:
        return SCHEMA_V2_PARTITIONED + SCHEMA_V2_SHARED
    return SCHEMA_V2_FLAT + SCHEMA_V2_SHARED


def partition_name_for_locale(source_locale: str) -> str:
    """The table name of a source locale's partition: at most 48 characters, of lower-case
    letters, digits and underscores only.

    The digest of the locale itself keeps apart locales whose cleaned forms agree (en-US and
    en_us), and the ones that have no cleaned form at all.
    """
    safe = _PARTITION_SAFE_RE.sub("_", source_locale.lower()).strip("_")
    safe = safe[:_PARTITION_SAFE_LENGTH] if safe else "empty"
    digest = hashlib.md5(source_locale.encode("utf-8"), usedforsecurity=False).hexdigest()
    return "tu_" + safe + "_" + digest[:_PARTITION_DIGEST_LENGTH]
