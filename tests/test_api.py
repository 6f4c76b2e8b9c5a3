from __future__ import annotations

import importlib
import sys
import types
from typing import Any

import pytest

import vemra
import vemra._api as api
from vemra.data import structure, tag_types

PUBLIC = [
    "Vemra",
    "async_",
    "convert",
    "database",
    "export",
    "parse",
    "placeholders",
    "stream",
    "types",
    "write",
]


def test_tables() -> None:
    assert api.PUBLIC_NAMES == PUBLIC
    assert api._PUBLIC_MODULES == frozenset(PUBLIC[1:])
    assert api._LEGACY_MODULES == frozenset(
        {"db", "exporters", "io", "office", "parsers", "quick_parse"}
    )
    assert len(api._LEGACY_TYPES) == 20
    assert list(api._LEGACY_TYPES)[:3] == ["AdjacentContext", "BaseStructure", "CodePart"]
    assert list(api._LEGACY_TYPES)[-1] == "TranslationStatus"
    assert all(attr == name for name, (_, attr) in api._LEGACY_TYPES.items())


@pytest.mark.parametrize("name", [n for n in api._LEGACY_TYPES if n != "MatchResult"])
def test_legacy_types_resolve(name: str) -> None:
    module = tag_types if name in ("TieData", "TieType") else structure
    assert api.get_attribute(name) is getattr(module, name)
    assert getattr(vemra, name) is getattr(module, name)


@pytest.mark.parametrize("name", ["logic", "compat", "vemra", "data_", ""])
def test_unknown_names(name: str) -> None:
    with pytest.raises(AttributeError) as info:
        api.get_attribute(name)
    assert str(info.value) == name and info.value.args == (name,)
    if name not in ("compat", "logic"):  # an imported submodule is an attribute of its package
        with pytest.raises(AttributeError):
            getattr(vemra, name)


@pytest.fixture
def fake_module(monkeypatch: pytest.MonkeyPatch) -> Any:
    def install(name: str, **attrs: Any) -> types.ModuleType:
        module = types.ModuleType(name)
        for key, value in attrs.items():
            setattr(module, key, value)
        monkeypatch.setitem(sys.modules, name, module)
        return module

    return install


def test_vemra_and_modules_resolve_through_the_import_system(fake_module: Any) -> None:
    facade = object()
    fake_module("vemra.logic", Vemra=facade, MatchResult=int)
    types_module = fake_module("vemra.types")
    db = fake_module("vemra.db")
    assert api.get_attribute("Vemra") is facade
    assert api.get_attribute(name="types") is types_module
    assert api.get_attribute("db") is db
    assert api.get_attribute("MatchResult") is int


def test_nothing_is_cached(fake_module: Any) -> None:
    fake_module("vemra.logic", Vemra=1)
    assert api.get_attribute("Vemra") == 1
    fake_module("vemra.logic", Vemra=2)
    assert api.get_attribute("Vemra") == 2


def test_import_failures_propagate() -> None:
    if importlib.util.find_spec("vemra.logic") is not None:
        pytest.skip("the facade exists")
    with pytest.raises(ModuleNotFoundError):
        api.get_attribute("Vemra")


def test_public_dir() -> None:
    first, second = api.public_dir(), api.public_dir()
    assert first == PUBLIC and first == second and first is not second
    first.append("x")
    assert api.PUBLIC_NAMES == PUBLIC
    assert dir(vemra) == PUBLIC


def test_rebound_tables_change_lookups(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(api, "_LEGACY_TYPES", {"Alias": ("vemra.data.structure", "Data")})
    assert api.get_attribute("Alias") is structure.Data
    with pytest.raises(AttributeError):
        api.get_attribute("Meta")


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("table", "value", "message", "call"),
    [
        ("_PUBLIC_MODULES", {"types"}, "frozenset object expected; got set", "get"),
        ("_LEGACY_MODULES", ["db"], "frozenset object expected; got list", "get"),
        ("_LEGACY_TYPES", [], "dict object expected; got list", "get"),
        (
            "_LEGACY_TYPES",
            {"Data": ["vemra.data.structure", "Data"]},
            "tuple[str, str] object expected; got list",
            "get",
        ),
        ("PUBLIC_NAMES", frozenset({"Vemra"}), "list object expected; got frozenset", "dir"),
    ],
)
def test_rebound_tables_of_the_wrong_kind(
    monkeypatch: pytest.MonkeyPatch, table: str, value: Any, message: str, call: str
) -> None:
    monkeypatch.setattr(api, table, value)
    with pytest.raises(TypeError) as info:
        api.get_attribute("Data") if call == "get" else api.public_dir()
    assert str(info.value) == message


@pytest.mark.compiled
def test_name_must_be_text() -> None:
    with pytest.raises(TypeError, match="^str object expected; got int$"):
        api.get_attribute(5)  # type: ignore[arg-type]


@pytest.mark.parametrize("name", ["vemra.core", "vemra.data", "vemra._data"])
def test_empty_packages(name: str) -> None:
    module = importlib.import_module(name)
    assert module.__path__
    assert [n for n in vars(module) if not n.startswith("__")] == [
        n
        for n in vars(module)
        if not n.startswith("__") and isinstance(getattr(module, n), types.ModuleType)
    ]


def test_native_attributes_are_looked_up_at_every_call(fake_module: Any) -> None:
    from vemra import _travex

    assert api.native_attribute("backend_version") is _travex.backend_version
    # A stand-in in sys.modules is what the next call finds.
    stand_in = fake_module("vemra._travex", backend_version=len)
    assert api.native_attribute("backend_version") is len
    stand_in.backend_version = None
    with pytest.raises(ImportError) as info:
        api.native_attribute("backend_version")
    assert str(info.value) == "cannot import name 'backend_version' from 'vemra._travex'"
    assert info.value.name == "vemra._travex"


@pytest.mark.parametrize("name", ["no_such_native_function", "__no_such__", ""])
def test_a_missing_native_name_is_an_import_error(name: str) -> None:
    with pytest.raises(ImportError) as info:
        api.native_attribute(name)
    assert str(info.value) == f"cannot import name {name!r} from 'vemra._travex'"
    assert info.value.name == "vemra._travex"


def test_a_blocked_native_module_is_an_import_error(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "vemra._travex", None)
    with pytest.raises(ImportError, match="vemra._travex"):
        api.native_attribute("backend_version")
