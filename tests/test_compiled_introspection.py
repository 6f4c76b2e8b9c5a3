"""What the compiled build tells about itself: the parameters of every coroutine function and
method as they are declared in the sources, type names in argument-check messages, and the
context chain of an exception whose traceback line could not be made."""

from __future__ import annotations

import ast
import importlib
import inspect
import subprocess
import sys
import types

import pytest

from build_support.mypyc_runtime import declared_coroutines, takes_receiver
from tests.conftest import COMPILED, SOURCE_PACKAGE

_KIND = inspect.Parameter


def _declared_parameters(
    node: ast.AsyncFunctionDef, namespace: dict[str, object], receiver: bool = False
) -> list[tuple[str, object, object]]:
    """(name, kind, default) as declared, each default evaluated in the module's `namespace`;
    with `receiver`, the first parameter is positional-only, as the compiled method takes
    it."""
    arguments = node.args
    positional = [*arguments.posonlyargs, *arguments.args]
    first_default = len(positional) - len(arguments.defaults)
    posonly = len(arguments.posonlyargs) or (1 if receiver and positional else 0)
    declared: list[tuple[str, object, object]] = []

    def default_of(expression: ast.expr | None) -> object:
        if expression is None:
            return _KIND.empty
        return eval(ast.unparse(expression), dict(namespace))  # noqa: S307

    for index, argument in enumerate(positional):
        kind = (
            _KIND.POSITIONAL_ONLY
            if index < posonly
            else _KIND.POSITIONAL_OR_KEYWORD
        )
        default = arguments.defaults[index - first_default] if index >= first_default else None
        declared.append((argument.arg, kind, default_of(default)))
    if arguments.vararg is not None:
        declared.append((arguments.vararg.arg, _KIND.VAR_POSITIONAL, _KIND.empty))
    for argument, default in zip(arguments.kwonlyargs, arguments.kw_defaults, strict=True):
        declared.append((argument.arg, _KIND.KEYWORD_ONLY, default_of(default)))
    if arguments.kwarg is not None:
        declared.append((arguments.kwarg.arg, _KIND.VAR_KEYWORD, _KIND.empty))
    return declared


_COROUTINES = list(declared_coroutines(SOURCE_PACKAGE.parent))


def test_the_package_declares_coroutines() -> None:
    names = {(module, name) for module, name, _ in _COROUTINES}
    assert ("vemra.db.connection", "connect") in names
    assert ("vemra.db.operations", "TranslationMemory.match") in names


@pytest.mark.parametrize(
    ("module", "name", "node"),
    _COROUTINES,
    ids=[f"{module}.{name}" for module, name, _ in _COROUTINES],
)
def test_coroutines_report_their_declared_parameters(
    module: str, name: str, node: ast.AsyncFunctionDef
) -> None:
    imported = importlib.import_module(module)
    function: object = imported
    for part in name.split("."):
        function = getattr(function, part)
    assert inspect.iscoroutinefunction(function)
    reported = list(inspect.signature(function).parameters.values())
    # Interpreted, a method is a plain function that takes its receiver by keyword too.
    declared = _declared_parameters(node, vars(imported), COMPILED and takes_receiver(name, node))
    if any(isinstance(d, ast.Name) and d.id == "classmethod" for d in node.decorator_list):
        # Reached through its class, a class method is bound: its first parameter is taken.
        declared = declared[1:]
    assert [p.name for p in reported] == [declared_name for declared_name, _, _ in declared]
    for parameter, (declared_name, kind, default) in zip(reported, declared, strict=True):
        assert parameter.kind == kind, declared_name
        assert parameter.default == default, declared_name
        assert type(parameter.default) is type(default), declared_name


_TWINNED = [
    (module, name)
    for module, name, _ in _COROUTINES
    if module == "vemra.db.operations" and name.startswith("TranslationMemory.")
    and hasattr(importlib.import_module(module).TranslationMemory, name.split(".")[1] + "_sync")
]


def test_the_memory_has_twinned_coroutines() -> None:
    assert len(_TWINNED) == 9


@pytest.mark.compiled
@pytest.mark.parametrize(("module", "name"), _TWINNED, ids=[name for _, name in _TWINNED])
def test_a_coroutine_method_and_its_twin_declare_one_signature(module: str, name: str) -> None:
    from vemra.db.operations import TranslationMemory

    method = name.split(".")[1]
    coroutine = getattr(TranslationMemory, method)
    twin = getattr(TranslationMemory, method + "_sync")
    assert str(inspect.signature(coroutine)) == str(inspect.signature(twin))
    assert list(inspect.signature(coroutine).parameters)[0] == "self"


@pytest.mark.compiled
def test_a_coroutine_method_refuses_its_receiver_by_keyword() -> None:
    from vemra.db.operations import TranslationMemory
    from vemra.logic import Vemra

    assert str(inspect.signature(TranslationMemory.setup)) == "(self, /, partitioned=True)"
    with pytest.raises(TypeError, match="'self' is an invalid keyword argument"):
        TranslationMemory.setup(self=None)  # type: ignore[call-arg]
    # A class method's receiver, seen on the unbound function, is declared the same way.
    unbound = vars(Vemra)["to_json_async"]
    assert str(inspect.signature(unbound)).startswith("(cls, /, filepath, output")
    with pytest.raises(TypeError, match="'cls' is an invalid keyword argument"):
        unbound(cls=Vemra, filepath="a", output="b")


def test_a_bound_coroutine_method_drops_self() -> None:
    from vemra.db.operations import TranslationMemory

    bound = types.MethodType(TranslationMemory.match_batch, object())
    parameters = inspect.signature(bound).parameters
    assert list(parameters)[:2] == ["inputs", "limit"]
    assert parameters["limit"].kind is _KIND.KEYWORD_ONLY
    assert parameters["threshold"].default == 0.5


def test_an_assigned_signature_is_kept() -> None:
    from vemra.io import stream_json

    function = stream_json.write_vemra_json_stream
    before = inspect.signature(function)
    replacement = inspect.Signature([inspect.Parameter("x", _KIND.POSITIONAL_ONLY)])
    function.__signature__ = replacement
    try:
        assert inspect.signature(function) == replacement
    finally:
        function.__signature__ = before
    assert inspect.signature(function) == before


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("value", "named"),
    [((), "tuple[]"), ((1,), "tuple[int]"), (("a", None), "tuple[str, None]")],
)
def test_argument_checks_name_tuples_whole(value: object, named: str) -> None:
    from vemra.data.structure import Data

    with pytest.raises(TypeError) as caught:
        Data(source=value)  # type: ignore[arg-type]
    assert str(caught.value) == f"str object expected; got {named}"


# Every allocation from the first to the 400th after the call starts is made to fail in turn, so
# that somewhere the traceback line of the compiled frame cannot be made; the chain of contexts
# of what comes out must still hold only exceptions (a type object in it crashes the next raise).
_OUT_OF_MEMORY_CHILD = """
import _testcapi
from vemra.export_projection import _unit_item

def chain(exc):
    names = []
    while exc is not None and len(names) < 10:
        if not isinstance(exc, BaseException):
            names.append("not an exception: " + repr(exc))
            break
        names.append(type(exc).__name__)
        exc = exc.__context__
    return names

chains = set()
for start in range(1, 400):
    caught = None
    _testcapi.set_nomemory(start, start + 1)
    try:
        _unit_item(5)
    except BaseException as exc:
        caught = exc
    finally:
        _testcapi.remove_mem_hooks()
    chains.add(" <- ".join(chain(caught)))
print("\\n".join(sorted(chains)))
"""


@pytest.mark.compiled
def test_a_traceback_line_that_cannot_be_made_chains_the_exception() -> None:
    pytest.importorskip("_testcapi")
    result = subprocess.run(
        [sys.executable, "-c", _OUT_OF_MEMORY_CHILD],
        capture_output=True,
        text=True,
        check=False,
    )
    assert result.returncode == 0, result.stderr
    chains = set(result.stdout.splitlines())
    # The plain error, and the memory error of a traceback line chained to it, both seen.
    assert "TypeError" in chains
    assert "MemoryError <- TypeError" in chains
    assert not [line for line in chains if "not an exception" in line]
