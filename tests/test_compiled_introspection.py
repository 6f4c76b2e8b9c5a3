"""What the compiled build tells about itself: the signature and docstring of every public
function, method and class and the parameters of every coroutine function and method as they
are declared in the sources, type names in argument-check messages, and the context chain of an
exception whose traceback line could not be made."""

from __future__ import annotations

import ast
import importlib
import inspect
import pydoc
import subprocess
import sys
import types
from pathlib import Path

import pytest

from build_support.mypyc_runtime import declared_coroutines, takes_receiver
from tests.conftest import COMPILED, SOURCE_PACKAGE

_KIND = inspect.Parameter


def _declared_parameters(
    node: ast.FunctionDef | ast.AsyncFunctionDef,
    namespace: dict[str, object],
    receiver: bool = False,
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
        kind = _KIND.POSITIONAL_ONLY if index < posonly else _KIND.POSITIONAL_OR_KEYWORD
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
    if module == "vemra.db.operations"
    and name.startswith("TranslationMemory.")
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
def test_an_assigned_coroutine_docstring_is_kept() -> None:
    from vemra.db.connection import connect

    declared = connect.__doc__
    assert declared is not None and declared.startswith("Open and prove the pools")
    connect.__doc__ = "replaced"
    try:
        assert connect.__doc__ == "replaced"
    finally:
        del connect.__doc__
    assert connect.__doc__ == declared


def test_a_marker_default_reports_the_marker_itself() -> None:
    from vemra.data import structure

    parameters = inspect.signature(structure.Data).parameters
    assert parameters["targets"].default is structure._NEW
    assert parameters["status"].default is structure.TranslationStatus.UNKNOWN
    # The class keeps its signature to itself: an instance is described by its class's call.
    assert getattr(structure.Data("a"), "__signature__", None) is None


def test_a_subclass_is_described_by_the_constructor_it_runs() -> None:
    from vemra.data.structure import Data

    class Kept(Data):
        pass

    class Own(Data):
        def __init__(self, text: str, *, flag: bool = False) -> None:
            super().__init__(text)

    assert inspect.signature(Kept) == inspect.signature(Data)
    assert list(inspect.signature(Own).parameters) == ["text", "flag"]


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


# The public modules a user imports, and the public modules reached through their names.
_PUBLIC_MODULES = (
    "vemra",
    "vemra.parse",
    "vemra.write",
    "vemra.export",
    "vemra.stream",
    "vemra.convert",
    "vemra.database",
    "vemra.placeholders",
    "vemra.types",
    "vemra.async_",
)


def _module_name(value: object) -> str:
    module = getattr(value, "__module__", None)
    code = getattr(value, "__code__", None)
    if module is None and code is not None:
        # A compiled coroutine function reports no module: its code names the source file.
        parts = Path(code.co_filename).with_suffix("").parts
        parts = parts[parts.index("src") + 1 :]
        return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)
    return str(module)


def _public_objects() -> dict[str, object]:
    """Dotted public name -> object, for every function and class the public modules name
    (each object once, under the first name that reaches it)."""
    found: dict[str, object] = {}
    seen: set[int] = set()
    pending = list(_PUBLIC_MODULES)
    visited: set[str] = set()
    while pending:
        module_name = pending.pop(0)
        if module_name in visited:
            continue
        visited.add(module_name)
        module = importlib.import_module(module_name)
        for name in sorted(getattr(module, "__all__", None) or dir(module)):
            if name.startswith("_"):
                continue
            value = getattr(module, name)
            if isinstance(value, types.ModuleType):
                if value.__name__.startswith("vemra."):
                    pending.append(value.__name__)
                continue
            if not (inspect.isclass(value) or callable(value)) or id(value) in seen:
                continue
            if not _module_name(value).startswith("vemra"):
                continue
            seen.add(id(value))
            found[f"{module_name}.{name}"] = value
    # The writer proxies are no module's names: a document hands them out.
    from vemra.data.structure import BaseStructure

    document = BaseStructure(source_locale="en", target_locale=None, data={})
    for attribute in ("export", "regen"):
        found[f"vemra.types.BaseStructure.{attribute}"] = type(getattr(document, attribute))
    return found


def _definition(
    module_name: str, name: str
) -> ast.FunctionDef | ast.AsyncFunctionDef | ast.ClassDef:
    """The last top-level definition of `name` in the source of `module_name`."""
    relative = module_name.split(".")[1:]
    path = SOURCE_PACKAGE.joinpath(*relative)
    source = path / "__init__.py" if path.is_dir() else path.with_suffix(".py")
    definitions = [
        node
        for node in ast.parse(source.read_text(encoding="utf-8")).body
        if isinstance(node, ast.FunctionDef | ast.AsyncFunctionDef | ast.ClassDef)
        and node.name == name
    ]
    assert definitions, f"{name} is not defined in {source}"
    return definitions[-1]


def _is_extension_class(cls: type) -> bool:
    # Enumerations, typed dictionaries and named tuples are made by their metaclass at run
    # time; a compiled class's own constructor is what mypyc builds.
    return type(cls) is type and not issubclass(cls, tuple | dict)


def _check_reported(
    obj: object,
    node: ast.FunctionDef | ast.AsyncFunctionDef,
    namespace: dict[str, object],
    *,
    drop_first: bool = False,
    first_positional_only: bool = False,
) -> inspect.Signature:
    signature = inspect.signature(obj)  # type: ignore[arg-type]
    declared = _declared_parameters(node, namespace)
    if drop_first:
        declared = declared[1:]
    elif first_positional_only and declared:
        # A built-in method takes its instance (or class) by position only.
        name, _, default = declared[0]
        declared[0] = (name, _KIND.POSITIONAL_ONLY, default)
    reported = list(signature.parameters.values())
    assert [p.name for p in reported] == [name for name, _, _ in declared]
    for parameter, (name, kind, default) in zip(reported, declared, strict=True):
        assert parameter.kind == kind, name
        assert parameter.default == default, name
        assert type(parameter.default) is type(default), name
    return signature


def _check_help(obj: object, doc: str | None, signature: inspect.Signature | None) -> None:
    shown = pydoc.render_doc(obj, renderer=pydoc.plaintext)
    # Its own docstring (getdoc would fall back to a base's); a compiled class without one
    # reports an empty one.
    own = getattr(obj, "__doc__", None)
    assert own and own.strip(), "no docstring"
    assert (inspect.cleandoc(own) if own else None) == doc
    for line in (doc or "").splitlines():
        assert line.strip() in shown
    if signature is not None:
        for parameter in signature.parameters:
            assert parameter in shown


_PUBLIC = _public_objects()


def test_the_public_modules_name_the_data_model_and_the_readers() -> None:
    names = {f"{_module_name(o)}.{getattr(o, '__name__', '')}" for o in _PUBLIC.values()}
    for expected in (
        "vemra.logic.Vemra",
        "vemra.data.structure.Data",
        "vemra.data.structure.BaseStructure",
        "vemra.data.structure.TargetData",
        "vemra.parse.po",
        "vemra.db.connection.connect",
    ):
        assert expected in names


@pytest.mark.compiled
@pytest.mark.parametrize("name", sorted(_PUBLIC))
def test_public_names_show_their_signature_and_docstring(name: str) -> None:
    obj = _PUBLIC[name]
    # A function whose reported kinds are mended at run time is held by its mender.
    defined = getattr(obj, "_function", obj)
    module_name = _module_name(defined)
    namespace = vars(importlib.import_module(module_name))
    node = _definition(module_name, defined.__name__)
    doc = ast.get_docstring(node)
    if not isinstance(node, ast.ClassDef):
        assert not isinstance(obj, type)
        _check_help(obj, doc, _check_reported(obj, node, namespace))
        return
    assert isinstance(obj, type)
    if not _is_extension_class(obj):
        # Its call is its metaclass's; what it shows is its docstring.
        _check_help(obj, doc, None)
        return
    constructor = [n for n in node.body if isinstance(n, ast.FunctionDef) and n.name == "__init__"]
    if constructor:
        signature = _check_reported(obj, constructor[-1], namespace, drop_first=True)
    else:
        # A data class's made constructor, or one inherited.
        signature = inspect.signature(obj)
    _check_help(obj, doc, signature)
    for item in node.body:
        if isinstance(item, ast.FunctionDef | ast.AsyncFunctionDef) and not item.name.startswith(
            "_"
        ):
            _check_method(obj, item, namespace)


def _check_method(
    cls: type, node: ast.FunctionDef | ast.AsyncFunctionDef, namespace: dict[str, object]
) -> None:
    raw = cls.__dict__.get(node.name)
    method = getattr(cls, node.name)
    if isinstance(raw, types.MethodDescriptorType):
        reported = _check_reported(method, node, namespace, first_positional_only=True)
    elif isinstance(raw, types.ClassMethodDescriptorType):
        reported = _check_reported(method, node, namespace, drop_first=True)
    elif isinstance(raw, staticmethod):
        reported = _check_reported(method, node, namespace)
    elif inspect.iscoroutinefunction(raw):
        # Their parameters are checked one by one above; here what help() shows.
        reported = inspect.signature(method)
    else:
        # A property: its getter is no method of the class.
        return
    assert (method.__doc__ or "").strip(), f"{node.name} has no docstring"
    assert inspect.getdoc(method) == ast.get_docstring(node), node.name
    shown = pydoc.render_doc(method, renderer=pydoc.plaintext)
    for parameter in reported.parameters:
        assert parameter in shown, node.name
