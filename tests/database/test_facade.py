"""The public package `vemra.database` and its submodule of records and codec."""

from __future__ import annotations

import importlib
import subprocess
import sys
import textwrap

import pytest

import vemra
import vemra.database
import vemra.database.serialization
from vemra.database import schema as database_schema

# name -> the module it comes from
_PACKAGE_NAMES = [
    ("DATABASE_SCHEMA_VERSION", "vemra.database.schema"),
    ("CommentFetchRow", "vemra.db.models"),
    ("CommentInsertRow", "vemra.db.models"),
    ("JsonDict", "vemra.db.models"),
    ("JsonScalar", "vemra.db.models"),
    ("JsonValue", "vemra.db.models"),
    ("LoadStats", "vemra.db.models"),
    ("MatchInput", "vemra.db.models"),
    ("MatchRow", "vemra.db.models"),
    ("PartFetchRow", "vemra.db.models"),
    ("PartInsertRow", "vemra.db.models"),
    ("SerializedUnit", "vemra.db.models"),
    ("TagFetchRow", "vemra.db.models"),
    ("TagInsertRow", "vemra.db.models"),
    ("TranslationMemory", "vemra.db.operations"),
    ("TranslationMemoryStream", "vemra.db.operations"),
    ("UnitFetchRow", "vemra.db.models"),
    ("UnitInsertRow", "vemra.db.models"),
    ("UnitWithChildren", "vemra.db.models"),
    ("connect", "vemra.db.connection"),
    ("connect_sync", "vemra.db.connection"),
    ("database_schema_statements", "vemra.database.schema"),
    ("deserialize_unit", "vemra.db.serialization"),
    ("iter_serialized_units", "vemra.db.serialization"),
    ("serialize_unit", "vemra.db.serialization"),
]

_SERIALIZATION_NAMES = [
    (name, module)
    for name, module in _PACKAGE_NAMES
    if module in ("vemra.db.models", "vemra.db.serialization")
    and name not in ("LoadStats", "MatchInput", "MatchRow")
]


def test_package_lists_its_names_in_order() -> None:
    assert vemra.database.__all__ == [name for name, _ in _PACKAGE_NAMES]
    assert type(vemra.database.__all__) is list
    assert len(vemra.database.__all__) == 25


def test_serialization_lists_its_names_in_order() -> None:
    assert vemra.database.serialization.__all__ == [name for name, _ in _SERIALIZATION_NAMES]
    assert type(vemra.database.serialization.__all__) is list
    assert len(vemra.database.serialization.__all__) == 16


@pytest.mark.parametrize(("name", "module"), _PACKAGE_NAMES)
def test_package_names_are_the_objects_of_their_modules(name: str, module: str) -> None:
    assert getattr(vemra.database, name) is getattr(importlib.import_module(module), name)


@pytest.mark.parametrize(("name", "module"), _SERIALIZATION_NAMES)
def test_serialization_names_are_the_objects_of_their_modules(name: str, module: str) -> None:
    found = getattr(vemra.database.serialization, name)
    assert found is getattr(importlib.import_module(module), name)
    assert found is getattr(vemra.database, name)


@pytest.mark.parametrize(
    "name", ["LoadStats", "MatchInput", "MatchRow", "connect", "TranslationMemory", "schema"]
)
def test_serialization_holds_nothing_else(name: str) -> None:
    assert not hasattr(vemra.database.serialization, name)


@pytest.mark.parametrize(
    "module", [vemra.database, vemra.database.serialization], ids=["package", "serialization"]
)
def test_star_import_binds_exactly_the_listed_names(module: object) -> None:
    namespace: dict[str, object] = {}
    exec(f"from {module.__name__} import *", namespace)  # type: ignore[attr-defined]
    namespace.pop("__builtins__")
    assert sorted(namespace) == sorted(module.__all__)  # type: ignore[attr-defined]


def test_schema_submodule_and_public_name() -> None:
    assert vemra.database.schema is database_schema
    assert vemra.database.DATABASE_SCHEMA_VERSION == 3
    assert vemra.database is sys.modules["vemra.database"]
    assert vemra.database is vemra.__getattr__("database")  # type: ignore[attr-defined]


def _run(code: str) -> list[str]:
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=True
    )
    return result.stdout.split()


def test_package_leaves_serialization_unloaded() -> None:
    assert _run("""
        import sys
        import vemra.database
        print("vemra.database.serialization" in sys.modules)
        print("vemra.database.schema" in sys.modules, hasattr(vemra.database, "schema"))
        import vemra.database.serialization
        print(vemra.database.serialization.deserialize_unit is vemra.database.deserialize_unit)
    """) == ["False", "True", "True", "True"]


@pytest.mark.parametrize("missing", ["psycopg", "psycopg_pool"])
def test_package_needs_psycopg_at_load(missing: str) -> None:
    assert _run(f"""
        import sys
        sys.modules[{missing!r}] = None
        try:
            import vemra.database
        except ImportError as error:
            print(type(error).__name__, {missing!r} in str(error))
        print("vemra.database" in sys.modules)
        del sys.modules[{missing!r}]
        import vemra.database
        print("vemra.database" in sys.modules, len(vemra.database.__all__))
    """) == ["ModuleNotFoundError", "True", "False", "True", "25"]

