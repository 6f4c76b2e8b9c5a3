"""The placeholder API against a stand-in for the native engine.

A module put in place of `vemra._travex` records how each function is called and answers with
the result a test gives it; the engine's own behaviour is tested with the engine.
"""

from __future__ import annotations

import subprocess
import sys
import types
from collections.abc import Callable, Iterator
from typing import Any

import pytest

from vemra import placeholders
from vemra.data.structure import CodePart, Data, TextPart
from vemra.data.tag_types import TieData, TieType
from vemra.placeholders import (
    CanonicalPlaceholderText,
    PlaceholderOccurrence,
    PlaceholderProjection,
    PlaceholderRole,
    PlaceholderSyntax,
    PlaceholderValueType,
    ReformedTarget,
)

NATIVE_NAMES = {
    "detect": "detect_placeholders",
    "project": "project_placeholders",
    "canonicalize": "canonicalize_placeholders",
    "reform": "reform_placeholders",
    "project_data": "project_data_placeholders",
    "resolve_data": "resolve_data_placeholders",
    "literalize_data": "literalize_data_placeholders",
}

# The engine's default limits and selection: what an omitted option hands on.
DEFAULT_TAIL = (None, None, True, None, None, None, None)


class Engine:
    """Records every call of one native function and answers with a fixed result."""

    def __init__(self, result: Any = None, error: BaseException | None = None) -> None:
        self.result = result
        self.error = error
        self.calls: list[tuple[tuple[Any, ...], dict[str, Any]]] = []

    def __call__(self, *args: Any, **kwargs: Any) -> Any:
        self.calls.append((args, kwargs))
        if self.error is not None:
            raise self.error
        return self.result


@pytest.fixture
def native(monkeypatch: pytest.MonkeyPatch) -> Iterator[Callable[..., Engine]]:
    """Installs a stand-in native module for this test only; `native(name, result)` adds a function."""
    module = types.ModuleType("vemra._travex")
    monkeypatch.setitem(sys.modules, "vemra._travex", module)

    def add(name: str, result: Any = None, error: BaseException | None = None) -> Engine:
        engine = Engine(result, error)
        setattr(module, NATIVE_NAMES.get(name, name), engine)
        return engine

    yield add


@pytest.fixture
def no_native(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setitem(sys.modules, "vemra._travex", None)


def unit() -> Data:
    return Data("Hello %s")


ROW = ("c-printf", "value", "string", "@0", 6, 8, None, None, "%s")


# (function, arguments, keywords, native result, the positional arguments the engine gets)
FORWARDED = [
    ("detect", ("a %s",), {}, [], ("a %s", *DEFAULT_TAIL)),
    (
        "detect",
        ("a %s", [PlaceholderSyntax.C_PRINTF, "python-brace"], ["c-format"]),
        {"auto_detect": False, "max_input_bytes": 10, "max_occurrences": 2,
         "max_placeholder_bytes": 3, "max_nesting": 4},
        [],
        ("a %s", ("c-printf", "python-brace"), ["c-format"], False, 10, 2, 3, 4),
    ),
    ("project", ("t",), {"max_nesting": 0}, ("t", {}, [], "VEMRA"),
     ("t", None, None, True, None, None, None, 0)),
    ("canonicalize", ("t", ()), {"max_occurrences": -1}, ("t", "s"),
     ("t", (), None, True, None, -1, None, None)),
    ("canonicalize", ("t",), {}, ("t", "s"), ("t", *DEFAULT_TAIL)),
    ("reform", ("s", "t", "q"), {}, ("t", False, "sig"), ("s", "t", "q", *DEFAULT_TAIL)),
    (
        "reform",
        ("s", "t", "q", {"kde"}, "c-format"),
        {"auto_detect": False},
        ("t", True, "sig"),
        ("s", "t", "q", ("kde",), "c-format", False, None, None, None, None),
    ),
    (
        "project_data",
        (),
        {},
        None,
        ("UNIT", True, True, True, *DEFAULT_TAIL),
    ),
    (
        "project_data",
        (),
        {"runtime_placeholders": False, "inline_placeholders": True, "project_targets": False,
         "syntaxes": (s for s in ["ycp", PlaceholderSyntax.LISP]), "gettext_flags": ["no-c-format"],
         "auto_detect": False, "max_input_bytes": 1, "max_occurrences": 2,
         "max_placeholder_bytes": 3, "max_nesting": 4},
        None,
        ("UNIT", False, True, False, ("ycp", "lisp"), ["no-c-format"], False, 1, 2, 3, 4),
    ),
    ("resolve_data", (), {}, None, ("UNIT",)),
    ("literalize_data", (), {}, None, ("UNIT",)),
]  # fmt: skip


@pytest.mark.parametrize(("function", "args", "kwargs", "result", "expected"), FORWARDED)
def test_every_argument_reaches_the_engine_positionally(
    native: Callable[..., Engine],
    function: str,
    args: tuple[Any, ...],
    kwargs: dict[str, Any],
    result: Any,
    expected: tuple[Any, ...],
) -> None:
    data = unit()
    if function.endswith("_data"):
        args, result = (data, *args), Data("engine's unit")
        expected = tuple(data if value == "UNIT" else value for value in expected)
    engine = native(function, result)
    getattr(placeholders, function)(*args, **kwargs)
    assert len(engine.calls) == 1
    positional, keywords = engine.calls[0]
    assert keywords == {}
    assert positional == expected
    assert [type(v) for v in positional] == [type(v) for v in expected]
    if function.endswith("_data"):
        assert positional[0] is data


def test_the_engine_is_looked_up_at_each_call(native: Callable[..., Engine]) -> None:
    first = native("canonicalize", ("one", "s"))
    assert placeholders.canonicalize("x").text == "one"
    second = native("canonicalize", ("two", "s"))
    assert placeholders.canonicalize("x").text == "two"
    assert len(first.calls) == 1 and len(second.calls) == 1


@pytest.mark.parametrize(
    ("syntaxes", "names"),
    [
        (None, None),
        ([], ()),
        ([PlaceholderSyntax.C_PRINTF, "python-brace"], ("c-printf", "python-brace")),
        ("c-printf", ("c", "-", "p", "r", "i", "n", "t", "f")),
        (iter(["b", "a", "b"]), ("b", "a", "b")),
        ({"x": 1, "y": 2}, ("x", "y")),
        ((PlaceholderSyntax.YCP,), ("ycp",)),
        ([type("Name", (str,), {})("not-checked")], ("not-checked",)),
    ],
)
def test_syntax_selection(
    native: Callable[..., Engine], syntaxes: Any, names: tuple[str, ...] | None
) -> None:
    engine = native("detect", [])
    placeholders.detect("t", syntaxes)
    sent = engine.calls[0][0][1]
    assert sent == names
    assert sent is None or (type(sent) is tuple and all(isinstance(n, str) for n in sent))


def test_syntax_conversion_is_private() -> None:
    assert placeholders._syntax_values([PlaceholderSyntax.KDE, "x"]) == ("kde", "x")
    assert "_syntax_values" not in placeholders.__all__


def test_syntax_sets_reach_the_engine_in_iteration_order(native: Callable[..., Engine]) -> None:
    engine = native("detect", [])
    chosen = {"c-printf", "kde", "lisp", "ycp"}
    placeholders.detect("t", chosen)
    assert engine.calls[0][0][1] == tuple(chosen)


def test_non_iterable_syntaxes(native: Callable[..., Engine]) -> None:
    native("detect", [])
    with pytest.raises(TypeError, match="not iterable"):
        placeholders.detect("t", 5)  # type: ignore[arg-type]


@pytest.mark.compiled
@pytest.mark.parametrize(("item", "got"), [(5, "int"), (None, "None"), (b"c-printf", "bytes")])
def test_syntax_items_must_be_members_or_strings(
    native: Callable[..., Engine], item: Any, got: str
) -> None:
    engine = native("detect", [])
    with pytest.raises(TypeError) as info:
        placeholders.detect("t", ["c-printf", item])
    assert str(info.value) == (
        f"union[vemra.placeholders.PlaceholderSyntax, str] object expected; got {got}"
    )
    assert engine.calls == []


def test_members_of_other_string_enumerations_pass_as_strings(
    native: Callable[..., Engine],
) -> None:
    engine = native("detect", [])
    placeholders.detect("t", [PlaceholderRole.VALUE])
    assert engine.calls[0][0][1] == ("value",)


def test_detect_builds_occurrences(native: Callable[..., Engine]) -> None:
    rows = [ROW, ("python-brace", "selector", "count", "n", 10, 13, 11, 12, "{n}")]
    native("detect", rows)
    found = placeholders.detect("Hello %s, {n}")
    assert type(found) is tuple
    assert found == (
        PlaceholderOccurrence(
            PlaceholderSyntax.C_PRINTF, PlaceholderRole.VALUE, PlaceholderValueType.STRING,
            "@0", 6, 8, None, None, "%s",
        ),
        PlaceholderOccurrence(
            PlaceholderSyntax.PYTHON_BRACE, PlaceholderRole.SELECTOR, PlaceholderValueType.COUNT,
            "n", 10, 13, 11, 12, "{n}",
        ),
    )  # fmt: skip
    assert found[1].syntax is PlaceholderSyntax.PYTHON_BRACE


def test_detect_without_placeholders_gives_an_empty_tuple(native: Callable[..., Engine]) -> None:
    native("detect", [])
    assert placeholders.detect("plain") == ()


def test_record_results(native: Callable[..., Engine]) -> None:
    mapping = {"p0": TieData("p0", TieType.PLACEHOLDER_STANDALONE)}
    parts = [TextPart("Hello "), CodePart("p0")]
    native("project", ("Hello {VEMRA_P0}", mapping, parts, "VEMRA"))
    native("canonicalize", ("hello {0}", "sig"))
    native("reform", ("Hallo %s", True, "sig"))
    projection = placeholders.project("Hello %s")
    assert projection == PlaceholderProjection("Hello {VEMRA_P0}", mapping, parts, "VEMRA")
    assert projection.tag_map is mapping and projection.parts is parts
    assert placeholders.canonicalize("Hello %s") == CanonicalPlaceholderText("hello {0}", "sig")
    reformed = placeholders.reform("Hello %d", "Hallo %d", "Hello %s")
    assert reformed == ReformedTarget("Hallo %s", True, "sig") and reformed.changed is True


@pytest.mark.parametrize("function", ["project_data", "resolve_data", "literalize_data"])
def test_data_results_are_the_engines_unit(native: Callable[..., Engine], function: str) -> None:
    made = Data("projected")
    native(function, made)
    assert getattr(placeholders, function)(unit()) is made


@pytest.mark.parametrize(
    "error",
    [
        ValueError("unknown placeholder syntax -"),
        ValueError("max_nesting must be greater than zero"),
        OverflowError("can't convert negative int to unsigned"),
        TypeError("expected a sequence"),
    ],
)
@pytest.mark.parametrize("function", ["detect", "project", "canonicalize"])
def test_engine_errors_propagate_unchanged(
    native: Callable[..., Engine], function: str, error: BaseException
) -> None:
    native(function, error=error)
    with pytest.raises(type(error)) as info:
        getattr(placeholders, function)("t")
    assert info.value is error


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("function", "result", "message"),
    [
        (
            "detect",
            (ROW,),
            "list object expected; got tuple[tuple[str, str, str, str, int, int, None, None, str]]",
        ),
        ("detect", None, "list object expected; got None"),
        (
            "detect",
            [ROW[:8]],
            "tuple[str, str, str, str, int, int, union[int, None], union[int, None], str] "
            "object expected; got tuple[str, str, str, str, int, int, None, None]",
        ),
        (
            "detect",
            [list(ROW)],
            "tuple[str, str, str, str, int, int, union[int, None], union[int, None], str] "
            "object expected; got list",
        ),
        (
            "detect",
            [(*ROW[:6], "6", None, "%s")],
            "tuple[str, str, str, str, int, int, union[int, None], union[int, None], str] "
            "object expected; got tuple[str, str, str, str, int, int, str, None, str]",
        ),
        (
            "project",
            ("t", {}, {"p"}, "P"),
            "tuple[str, dict, list, str] object expected; got tuple[str, dict, set, str]",
        ),
        ("project", ["t", {}, [], "P"], "tuple[str, dict, list, str] object expected; got list"),
        ("canonicalize", ("t",), "tuple[str, str] object expected; got tuple[str]"),
        ("canonicalize", ("t", None), "tuple[str, str] object expected; got tuple[str, None]"),
        (
            "reform",
            ("t", 1, "s"),
            "tuple[str, bool, str] object expected; got tuple[str, int, str]",
        ),
        ("project_data", {}, "vemra.data.structure.Data object expected; got dict"),
        ("resolve_data", None, "vemra.data.structure.Data object expected; got None"),
        ("literalize_data", "unit", "vemra.data.structure.Data object expected; got str"),
    ],
)
def test_results_of_another_shape(
    native: Callable[..., Engine], function: str, result: Any, message: str
) -> None:
    native(function, result)
    args: tuple[Any, ...] = (unit(),) if function.endswith("_data") else ("t",)
    if function == "reform":
        args = ("s", "t", "q")
    with pytest.raises(TypeError) as info:
        getattr(placeholders, function)(*args)
    assert str(info.value) == message


@pytest.mark.parametrize("position", [0, 1, 2])
def test_names_outside_the_enumerations(native: Callable[..., Engine], position: int) -> None:
    row = list(ROW)
    row[position] = "unheard-of"
    native("detect", [ROW, tuple(row)])
    with pytest.raises(ValueError, match="unheard-of"):
        placeholders.detect("t")


# (call, expected type, given type): checked before the engine is looked up.
ARGUMENT_ERRORS = [
    (lambda p: p.detect(5), "str", "int"),
    (lambda p: p.project(None), "str", "None"),
    (lambda p: p.canonicalize(b"t"), "str", "bytes"),
    (lambda p: p.reform("s", 1, "q"), "str", "int"),
    (lambda p: p.reform("s", "t", None), "str", "None"),
    (lambda p: p.detect("t", auto_detect=1), "bool", "int"),
    (lambda p: p.detect("t", auto_detect=None), "bool", "None"),
    (lambda p: p.detect("t", max_input_bytes="1"), "int or None", "str"),
    (lambda p: p.project("t", max_occurrences=1.0), "int or None", "float"),
    (lambda p: p.canonicalize("t", max_placeholder_bytes=[]), "int or None", "list"),
    (lambda p: p.reform("s", "t", "q", max_nesting="4"), "int or None", "str"),
    (lambda p: p.resolve_data({}), "vemra.data.structure.Data", "dict"),
    (lambda p: p.literalize_data(None), "vemra.data.structure.Data", "None"),
    (lambda p: p.project_data("unit"), "vemra.data.structure.Data", "str"),
    (lambda p: p.project_data(unit(), runtime_placeholders=0), "bool", "int"),
    (lambda p: p.project_data(unit(), inline_placeholders=None), "bool", "None"),
    (lambda p: p.project_data(unit(), project_targets="yes"), "bool", "str"),
    (lambda p: p.project_data(unit(), auto_detect=1), "bool", "int"),
    (lambda p: p.project_data(unit(), max_nesting=b"1"), "int or None", "bytes"),
    # The first wrong argument in parameter order is the one reported.
    (lambda p: p.detect(5, auto_detect=1), "str", "int"),
    (lambda p: p.detect("t", auto_detect=1, max_nesting="x"), "bool", "int"),
]


@pytest.mark.compiled
@pytest.mark.parametrize(("call", "expected", "got"), ARGUMENT_ERRORS)
def test_argument_types_are_checked_first(
    native: Callable[..., Engine], call: Any, expected: str, got: str
) -> None:
    engines = [native(name) for name in NATIVE_NAMES]
    with pytest.raises(TypeError) as info:
        call(placeholders)
    assert str(info.value) == f"{expected} object expected; got {got}"
    assert all(engine.calls == [] for engine in engines)


@pytest.mark.compiled
def test_argument_checks_come_before_the_import(no_native: None) -> None:
    with pytest.raises(TypeError, match="^bool object expected; got int$"):
        placeholders.detect("t", auto_detect=1)  # type: ignore[arg-type]


@pytest.mark.parametrize(
    "call",
    [
        lambda p: p.detect("t", None, None, True),
        lambda p: p.reform("s", "t", "q", None, None, True),
        lambda p: p.project_data(unit(), True),
        lambda p: p.resolve_data(unit(), True),
        lambda p: p.canonicalize(),
        lambda p: p.detect("t", colour="red"),
        lambda p: p.detect("t", text="t"),
    ],
)
def test_signature_errors(native: Callable[..., Engine], call: Any) -> None:
    engines = [native(name, []) for name in NATIVE_NAMES]
    with pytest.raises(TypeError):
        call(placeholders)
    assert all(engine.calls == [] for engine in engines)


def test_every_parameter_can_be_named(native: Callable[..., Engine]) -> None:
    engine = native("reform", ("t", False, "s"))
    placeholders.reform(
        candidate_source="s", candidate_target="t", query_source="q", syntaxes=None,
        gettext_flags=None, auto_detect=True,
    )  # fmt: skip
    native("resolve_data", unit())
    placeholders.resolve_data(data=unit())
    assert engine.calls[0][0][:3] == ("s", "t", "q")


CALLS = [
    lambda p: p.detect("t"),
    lambda p: p.project("t", ["c-printf"]),
    lambda p: p.canonicalize("t"),
    lambda p: p.reform("s", "t", "q"),
    lambda p: p.project_data(unit()),
    lambda p: p.resolve_data(unit()),
    lambda p: p.literalize_data(unit()),
    # The import fails before the syntax names are read.
    lambda p: p.detect("t", [1, 2]),
    lambda p: p.detect("t", 5),
]


@pytest.mark.parametrize("call", CALLS)
def test_without_the_native_module_every_call_fails_to_import(no_native: None, call: Any) -> None:
    with pytest.raises(ImportError):
        call(placeholders)


@pytest.mark.parametrize("call", CALLS[:7])
def test_a_native_module_without_the_function(native: Callable[..., Engine], call: Any) -> None:
    native("unrelated_function")
    with pytest.raises(
        ImportError, match="^cannot import name '[a-z_]+_placeholders' from 'vemra._travex'$"
    ):
        call(placeholders)


def test_importing_the_module_does_not_load_the_engine(tmp_path: Any) -> None:
    script = (
        "import sys\n"
        "sys.modules['vemra._travex'] = None\n"
        "import vemra.placeholders as p\n"
        "assert p.PlaceholderSyntax.YCP == 'ycp'\n"
        "try:\n"
        "    p.canonicalize('t')\n"
        "except ImportError:\n"
        "    print('import error')\n"
    )
    done = subprocess.run(
        [sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True, check=False
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == "import error\n"
    loaded = subprocess.run(
        [
            sys.executable,
            "-c",
            "import sys, vemra.placeholders; print('vemra._travex' in sys.modules)",
        ],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        check=False,
    )
    assert loaded.stdout == "False\n", loaded.stderr
