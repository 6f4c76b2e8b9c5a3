"""Imports inside the package run one way: no module imports, at any depth and from any
function, a module that imports it back; imports run down the layers, but for the exceptions
named here; and every module loaded by name (`importlib.import_module`) is named in its
module's table of constants and listed here as an allowed up-call."""

from __future__ import annotations

import ast
from pathlib import Path

import pytest

SOURCES = Path(__file__).resolve().parents[1] / "src"


def module_name(sources: Path, path: Path) -> str:
    parts = list(path.relative_to(sources).with_suffix("").parts)
    if parts[-1] == "__init__":
        parts.pop()
    return ".".join(parts)


def imported_names(sources: Path, path: Path) -> set[str]:
    """Every module name an import statement of `path` may load, wherever the statement is."""
    package = module_name(sources, path).split(".")
    if path.name != "__init__.py":
        package.pop()
    found: set[str] = set()
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if isinstance(node, ast.Import):
            found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            base = package[: len(package) - node.level + 1] if node.level else []
            module = ".".join([*base, *([node.module] if node.module else [])])
            found.add(module)
            found.update(f"{module}.{alias.name}" for alias in node.names)
    return found


def import_graph(sources: Path, package: str) -> dict[str, set[str]]:
    """Module -> the modules of the same package it imports."""
    paths = sorted((sources / package).rglob("*.py"))
    modules = {module_name(sources, path): path for path in paths}
    return {
        name: {other for other in imported_names(sources, path) if other in modules} - {name}
        for name, path in modules.items()
    }


def find_cycle(graph: dict[str, set[str]]) -> list[str] | None:
    """One import circle of `graph` as the path that closes it, or None."""
    done: set[str] = set()
    for start in sorted(graph):
        path = [start]
        stack = [iter(sorted(graph[start]))]
        while stack:
            step = next(stack[-1], None)
            if step is None:
                stack.pop()
                done.add(path.pop())
            elif step in path:
                return [*path[path.index(step) :], step]
            elif step not in done:
                stack.append(iter(sorted(graph[step])))
                path.append(step)
    return None


@pytest.mark.parametrize(
    ("graph", "cycle"),
    [
        ({"a": {"b"}, "b": {"c"}, "c": set()}, None),
        ({"a": {"b", "c"}, "b": {"c"}, "c": set()}, None),
        ({"a": {"b"}, "b": {"a"}}, ["a", "b", "a"]),
        ({"a": {"b"}, "b": {"c"}, "c": {"b"}}, ["b", "c", "b"]),
        ({"a": set(), "b": {"c"}, "c": {"d"}, "d": {"b"}}, ["b", "c", "d", "b"]),
    ],
)
def test_find_cycle(graph: dict[str, set[str]], cycle: list[str] | None) -> None:
    assert find_cycle(graph) == cycle


def test_relative_and_function_level_imports_count(tmp_path: Path) -> None:
    package = tmp_path / "pkg"
    package.mkdir()
    (package / "__init__.py").write_text("from . import a\n")
    (package / "a.py").write_text("def f():\n    from .b import g\n    return g\n")
    (package / "b.py").write_text("import os\nimport pkg.a\n")
    graph = import_graph(tmp_path, "pkg")
    assert graph == {"pkg": {"pkg.a"}, "pkg.a": {"pkg.b"}, "pkg.b": {"pkg.a"}}
    assert find_cycle(graph) == ["pkg.a", "pkg.b", "pkg.a"]


def test_the_package_has_no_import_circle() -> None:
    graph = import_graph(SOURCES, "vemra")
    # The streaming JSON reader builds on the whole-document reader, not the other way round.
    assert "vemra.io.json" in graph["vemra.io.legacy_json_stream"]
    assert "vemra.io.legacy_json_stream" not in graph["vemra.io.json"]
    assert find_cycle(graph) is None


# --- Look-ups by name ---------------------------------------------------------------------------

# The lazy resolution of the package's public names and of the native module: its names come
# from the caller, so it has no table of its own.
NAME_RESOLVER = "vemra._api"

# Every module a module of the package loads by name, when first used, rather than by an import
# statement: the up-calls the layers allow, each for its reason.
ALLOWED_LOOKUPS: dict[tuple[str, str], str] = {
    # The documents' export and regeneration methods reach the writers and the projections,
    # which import the data model themselves.
    ("vemra.data.structure", "vemra.parse.write"): "document export methods",
    ("vemra.data.structure", "vemra.parse.write.regen"): "document regeneration methods",
    ("vemra.data.structure", "vemra.parsers.interchange"): "native export of a streamed document",
    ("vemra.data.structure", "vemra.data.dict_projection"): "document dictionary rows",
    ("vemra.data.structure", "vemra.data.targets"): "document target splits",
    # Dictionary rows of a file open it through the import pipeline.
    ("vemra.data.dict_projection", "vemra.format_detection"): "file dictionary rows",
    ("vemra.data.dict_projection", "vemra.importers"): "file dictionary rows",
    # The JSONL unit stream of a file reads it through the import pipeline.
    ("vemra.io.stream_json", "vemra.format_detection"): "unit stream of a file",
    ("vemra.io.stream_json", "vemra.parsers.tmx.models"): "unit stream of a TMX file",
    ("vemra.io.stream_json", "vemra.parsers.tmx.extraction"): "unit stream of a TMX file",
    ("vemra.io.stream_json", "vemra.importers"): "unit stream of a file",
    ("vemra.io.stream_json", "vemra.export_projection"): "records with placeholders resolved",
    # The Office API is reached when a DOCX or PPTX entry point is called.
    ("vemra.importers", "vemra.office"): "DOCX and PPTX entry points",
    # The importers bind the CSV writer when they load; the writer's read-ahead stream is
    # theirs.
    ("vemra.exporters.csv", "vemra.importers"): "the unit a table export reads ahead",
    # The facade binds the public entry modules when it first parses or writes.
    ("vemra.logic", "vemra.parse"): "the facade's parsing",
    ("vemra.logic", "vemra.parse.write"): "the facade's output by suffix",
    # Each streaming twin reaches the other: the asynchronous rows run the blocking ones, whose
    # package binds the asynchronous module; the parse facade's rows come from that module,
    # which takes its Office options check from the parse facade.
    ("vemra.parse.async_", "vemra.stream.async_"): "dictionary rows of a file",
    ("vemra.stream.async_", "vemra.stream"): "dictionary rows behind the bridge",
}


def _calls_import_module(node: ast.AST) -> bool:
    return (
        isinstance(node, ast.Call)
        and isinstance(node.func, ast.Attribute)
        and node.func.attr == "import_module"
        and isinstance(node.func.value, ast.Name)
        and node.func.value.id == "importlib"
    )


def _callee(call: ast.Call) -> tuple[str | None, list[ast.expr]]:
    """The local function a call reaches and the arguments it passes that function, also
    through `functools.partial(function, ...)`."""
    func = call.func
    arguments = list(call.args)
    if isinstance(func, ast.Attribute) and func.attr == "partial" and arguments:
        target = arguments[0]
        return (target.id if isinstance(target, ast.Name) else None), arguments[1:]
    return (func.id if isinstance(func, ast.Name) else None), arguments


def name_lookups(path: Path) -> list[tuple[str, ast.expr]]:
    """Where `path` names a module that is loaded by name: the module-level constants holding
    such names (`_..._MODULE`) and every expression that reaches `importlib.import_module`,
    directly or through a local helper that passes its parameter on."""
    tree = ast.parse(path.read_text(encoding="utf-8"))
    functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    # Local helper -> the position of its parameter that becomes the module name.
    helpers: dict[str, int] = {}
    changed = True
    while changed:
        changed = False
        for name, function in functions.items():
            if name in helpers:
                continue
            parameters = [argument.arg for argument in function.args.args]
            for node in ast.walk(function):
                if not isinstance(node, ast.Call):
                    continue
                if _calls_import_module(node):
                    passed = node.args[0] if node.args else None
                else:
                    callee, arguments = _callee(node)
                    position = helpers.get(callee) if callee else None
                    passed = (
                        arguments[position]
                        if position is not None and position < len(arguments)
                        else None
                    )
                if isinstance(passed, ast.Name) and passed.id in parameters:
                    helpers[name] = parameters.index(passed.id)
                    changed = True
                    break
    found: list[tuple[str, ast.expr]] = []

    def visit(node: ast.AST, parameters: set[str]) -> None:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            parameters = {argument.arg for argument in node.args.args + node.args.kwonlyargs}
        if isinstance(node, ast.Call):
            if _calls_import_module(node):
                site: tuple[str, ast.expr] | None = (
                    ("import_module", node.args[0]) if node.args else None
                )
            else:
                callee, arguments = _callee(node)
                position = helpers.get(callee) if callee else None
                site = (
                    (callee or "", arguments[position])
                    if position is not None and position < len(arguments)
                    else None
                )
            # A helper's own parameter is the name its callers pass: those calls are counted.
            if site is not None and not (
                isinstance(site[1], ast.Name) and site[1].id in parameters
            ):
                found.append(site)
        for child in ast.iter_child_nodes(node):
            visit(child, parameters)

    visit(tree, set())
    return found


def module_constants(path: Path) -> dict[str, str]:
    """The module-level string constants of `path`, by name."""
    constants: dict[str, str] = {}
    for node in ast.parse(path.read_text(encoding="utf-8")).body:
        target = node.target if isinstance(node, ast.AnnAssign) else None
        if isinstance(node, ast.Assign) and len(node.targets) == 1:
            target = node.targets[0]
        value = getattr(node, "value", None)
        if (
            isinstance(target, ast.Name)
            and isinstance(value, ast.Constant)
            and isinstance(value.value, str)
        ):
            constants[target.id] = value.value
    return constants


def lookup_graph(sources: Path, package: str) -> dict[tuple[str, str], list[str]]:
    """(module, module it loads by name) -> the constants it is named by; a name that is not
    such a constant is reported as a problem."""
    edges: dict[tuple[str, str], list[str]] = {}
    for path in sorted((sources / package).rglob("*.py")):
        module = module_name(sources, path)
        if module == NAME_RESOLVER:
            continue
        constants = module_constants(path)
        for helper, expression in name_lookups(path):
            if (
                isinstance(expression, ast.Name)
                and expression.id.endswith("_MODULE")
                and expression.id in constants
            ):
                value = constants[expression.id]
                if value.startswith(package + "."):
                    edges.setdefault((module, value), []).append(expression.id)
                continue
            if (
                isinstance(expression, ast.Constant)
                and isinstance(expression.value, str)
                and not expression.value.startswith(package + ".")
            ):
                continue  # a third-party module, looked up where it is optional
            raise AssertionError(
                f"{module}: {helper}({ast.unparse(expression)}): module names go in the table of _..._MODULE constants"
            )
    return edges


def test_lookup_helpers_are_followed(tmp_path: Path) -> None:
    package = tmp_path / "pkg"
    package.mkdir()
    (package / "__init__.py").write_text("")
    (package / "a.py").write_text(
        "import functools\nimport importlib\n"
        '_B_MODULE = "pkg.b"\n_C_MODULE: str = "pkg.c"\n'
        "def _get(module, name):\n    return getattr(importlib.import_module(module), name)\n"
        "def _later(name, module):\n    return functools.partial(_get, module, name)\n"
        'def f():\n    return _get(_B_MODULE, "x"), _later("y", _C_MODULE)\n'
        'def g():\n    return importlib.import_module("numba")\n'
    )
    assert lookup_graph(tmp_path, "pkg") == {
        ("pkg.a", "pkg.b"): ["_B_MODULE"],
        ("pkg.a", "pkg.c"): ["_C_MODULE"],
    }
    (package / "d.py").write_text(
        'import importlib\ndef f():\n    return importlib.import_module("pkg.a")\n'
    )
    with pytest.raises(
        AssertionError, match="pkg.d: import_module\\('pkg.a'\\): module names go in the table"
    ):
        lookup_graph(tmp_path, "pkg")


def test_every_lookup_by_name_is_an_allowed_up_call() -> None:
    edges = lookup_graph(SOURCES, "vemra")
    assert set(edges) == set(ALLOWED_LOOKUPS)
    # Each module names each module it looks up once, in its table.
    for (module, target), constants in edges.items():
        assert len(set(constants)) == 1, (module, target, constants)


# --- Layers -------------------------------------------------------------------------------------

# Lower layers never import higher ones; within a layer imports are free. The longest prefix of
# a module's name gives its layer.
LAYERS: dict[str, int] = {
    # What everything may use: the lazy name resolution, compatibility shims, the logger, data.
    "vemra._api": 0,
    "vemra._accelerators": 0,
    "vemra._compiled_manifest": 0,
    "vemra._data": 0,
    "vemra.compat": 0,
    "vemra.core": 0,
    "vemra.types.content": 1,
    "vemra.types.match": 1,
    "vemra.data": 2,
    "vemra.io": 3,
    "vemra.messages": 4,
    "vemra.placeholders": 4,
    "vemra.tabular": 4,
    "vemra.parsers": 5,
    "vemra.format_detection": 5,
    "vemra.export_projection": 5,
    "vemra.db": 6,
    "vemra.database": 6,
    "vemra.office": 6,
    "vemra.importers": 7,
    "vemra.exporters": 7,
    # The document facade, then the front ends and the short names that gather public types
    # and writers.
    "vemra.logic": 8,
    "vemra.parse": 9,
    "vemra.stream": 9,
    "vemra.quick_parse": 9,
    "vemra.convert": 9,
    "vemra.export": 9,
    "vemra.write": 9,
    "vemra.async_": 9,
    "vemra.types": 9,
    # The interpreted package root, which resolves everything lazily.
    "vemra": 10,
}

# The imports that run upwards, each for its reason.
LAYER_EXCEPTIONS: dict[tuple[str, str], str] = {
    # Inline content is built from the data model's own parts and codes.
    ("vemra.types.content", "vemra.data.structure"): "segments of the data model's parts",
    ("vemra.types.content", "vemra.data.tag_types"): "inline codes of the data model",
    # Target splits poll cancellation, close the documents' item iterators, and read and write
    # their spool in the package's own line format.
    ("vemra.data.targets", "vemra.io.atomic"): "cancellation of a split",
    ("vemra.data.targets", "vemra.export_projection"): "closing a document's items",
    ("vemra.data.targets", "vemra.parsers.vemra.extraction"): "reading a split's spool",
    ("vemra.data.targets", "vemra.exporters.vemra"): "writing a split's spool",
    ("vemra.data.dict_projection", "vemra.export_projection"): "closing a document's items",
}


def layer_of(module: str) -> int:
    parts = module.split(".")
    for end in range(len(parts), 0, -1):
        prefix = ".".join(parts[:end])
        if prefix in LAYERS:
            return LAYERS[prefix]
    raise AssertionError(module + " has no layer: add it to LAYERS")


def upward_imports(graph: dict[str, set[str]]) -> set[tuple[str, str]]:
    return {
        (module, imported)
        for module, imports in graph.items()
        for imported in imports
        if layer_of(imported) > layer_of(module)
    }


def test_upward_imports_are_found() -> None:
    graph = {
        "vemra.types.content.x": {"vemra.data.y", "vemra.compat"},
        "vemra.importers": {"vemra.io.z"},
    }
    assert upward_imports(graph) == {("vemra.types.content.x", "vemra.data.y")}


def test_imports_run_down_the_layers() -> None:
    assert upward_imports(import_graph(SOURCES, "vemra")) == set(LAYER_EXCEPTIONS)
