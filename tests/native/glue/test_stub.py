"""The typed stub of `vemra._travex` against the module itself: the same names in registration
order, the same parameters, the same methods and attributes. A failure says what to write."""

from __future__ import annotations

import ast
import inspect
from pathlib import Path
from typing import Any

import pytest

import vemra
from vemra import _travex

PACKAGE = Path(vemra.__file__).resolve().parent
STUB = PACKAGE / "_travex.pyi"


def stub_tree() -> ast.Module:
    assert STUB.is_file(), f"{STUB} is missing: the stub must ship with the package"
    return ast.parse(STUB.read_text())


def stub_definitions() -> dict[str, ast.FunctionDef | ast.ClassDef]:
    return {
        node.name: node
        for node in stub_tree().body
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and not node.name.startswith("_")
    }


def stub_all() -> list[str]:
    for node in stub_tree().body:
        if isinstance(node, ast.Assign) and any(
            isinstance(t, ast.Name) and t.id == "__all__" for t in node.targets
        ):
            return list(ast.literal_eval(node.value))
    raise AssertionError("_travex.pyi has no __all__")


def stub_parameters(function: ast.FunctionDef) -> list[tuple[str, bool]]:
    """(name, has a default) for each parameter after self."""
    arguments = function.args
    names = [a.arg for a in arguments.args]
    defaults = [False] * (len(names) - len(arguments.defaults)) + [True] * len(arguments.defaults)
    pairs = list(zip(names, defaults, strict=True))
    return pairs[1:] if pairs and pairs[0][0] in {"self", "cls"} else pairs


def runtime_parameters(obj: Any) -> list[tuple[str, bool]]:
    signature = inspect.signature(obj)
    return [
        (p.name, p.default is not inspect.Parameter.empty)
        for p in signature.parameters.values()
        if p.name not in {"self", "$self"}
    ]


def stub_form(name: str, parameters: list[tuple[str, bool]]) -> str:
    shown = ", ".join(
        n if n == "self" else f"{n}: ... = ..." if default else f"{n}: ..."
        for n, default in parameters
    )
    return f"def {name}({shown}) -> ...: ..."


def members(cls: type) -> dict[str, str]:
    """Public member name -> "method" or "property", in definition order."""
    found: dict[str, str] = {}
    for key, value in vars(cls).items():
        if key.startswith("_"):
            continue
        found[key] = "property" if inspect.isdatadescriptor(value) else "method"
    return found


def stub_members(node: ast.ClassDef) -> dict[str, str]:
    found: dict[str, str] = {}
    for item in node.body:
        if isinstance(item, ast.FunctionDef) and not item.name.startswith("_"):
            is_property = any(
                isinstance(d, ast.Name) and d.id == "property" for d in item.decorator_list
            )
            found[item.name] = "property" if is_property else "method"
    return found


def test_names_follow_the_registration_order() -> None:
    registered = list(_travex.__all__)
    defined = list(stub_definitions())
    for position, name in enumerate(registered):
        after = f"after {registered[position - 1]!r}" if position else "first"
        assert name in defined, (
            f"vemra._travex registers {name!r} (position {position}) and _travex.pyi has no stub "
            f"for it: add `def {name}(...)` or `class {name}:` {after}, and put it in __all__"
        )
    assert defined == registered, (
        f"_travex.pyi defines {defined}; the module registers {registered}"
    )
    assert stub_all() == registered, f"__all__ in _travex.pyi must read {registered}"


@pytest.mark.parametrize("name", list(_travex.__all__))
def test_signatures_match(name: str) -> None:
    obj = getattr(_travex, name)
    node = stub_definitions().get(name)
    if node is None:
        pytest.fail(f"_travex.pyi has no stub for {name!r}")
    if isinstance(obj, type):
        assert isinstance(node, ast.ClassDef), f"{name} is a class: write `class {name}:`"
        init = next(
            (i for i in node.body if isinstance(i, ast.FunctionDef) and i.name == "__init__"), None
        )
        expected = runtime_parameters(obj)
        assert init is not None, f"class {name} needs {stub_form('__init__', expected)}"
        assert stub_parameters(init) == expected, (
            f"{name}.__init__ must be {stub_form('__init__', [('self', False), *expected])}"
        )
        runtime, stubbed = members(obj), stub_members(node)
        for member, kind in runtime.items():
            if kind == "property":
                hint = f"@property\n    def {member}(self) -> ...: ..."
            else:
                method = getattr(obj, member)
                hint = stub_form(member, [("self", False), *runtime_parameters(method)])
            assert stubbed.get(member) == kind, f"class {name} in _travex.pyi needs:\n    {hint}"
        assert list(stubbed) == list(runtime), f"{name} members must be, in order: {list(runtime)}"
        for member, kind in runtime.items():
            if kind != "method":
                continue
            method_node = next(
                i for i in node.body if isinstance(i, ast.FunctionDef) and i.name == member
            )
            expected = runtime_parameters(getattr(obj, member))
            assert stub_parameters(method_node) == expected, (
                f"{name}.{member} must be {stub_form(member, [('self', False), *expected])}"
            )
    else:
        assert isinstance(node, ast.FunctionDef), f"{name} is a function: write `def {name}(...)`"
        expected = runtime_parameters(obj)
        assert stub_parameters(node) == expected, f"write {stub_form(name, expected)}"


def test_the_package_ships_its_typing_marker() -> None:
    assert (PACKAGE / "py.typed").is_file()
