"""The seven placeholder functions as Python sees them: signatures, binding, the conversion of
every parameter with the note that names it, option errors, canonical texts and reform."""

from __future__ import annotations

import inspect
import threading
import types
from typing import Any

import pytest

from vemra import _travex
from vemra.data.structure import Data

TAIL = (
    "syntaxes=None, gettext_flags=None, auto_detect=True, max_input_bytes=None, max_occurrences=None, "
    "max_placeholder_bytes=None, max_nesting=None"
)
SIGNATURES = {
    "detect_placeholders": f"(text, {TAIL})",
    "project_placeholders": f"(text, {TAIL})",
    "canonicalize_placeholders": f"(text, {TAIL})",
    "reform_placeholders": f"(candidate_source, candidate_target, query_source, {TAIL})",
    "project_data_placeholders": f"(data, runtime_placeholders=True, inline_placeholders=True, "
    f"project_targets=True, {TAIL})",
    "resolve_data_placeholders": "(data)",
    "literalize_data_placeholders": "(data)",
}


@pytest.mark.parametrize(("name", "signature"), SIGNATURES.items())
def test_functions_and_their_signatures(name: str, signature: str) -> None:
    function = getattr(_travex, name)
    assert isinstance(function, types.BuiltinFunctionType)
    assert function.__module__ == "vemra._travex" and function.__self__ is _travex
    assert function.__text_signature__ == signature and function.__doc__ is None
    parameters = inspect.signature(function).parameters.values()
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in parameters)


def test_every_parameter_can_be_passed_by_keyword_or_position() -> None:
    by_keyword = _travex.detect_placeholders(
        text="%d {x}",
        syntaxes=["c-printf"],
        gettext_flags=["python-brace-format"],
        auto_detect=False,
        max_input_bytes=100,
        max_occurrences=5,
        max_placeholder_bytes=10,
        max_nesting=3,
    )
    by_position = _travex.detect_placeholders(
        "%d {x}", ["c-printf"], ["python-brace-format"], False, 100, 5, 10, 3
    )
    assert by_keyword == by_position and len(by_keyword) == 2
    assert _travex.resolve_data_placeholders(data=Data("x")) == Data("x")
    assert _travex.reform_placeholders(
        candidate_source="a", candidate_target="b", query_source="a"
    ) == ("b", False, "v1|")


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: _travex.detect_placeholders(),
            "detect_placeholders() missing 1 required positional argument: 'text'",
        ),
        (
            lambda: _travex.detect_placeholders("a", None, None, True, None, None, None, None, 1),
            "detect_placeholders() takes from 1 to 8 positional arguments but 9 were given",
        ),
        (
            lambda: _travex.detect_placeholders("a", bogus=1),
            "detect_placeholders() got an unexpected keyword argument 'bogus'",
        ),
        (
            lambda: _travex.detect_placeholders("a", text="b"),
            "detect_placeholders() got multiple values for argument 'text'",
        ),
        (
            lambda: _travex.reform_placeholders("a"),
            "reform_placeholders() missing 2 required positional arguments: 'candidate_target' and 'query_source'",
        ),
    ],
)
def test_binding_errors_have_no_note(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message
    assert not hasattr(raised.value, "__notes__")


class Index:
    def __init__(self, value: int) -> None:
        self.value = value

    def __index__(self) -> int:
        return self.value


class Names:
    """A sequence that is neither list nor tuple."""

    def __len__(self) -> int:
        return 1

    def __getitem__(self, index: int) -> str:
        if index == 0:
            return "c-printf"
        raise IndexError(index)


@pytest.mark.parametrize(
    ("kwargs", "error", "parameter"),
    [
        ({"text": 1}, TypeError, "text"),
        ({"text": b"x"}, TypeError, "text"),
        ({"text": "\ud800"}, UnicodeEncodeError, "text"),
        ({"syntaxes": "c-printf"}, TypeError, "syntaxes"),
        ({"syntaxes": {"c-printf"}}, TypeError, "syntaxes"),
        ({"syntaxes": (s for s in ["c-printf"])}, TypeError, "syntaxes"),
        ({"syntaxes": ["c-printf", 1]}, TypeError, "syntaxes"),
        ({"gettext_flags": "c-format"}, TypeError, "gettext_flags"),
        ({"gettext_flags": [None]}, TypeError, "gettext_flags"),
        ({"auto_detect": 1}, TypeError, "auto_detect"),
        ({"auto_detect": None}, TypeError, "auto_detect"),
        ({"max_input_bytes": -1}, OverflowError, "max_input_bytes"),
        ({"max_occurrences": 2**64}, OverflowError, "max_occurrences"),
        ({"max_placeholder_bytes": 1.5}, TypeError, "max_placeholder_bytes"),
        ({"max_nesting": "3"}, TypeError, "max_nesting"),
        ({"syntaxes": 5, "max_nesting": -1}, TypeError, "syntaxes"),
    ],
)
def test_refused_arguments_carry_a_note(
    kwargs: dict[str, Any], error: type[Exception], parameter: str
) -> None:
    arguments = {"text": "%d", **kwargs}
    with pytest.raises(error) as raised:
        _travex.detect_placeholders(**arguments)
    assert type(raised.value) is error
    assert raised.value.__notes__ == [f"while processing '{parameter}'"]


def test_type_error_messages_describe_the_refused_value() -> None:
    calls = [
        (lambda: _travex.detect_placeholders(1), "'int' object is not an instance of 'str'"),
        (
            lambda: _travex.detect_placeholders("x", auto_detect=1),
            "'int' object is not an instance of 'bool'",
        ),
        (lambda: _travex.detect_placeholders("x", {"c"}), "'set' object is not a sequence"),
        (lambda: _travex.detect_placeholders("x", "c"), "a str is not a sequence of str"),
        (
            lambda: _travex.detect_placeholders("x", max_nesting=-1),
            "can't convert negative int to unsigned",
        ),
    ]
    for call, message in calls:
        with pytest.raises((TypeError, OverflowError)) as raised:
            call()
        assert str(raised.value) == message


@pytest.mark.parametrize("name", ["runtime_placeholders", "inline_placeholders", "project_targets"])
def test_the_data_flags_take_only_bools(name: str) -> None:
    with pytest.raises(TypeError) as raised:
        _travex.project_data_placeholders(Data("x"), **{name: 1})
    assert raised.value.__notes__ == [f"while processing '{name}'"]


def test_numpy_booleans_are_flags() -> None:
    numpy = pytest.importorskip("numpy")
    assert _travex.detect_placeholders("%d", None, None, numpy.bool_(False)) == []
    assert _travex.project_data_placeholders(Data("%d"), numpy.bool_(False)) == Data("%d")


def test_limits_take_index_objects_and_other_sequences_work() -> None:
    assert len(_travex.detect_placeholders("%d %d", Names(), None, True, None, Index(2))) == 2
    with pytest.raises(ValueError, match="^placeholder occurrence limit 1 exceeded$"):
        _travex.detect_placeholders("%d %d", None, None, True, None, Index(1))


def test_data_conversion_errors_come_unchanged() -> None:
    with pytest.raises(AttributeError) as raised:
        _travex.resolve_data_placeholders({"source": "x"})
    assert not hasattr(raised.value, "__notes__")
    with pytest.raises(TypeError) as type_error:
        _travex.project_data_placeholders(types.SimpleNamespace(source=1))
    assert not hasattr(type_error.value, "__notes__")


def test_the_data_is_converted_after_the_other_arguments() -> None:
    with pytest.raises(TypeError) as raised:
        _travex.project_data_placeholders(object(), True, True, True, None, None, True, -1.0)
    assert raised.value.__notes__ == ["while processing 'max_input_bytes'"]
    with pytest.raises(AttributeError):
        _travex.project_data_placeholders(object(), True, True, True, None, None, True, 0)


@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        ({"max_occurrences": 0}, "max_occurrences must be greater than zero"),
        ({"max_nesting": 0}, "max_nesting must be greater than zero"),
        ({"max_input_bytes": 0, "max_nesting": 0}, "max_input_bytes must be greater than zero"),
        (
            {"max_placeholder_bytes": 0, "max_nesting": 0},
            "max_placeholder_bytes must be greater than zero",
        ),
        ({"syntaxes": ["nope"], "max_nesting": 0}, "unknown placeholder syntax nope"),
    ],
)
@pytest.mark.parametrize(
    "function", ["detect_placeholders", "project_placeholders", "canonicalize_placeholders"]
)
def test_option_errors(function: str, kwargs: dict[str, Any], message: str) -> None:
    with pytest.raises(ValueError) as raised:
        getattr(_travex, function)("x", **kwargs)
    assert str(raised.value) == message


def test_data_functions_return_a_new_object() -> None:
    unit = Data("plain")
    for function in (
        _travex.project_data_placeholders,
        _travex.resolve_data_placeholders,
        _travex.literalize_data_placeholders,
    ):
        result = function(unit)
        assert result == unit and result is not unit


def test_engine_operations_run_side_by_side_in_threads() -> None:
    texts = [f"Hello {{name{i}}}, %d of %s" * 50 for i in range(8)]
    expected = [_travex.detect_placeholders(t) for t in texts]
    results: list[Any] = [None] * len(texts)

    def work(i: int) -> None:
        for _ in range(50):
            results[i] = _travex.detect_placeholders(texts[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(texts))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == expected


CANONICAL_CASES = [
    (
        "Hello {name}, you have %d messages",
        None,
        "Hello \x1fvemra:brace:0:value:any\x1f, you have \x1fvemra:printf:1:value:integer\x1f messages",
        "v1|brace:0:value:any;printf:1:value:integer",
    ),
    ("no placeholder", None, "no placeholder", "v1|"),
    ("a\x1fb", None, "a\x1f\x1fb", "v1|"),
    (
        "%1$s and %1$s",
        ["c-printf"],
        "\x1fvemra:printf:0:value:string\x1f and \x1fvemra:printf:0:value:string\x1f",
        "v1|printf:0:value:string;printf:0:value:string",
    ),
    (
        "%s %s",
        None,
        "\x1fvemra:printf:0:value:string\x1f \x1fvemra:printf:1:value:string\x1f",
        "v1|printf:0:value:string;printf:1:value:string",
    ),
    (
        "é{ $n -> [one] x }",
        ["fluent"],
        "é\x1fvemra:fluent:0:selector:any\x1f",
        "v1|fluent:0:selector:any",
    ),
]


@pytest.mark.parametrize(("text", "syntaxes", "canonical", "signature"), CANONICAL_CASES)
def test_canonical_texts_and_signatures(
    text: str, syntaxes: Any, canonical: str, signature: str
) -> None:
    assert _travex.canonicalize_placeholders(text, syntaxes) == (canonical, signature)


REFORM_CASES = [
    (
        "Hello {name}",
        "Hallo {name}",
        "Hello {user}",
        None,
        ("Hallo {user}", True, "v1|brace:0:value:any"),
    ),
    ("Hello %d", "Hallo %d", "Bye %d", None, ("Hallo %d", False, "v1|printf:0:value:integer")),
    (
        "Total {n:.2f}",
        "Summe {n:d}",
        "Total {m:.2f}",
        ["python-brace"],
        ("Summe {m:d}", True, "v1|brace:0:value:number"),
    ),
    (
        "{name} {x}",
        "{name} {name} {x}",
        "{who} {y}",
        None,
        ("{who} {who} {y}", True, "v1|brace:0:value:any;brace:1:value:any"),
    ),
    (
        "%1$s %2$d",
        "%2$d %1$s",
        "%2$s %1$d",
        ["c-printf"],
        ("%1$d %2$s", True, "v1|printf:0:value:string;printf:1:value:integer"),
    ),
    ("é{a}", "ü{ a }", "ö{b}", None, ("ü{ b }", True, "v1|brace:0:value:any")),
]


@pytest.mark.parametrize(("source", "target", "query", "syntaxes", "expected"), REFORM_CASES)
def test_reform(
    source: str, target: str, query: str, syntaxes: Any, expected: tuple[str, bool, str]
) -> None:
    result = _travex.reform_placeholders(source, target, query, syntaxes)
    assert result == expected
    assert result[1] is expected[1]


@pytest.mark.parametrize(
    ("source", "target", "query", "syntaxes", "message"),
    [
        (
            "Hello {n:d}",
            "x",
            "Hello {s!s}",
            ["python-brace"],
            "candidate placeholder signature v1|brace:0:value:integer is incompatible with query signature "
            "v1|brace:0:value:string",
        ),
        (
            "Hello {name}",
            "Hallo {x}",
            "Hello {user}",
            None,
            "target placeholder x (python-brace) does not map to the candidate source",
        ),
        (
            "Total {n:d}",
            "Summe {n!s}",
            "Total {m:d}",
            ["python-brace"],
            "target placeholder n (python-brace) has an incompatible role or value type",
        ),
        (
            "{n, plural, one{x}}",
            "{n,plural,one{x}}",
            "{m, plural, one{x}}",
            ["icu-message-format-1"],
            "target placeholder n (icu-message-format-1) has an incompatible role or value type",
        ),
    ],
)
def test_reform_errors(source: str, target: str, query: str, syntaxes: Any, message: str) -> None:
    with pytest.raises(ValueError) as raised:
        _travex.reform_placeholders(source, target, query, syntaxes)
    assert str(raised.value) == message


def test_reform_output_limit_counts_the_running_size() -> None:
    # Every input is within the limit; the output passes it when the longer key is added.
    with pytest.raises(ValueError) as raised:
        _travex.reform_placeholders("{a}", "012345678{a}", "{bbbb}", None, None, True, 12)
    assert str(raised.value) == "reformed placeholder output exceeds the 12-byte limit at 14 bytes"
    assert _travex.reform_placeholders("{a}", "012345678{a}", "{bbbb}", None, None, True, 15) == (
        "012345678{bbbb}",
        True,
        "v1|brace:0:value:any",
    )
