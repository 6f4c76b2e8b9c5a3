"""The translation memory's schema as single SQL statements, for running the DDL elsewhere.

`database_schema_statements` gives what `TranslationMemory.setup` would create on an empty
database, one statement at a time, ending with the metadata record of the version and the
partition mode. Nothing is executed here.
"""

from __future__ import annotations

from vemra.db import schema as _schema

__all__ = ["DATABASE_SCHEMA_VERSION", "database_schema_statements"]

# Not final: the metadata statement reads it when it is built.
DATABASE_SCHEMA_VERSION = _schema.CURRENT_VERSION


def database_schema_statements(
    partitioned: bool = True, include_extensions: bool = True
) -> tuple[str, ...]:
    """The statements that create a fresh database of the current version and record its
    metadata."""
    scripts: list[str] = []
    if include_extensions:
        scripts.append(_schema.CREATE_EXTENSIONS)
    scripts.append(_schema.CREATE_META_TABLE)
    scripts.append(_schema.schema_for_partitioning(partitioned))
    scripts.append(_metadata_statement(partitioned))
    statements: list[str] = []
    for script in scripts:
        statements.extend(_split_statements(script))
    return tuple(statements)


def _split_statements(sql: str) -> tuple[str, ...]:
    """The statements of a script that holds ";" only as statement terminators."""
    return tuple([piece.strip() + ";" for piece in sql.split(";") if piece.strip()])


def _metadata_statement(partitioned: bool) -> str:
    mode = "true" if partitioned else "false"
    return (
        "INSERT INTO _vemra_meta (key, value) VALUES "
        f"('schema_version', '{DATABASE_SCHEMA_VERSION}'), "
        "('created_at', now()::text), "
        f"('partitioned', '{mode}') "
        "ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value;"
    )
