"""Regenerating a JSON i18n original through the public entry points: the locale resolution and
limits, golden bytes, hostile originals, originals longer than one read chunk, the round-trip
properties, cancellation and the coroutine twin. Every failure leaves the target as it was."""

from __future__ import annotations

import asyncio
import inspect
import json
import os
import re
import tempfile
import threading
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from tests.exporters.test_json_i18n_regen_rewrite import INDEX_PREFIX, CountingToken, unit
from tests.parsers.json_i18n.conftest import open_handles
from vemra.data.structure import BaseStructure, Data, StreamingStructure
from vemra.exporters import json_i18n_regen
from vemra.exporters.json_i18n_regen import regenerate_json_i18n, regenerate_json_i18n_async
from vemra.importers import import_json_i18n
from vemra.io.atomic import AsyncExportCancelled

OFFSET = re.compile(r"^(.*) at character offset (\d+)$")
OLD_OUTPUT = b"the output as it was before\n"


class TrackedItems:
    """A one-pass unit source that counts the units it hands out and knows whether it was
    closed."""

    def __init__(self, items: dict[str, Data] | list[Any]) -> None:
        self._items = iter(items.items() if isinstance(items, dict) else items)
        self.read = 0
        self.closed = False

    def __iter__(self) -> TrackedItems:
        return self

    def __next__(self) -> Any:
        item = next(self._items)
        self.read += 1
        return item

    def close(self) -> None:
        self.closed = True


def streaming(
    units: dict[str, Data] | list[Any] | None = None,
    *,
    source: str = "en",
    target: str | None = None,
    locales: tuple[str, ...] = (),
) -> tuple[StreamingStructure, TrackedItems]:
    items = TrackedItems(units or {})
    return StreamingStructure(source, target, items, target_locales=locales), items


class Work:
    """One original, one output path with an older file in it, and the test's own temporary
    location for the index."""

    def __init__(self, root: Path) -> None:
        self.root = root
        self.scratch = root / "scratch"
        self.scratch.mkdir()
        self.original = root / "original.json"
        self.output = root / "out" / "result.json"
        self.output.parent.mkdir()
        self.output.write_bytes(OLD_OUTPUT)

    def write(self, text: str | bytes) -> Path:
        raw = text if isinstance(text, bytes) else text.encode("utf-8")
        self.original.write_bytes(raw)
        return self.original

    def regen(self, document: BaseStructure | StreamingStructure, **options: Any) -> bytes:
        regenerate_json_i18n(document, self.original, self.output, **options)
        return self.output.read_bytes()

    def leftovers(self) -> list[str]:
        """Index directories, and files beside the output that are not the output."""
        found = [name for name in os.listdir(self.scratch) if name.startswith(INDEX_PREFIX)]
        found += [name for name in os.listdir(self.output.parent) if name != self.output.name]
        return found

    def assert_untouched(self) -> None:
        assert self.output.read_bytes() == OLD_OUTPUT
        assert self.leftovers() == []

    def open_handles(self) -> list[str]:
        return open_handles(str(self.original))


@pytest.fixture
def work(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Work:
    setup = Work(tmp_path)
    monkeypatch.setattr(tempfile, "tempdir", str(setup.scratch))
    return setup


def lines(*parts: str) -> bytes:
    return ("\n".join(parts) + "\n").encode()


def split_offset(error: BaseException) -> tuple[str, int]:
    assert isinstance(error, json.JSONDecodeError), repr(error)
    match = OFFSET.match(error.msg)
    assert match is not None, error.msg
    return match.group(1), int(match.group(2))


# ---------------------------------------------------------------------------------------------
# Golden bytes of one tree


def test_one_tree_keeps_every_token_and_lays_out_the_whitespace(work: Work) -> None:
    work.write(
        '\ufeff \r\n{ "b" :1.50,"e":{  },"c":[ "x" ,true ], "s": "caf\\u00e9",'
        '"d": "one", "d": "two", "t": {"u": "v", "n": -0, "f": false}}\n\t\n'
    )
    units = {
        "t.u": unit({"fr": 'Vé "q"\n'}),
        "d": unit({"fr": "deux"}),
        "c": unit({"fr": "X"}),
        "t.n": unit({"fr": "not a number"}),
        "absent.path": unit({"fr": "nowhere"}),
    }
    document, items = streaming(units, target="fr")
    assert work.regen(document) == lines(
        "{",
        '  "b": 1.50,',
        '  "e": {},',
        '  "c": [',
        '    "X",',
        "    true",
        "  ],",
        '  "s": "caf\\u00e9",',
        '  "d": "deux",',
        '  "d": "deux",',
        '  "t": {',
        '    "u": "Vé \\"q\\"\\n",',
        '    "n": -0,',
        '    "f": false',
        "  }",
        "}",
    )
    assert (items.read, items.closed) == (5, True)
    assert work.leftovers() == []


@pytest.mark.parametrize(
    ("indent", "expected"),
    [
        (0, lines("{", '"a": [', "1", "],", '"b": {}', "}")),
        (-1, lines("{", '"a": [', "1", "],", '"b": {}', "}")),
        (1, lines("{", ' "a": [', "  1", " ],", ' "b": {}', "}")),
        (
            32,
            lines(
                "{", " " * 32 + '"a": [', " " * 64 + "1", " " * 32 + "],", " " * 32 + '"b": {}', "}"
            ),
        ),
    ],
)
def test_indentation(work: Work, indent: int, expected: bytes) -> None:
    work.write('{"a":[1],"b":{ }}')
    assert work.regen(streaming()[0], indent=indent) == expected


def test_strings_with_no_text_or_an_empty_one(work: Work) -> None:
    work.write('{"a": "x", "b": "y", "e": "z", "n": 5, "o": {"p": [true, "q", 2]}}')
    units = {
        "a": unit({"fr": None}),
        "b": unit({"fr": "first"}),
        "e": unit({"fr": ""}),
        "n": unit({"fr": "N"}),
        "o.p": unit({"fr": "P"}),
        # The same position as "b": it wins, also without a text.
        "again": unit({"fr": None}, ["b"]),
    }
    document, _items = streaming(units, target="fr")
    assert work.regen(document, indent=1) == lines(
        "{",
        ' "a": "x",',
        ' "b": "y",',
        ' "e": "",',
        ' "n": 5,',
        ' "o": {',
        '  "p": [',
        "   true,",
        '   "P",',
        "   2",
        "  ]",
        " }",
        "}",
    )


# ---------------------------------------------------------------------------------------------
# Which locale's texts


def resolution_units() -> dict[str, Data]:
    return {
        "a": unit({"fr": "F", "de": "D"}),
        "b": unit({"de": "D2"}, legacy="L"),
        "c": unit({"de": "D3", "fr": "F3"}, legacy="L3"),
        "d": unit({"de": "D4", "fr": "F4"}),
    }


@pytest.mark.parametrize(
    ("target", "locales", "argument", "expected"),
    [
        # An explicit locale wins; the empty one counts as none.
        ("fr", ("fr", "de"), "de", ("D", "D2", "D3", "D4")),
        ("fr", ("fr", "de"), "", ("F", "L", "F3", "F4")),
        ("fr", ("fr", "de"), None, ("F", "L", "F3", "F4")),
        (None, (), "fr", ("F", "L", "F3", "F4")),
        # No locale at all: a unit's only target, else its legacy one.
        (None, ("de", "fr"), None, ("x", "D2", "L3", "x")),
        (None, (), None, ("x", "D2", "L3", "x")),
        (None, (), "", ("x", "D2", "L3", "x")),
    ],
)
def test_target_locale_resolution(
    work: Work,
    target: str | None,
    locales: tuple[str, ...],
    argument: str | None,
    expected: tuple[str, ...],
) -> None:
    work.write('{"a": "x", "b": "x", "c": "x", "d": "x"}')
    document, _items = streaming(resolution_units(), target=target, locales=locales)
    written = json.loads(work.regen(document, target_locale=argument))
    assert tuple(written.values()) == expected


def test_an_in_memory_document_gives_the_same_bytes(work: Work) -> None:
    work.write('{"en": {"a": "x", "b": "y"}, "de": {"a": "z"}}')
    units = {"a": unit({"de": "A", "fr": "B"}), "b": unit({"fr": "C"})}
    streamed = work.regen(streaming(units, locales=("de", "fr"))[0])
    whole = BaseStructure("en", None, dict(units), target_locales=("de", "fr"))
    assert work.regen(whole) == streamed
    assert json.loads(streamed) == {
        "en": {"a": "x", "b": "y"},
        "de": {"a": "A"},
        "fr": {"a": "B", "b": "C"},
    }


# ---------------------------------------------------------------------------------------------
# Arguments and limits, all refused before the original is opened


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("arguments", "options", "message"),
    [
        (
            (1,),
            {},
            "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"
            " object expected; got int",
        ),
        ((None,), {"target_locale": 5}, "str or None object expected; got int"),
        ((None,), {"indent": None}, "int object expected; got None"),
        ((None,), {"indent": "2"}, "int object expected; got str"),
    ],
)
def test_argument_types(
    work: Work, arguments: tuple[Any, ...], options: dict[str, Any], message: str
) -> None:
    document = arguments[0] if arguments[0] is not None else streaming()[0]
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        regenerate_json_i18n(document, work.original, work.output, **options)
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        asyncio.run(regenerate_json_i18n_async(document, work.original, work.output, **options))
    work.assert_untouched()


TOO_MANY = "JSON i18n regeneration supports at most 256 target locales"
TOO_LONG = "JSON i18n locale exceeds the 1024-character safety limit"


@pytest.mark.parametrize(
    ("source", "locales", "options", "message"),
    [
        ("en", ("de",) * 257, {}, TOO_MANY),
        ("en", tuple(f"l{i}" for i in range(257)), {}, TOO_MANY),
        ("en", (), {"target_locale": "x" * 1025}, TOO_LONG),
        ("en", ("de", "x" * 1025), {}, TOO_LONG),
        ("en", (), {"indent": 33}, "JSON indentation exceeds the 32-space safety limit"),
        ("x" * 1025, (), {}, "JSON i18n source locale exceeds the 1024-character safety limit"),
    ],
)
def test_limits_are_checked_before_the_original_is_opened(
    work: Work, source: str, locales: tuple[str, ...], options: dict[str, Any], message: str
) -> None:
    document, items = streaming({"a": unit({"de": "x"})}, source=source, locales=locales)
    missing = work.root / "no-such-original.json"
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        regenerate_json_i18n(document, missing, work.output, **options)
    assert items.read == 0
    work.assert_untouched()


@pytest.mark.parametrize(
    ("source", "locales", "options", "expected"),
    [
        ("en", tuple(f"l{i}" for i in range(256)), {}, "D"),
        ("en", ("de",) * 256, {}, "D"),
        ("en", (), {"target_locale": "x" * 1024}, "x"),
        ("x" * 1024, ("de",), {"indent": 32}, "D"),
    ],
)
def test_limits_hold_at_their_bounds(
    work: Work, source: str, locales: tuple[str, ...], options: dict[str, Any], expected: str
) -> None:
    work.write('{"a": "x"}')
    document, items = streaming({"a": unit({"de": "D"})}, source=source, locales=locales)
    assert json.loads(work.regen(document, **options)) == {"a": expected}
    assert (items.read, items.closed) == (1, True)


# ---------------------------------------------------------------------------------------------
# Hostile originals


NESTED_257 = '{"a": ' + "[" * 257 + "1" + "]" * 257 + "}"

INSPECTION_FAILURES = [
    ('{"a": tru}', "Invalid JSON literal; expected 'true'", 10),
    ('{"a": 01}', "Leading zero in JSON number", 7),
    ('{"a": 1.}', "Expected digit after JSON decimal point", 8),
    ('{"a": "x\ty"}', "Unescaped control character in JSON string", 9),
    ('{"a": "\\q"}', "Invalid JSON escape", 9),
    ('{"a": 1,}', "Expected a JSON object member name", 8),
    ("{1: 2}", "Expected a JSON object member name", 1),
    ("{1 : 2}", "Expected a JSON object member name", 1),
    ('{"a" 1}', "Expected ':', got '1'", 6),
    ('{"a": 1 "b": 2}', "Expected ',' or '}' in top-level JSON object", 9),
    ('{"a": {"b": 1 "c": 2}}', "Expected ',' or '}' in JSON object", 15),
    ('{"a": [1 2]}', "Expected ',' or ']' in JSON array", 10),
    ('{"a": [1}', "Expected ',' or ']' in JSON array", 9),
    ('{"a": NaN}', "Unexpected JSON character 'N'", 6),
    ('{"a": Infinity}', "Unexpected JSON character 'I'", 6),
    ('{"a": "x', "Unterminated JSON string", 8),
    ('{"a": 1', "Unexpected end of JSON input", 7),
    ('{"a": 1} x', "Extra data after the top-level JSON object", 9),
    ('{"a": 1}}', "Extra data after the top-level JSON object", 8),
    ('{"en": {}} {"de": {}}', "Extra data after the top-level JSON object", 11),
    (NESTED_257, "JSON nesting exceeds the 256-level safety limit", 6 + 257),
]


@pytest.mark.parametrize(("original", "message", "offset"), INSPECTION_FAILURES)
def test_malformed_originals_fail_before_any_unit_is_read(
    work: Work, original: str, message: str, offset: int
) -> None:
    work.write(original)
    document, items = streaming({"a": unit({"fr": "F"})}, target="fr", locales=("fr",))
    with pytest.raises(json.JSONDecodeError) as caught:
        work.regen(document)
    assert split_offset(caught.value) == (message, offset)
    assert items.read == 0
    work.assert_untouched()
    assert work.open_handles() == []


@pytest.mark.parametrize("original", ["", "  \n", "[]", '[{"a": "x"}]', '"text"', "null", "12"])
def test_an_original_whose_root_is_no_object(work: Work, original: str) -> None:
    work.write(original)
    document, items = streaming({"a": unit({"fr": "F"})}, target="fr")
    with pytest.raises(json.JSONDecodeError) as caught:
        work.regen(document)
    # A fault of the file's content, located in it like any other.
    offset = len(original) - len(original.lstrip())
    line = original.count("\n", 0, offset) + 1
    column = offset - original.rfind("\n", 0, offset)
    assert str(caught.value) == (
        f"{work.original}:{line}:{column}: Expected JSON object at translation root "
        f"at character offset {offset}"
    )
    assert items.read == 0
    work.assert_untouched()


def test_an_original_that_cannot_be_read(work: Work) -> None:
    document, items = streaming({"a": unit({"fr": "F"})}, target="fr")
    with pytest.raises(FileNotFoundError):
        work.regen(document)
    work.write(b'{"a": "\xff"}')
    with pytest.raises(json.JSONDecodeError) as caught:
        work.regen(document)
    assert str(caught.value) == (
        f"{work.original}:1:8: Invalid UTF-8 in JSON text, byte 0xff at byte offset 7: "
        "invalid start byte at character offset 7"
    )
    assert items.read == 0
    work.assert_untouched()


def test_nesting_counted_from_the_top_is_refused_while_writing(work: Work) -> None:
    # Validation counts from each member's value, the rewrite from the top of the file.
    work.write('{"a": ' + "[" * 257 + "]" * 257 + "}")
    document, items = streaming({"a": unit({"fr": "F"})}, target="fr")
    with pytest.raises(json.JSONDecodeError) as caught:
        work.regen(document)
    assert split_offset(caught.value) == (
        "JSON nesting exceeds the 256-level safety limit",
        6 + 256,
    )
    assert (items.read, items.closed) == (1, True)
    work.assert_untouched()
    assert work.open_handles() == []


def test_a_value_over_the_capture_limit_is_refused_while_writing(work: Work) -> None:
    original = '{"big": "' + "é" * (67108864 // 2) + '"}'
    work.write(original)
    document, items = streaming({"a": unit({"fr": "F"})}, target="fr")
    with pytest.raises(json.JSONDecodeError) as caught:
        work.regen(document)
    # Found once the closing quote is taken, with only the brace left.
    assert split_offset(caught.value) == (
        "JSON value exceeds the 67108864-byte safety limit",
        len(original) - 1,
    )
    assert (items.read, items.closed) == (1, True)
    work.assert_untouched()
    assert work.open_handles() == []


@pytest.mark.parametrize(
    ("items", "error", "message"),
    [
        (
            [["a", Data("")]],
            TypeError,
            "tuple[str, vemra.data.structure.Data] object expected; got list",
        ),
        (
            [("a", "text")],
            TypeError,
            "tuple[str, vemra.data.structure.Data] object expected; got tuple",
        ),
        (
            [(1, Data(""))],
            TypeError,
            "tuple[str, vemra.data.structure.Data] object expected; got tuple",
        ),
        (
            [("a", Data(""), 1)],
            TypeError,
            "tuple[str, vemra.data.structure.Data] object expected; got tuple",
        ),
        ([("a", Data("", extensions={"json_path": "[oops"}))], json.JSONDecodeError, None),
        ([("a", Data("", extensions={"json_path": 7}))], TypeError, None),
        ([("a", unit({"fr": "bad \udc80"}))], UnicodeEncodeError, None),
        (
            [("ok", unit({"fr": "F"})), (".".join("x" * 257), Data(""))],
            ValueError,
            "JSON path exceeds the 256-level safety limit",
        ),
    ],
)
def test_units_that_cannot_be_indexed_end_the_regeneration(
    work: Work, items: list[Any], error: type[Exception], message: str | None
) -> None:
    work.write('{"a": "x"}')
    document, tracked = streaming(items, target="fr")
    with pytest.raises(error) as caught:
        work.regen(document)
    if message is not None:
        assert str(caught.value) == message
    assert tracked.closed
    work.assert_untouched()
    assert work.open_handles() == []


# ---------------------------------------------------------------------------------------------
# Originals longer than one read chunk

CHUNK = 65536
TAIL = '"k\\u00e9y": "v\\u00e9\\n", "num": -12.5E+3, "t": "old", "arr": ["\\"q\\"", true]}'
HEAD = '{"pad": "'


@pytest.mark.parametrize("shift", range(len(TAIL)))
def test_tokens_straddling_the_read_boundary(work: Work, shift: int) -> None:
    # The first read ends `shift` characters into the tail.
    padding = "P" * (CHUNK - len(HEAD) - len('", ') - shift)
    work.write(HEAD + padding + '", ' + TAIL)
    units = {"kéy": unit({"fr": "Ké"}), "t": unit({"fr": "new"}), "arr": unit({"fr": "A"})}
    document, _items = streaming(units, target="fr")
    assert work.regen(document) == lines(
        "{",
        f'  "pad": "{padding}",',
        '  "k\\u00e9y": "Ké",',
        '  "num": -12.5E+3,',
        '  "t": "new",',
        '  "arr": [',
        '    "A",',
        "    true",
        "  ]",
        "}",
    )


ROOTS = '"e\\u006e": {"k\\u00e9y": "v\\u00e9", "n": 1E3, "s": "keep"}, "fr": {"k\\u00e9y": "x"}}'


@pytest.mark.parametrize("shift", range(0, len(ROOTS), 3))
def test_multilingual_roots_straddling_the_read_boundary(work: Work, shift: int) -> None:
    padding = "P" * (CHUNK - len(HEAD) - len('", ') - shift)
    work.write(HEAD + padding + '", ' + ROOTS)
    units = {"kéy": unit({"fr": "Ké", "de": "Kä"}), "s": unit({"de": "Behalten"})}
    document, _items = streaming(units, locales=("fr", "de"))
    assert work.regen(document) == lines(
        "{",
        f'  "pad": "{padding}",',
        '  "e\\u006e": {',
        '    "k\\u00e9y": "v\\u00e9",',
        '    "n": 1E3,',
        '    "s": "keep"',
        "  },",
        '  "fr": {',
        '    "k\\u00e9y": "Ké"',
        "  },",
        '  "de": {',
        '    "k\\u00e9y": "Kä",',
        '    "n": 1E3,',
        '    "s": "Behalten"',
        "  }",
        "}",
    )


# ---------------------------------------------------------------------------------------------
# Properties

text = st.text(st.characters(exclude_categories=["Cs"]), max_size=12)
values = st.recursive(
    st.none()
    | st.booleans()
    | st.integers()
    | st.floats(allow_nan=False, allow_infinity=False)
    | text,
    lambda children: st.lists(children, max_size=4) | st.dictionaries(text, children, max_size=4),
    max_leaves=25,
)
objects = st.dictionaries(text, values, max_size=5)
PROPERTY = settings(
    max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture]
)


@PROPERTY
@given(
    value=objects,
    indent=st.sampled_from([None, 0, 1, 3]),
    ascii=st.booleans(),
    output_indent=st.sampled_from([0, 2, 5]),
)
def test_without_translations_the_values_and_the_bytes_are_stable(
    work: Work, value: dict[str, Any], indent: int | None, ascii: bool, output_indent: int
) -> None:
    work.write(json.dumps(value, indent=indent, ensure_ascii=ascii))
    first = work.regen(streaming()[0], indent=output_indent)
    assert json.loads(first) == value
    work.write(first)
    assert work.regen(streaming()[0], indent=output_indent) == first


@PROPERTY
@given(value=objects)
def test_the_standard_encoders_layout_comes_back_byte_for_byte(
    work: Work, value: dict[str, Any]
) -> None:
    original = json.dumps(value, indent=2, ensure_ascii=False)
    work.write(original)
    assert work.regen(streaming()[0]) == (original + "\n").encode()


# ---------------------------------------------------------------------------------------------
# Cancellation and the coroutine twin

CLONING = '{"en": {"hi": "Hello", "list": ["a", 1]}, "fr": {"hi": "Salut"}, "meta": [true]}'


def cloning_units() -> dict[str, Data]:
    return {"hi": unit({"fr": "Bonjour", "de": "Hallo"}), "list": unit({"de": "L"})}


def test_cancellation_at_every_poll_leaves_the_target_as_it_was(work: Work) -> None:
    work.write(CLONING)
    counting = CountingToken(None)
    document, _items = streaming(cloning_units(), locales=("fr", "de"))
    json_i18n_regen._regenerate_json_i18n(
        document, work.original, work.output, target_locale=None, indent=2, cancellation=counting
    )
    finished = work.output.read_bytes()
    assert json.loads(finished)["de"] == {"hi": "Hallo", "list": ["L", 1]}
    # Inspection, indexing, the spool, the rewrite and the commit all poll.
    assert counting.polls > 30
    for after in range(counting.polls):
        work.output.write_bytes(OLD_OUTPUT)
        document, items = streaming(cloning_units(), locales=("fr", "de"))
        with pytest.raises(AsyncExportCancelled):
            json_i18n_regen._regenerate_json_i18n(
                document,
                work.original,
                work.output,
                target_locale=None,
                indent=2,
                cancellation=CountingToken(after),
            )
        work.assert_untouched()
        assert items.read == 0 or items.closed
    assert work.open_handles() == []


def test_a_token_set_from_the_start_creates_nothing(work: Work) -> None:
    work.write("{}")
    work.output.unlink()
    stopped = threading.Event()
    stopped.set()
    document, items = streaming({"a": unit({"fr": "F"})}, target="fr")
    with pytest.raises(AsyncExportCancelled):
        json_i18n_regen._regenerate_json_i18n(
            document, work.original, work.output, target_locale=None, indent=2, cancellation=stopped
        )
    # The first unit is taken, then the poll before storing it stops the run.
    assert (items.read, items.closed) == (1, True)
    assert not work.output.exists()
    assert work.leftovers() == []


@pytest.mark.compiled
def test_the_twin_is_a_coroutine_function() -> None:
    assert inspect.iscoroutinefunction(regenerate_json_i18n_async)
    assert not inspect.iscoroutinefunction(regenerate_json_i18n)


async def test_the_twin_writes_the_same_bytes(work: Work) -> None:
    work.write(CLONING)
    regenerate_json_i18n(
        streaming(cloning_units(), locales=("fr", "de"))[0], work.original, work.output
    )
    blocking = work.output.read_bytes()
    work.output.write_bytes(OLD_OUTPUT)
    document, items = streaming(cloning_units(), locales=("fr", "de"))
    pending = regenerate_json_i18n_async(document, work.original, work.output)
    assert asyncio.iscoroutine(pending)
    assert await pending is None
    assert work.output.read_bytes() == blocking
    assert items.closed
    assert work.leftovers() == []


async def test_the_twin_raises_what_the_regeneration_raises(work: Work) -> None:
    work.write("[]")
    with pytest.raises(json.JSONDecodeError, match=": Expected JSON object at translation root"):
        await regenerate_json_i18n_async(streaming()[0], work.original, work.output)
    with pytest.raises(ValueError, match="^JSON indentation exceeds the 32-space safety limit$"):
        await regenerate_json_i18n_async(streaming()[0], work.original, work.output, indent=33)
    work.assert_untouched()


class BlockingItems(TrackedItems):
    """Hands out one unit, then waits on `release` before the next, telling `started`."""

    def __init__(self, units: dict[str, Data]) -> None:
        super().__init__(units)
        self.started = threading.Event()
        self.release = threading.Event()

    def __next__(self) -> Any:
        if self.read == 1:
            self.started.set()
            self.release.wait(10)
        return super().__next__()


async def test_cancelling_the_twin_stops_the_worker_and_leaves_the_target(work: Work) -> None:
    work.write(CLONING)
    items = BlockingItems(cloning_units())
    document = StreamingStructure("en", None, items, target_locales=("fr", "de"))
    task = asyncio.ensure_future(regenerate_json_i18n_async(document, work.original, work.output))
    assert await asyncio.to_thread(items.started.wait, 10)
    task.cancel()
    await asyncio.sleep(0.05)
    assert not task.done()
    items.release.set()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert items.closed
    work.assert_untouched()
    assert work.open_handles() == []


def test_an_item_source_without_close(work: Work) -> None:
    work.write('{"a": "x"}')
    source: Iterator[tuple[str, Data]] = iter([("a", unit({"fr": "F"}))])
    assert work.regen(StreamingStructure("en", "fr", source)) == lines("{", '  "a": "F"', "}")


# ---------------------------------------------------------------------------------------------
# Documents read by the package's own importer

PLACEHOLDER_SOURCE = {
    "auth": {"continue": "Continue with {{provider}}", "hello": "Hello {name}, {{count}} new"},
    "plain": "Nothing to protect",
}
PLACEHOLDER_TARGET = {
    "auth": {"continue": "Fortfahren mit {{provider}}", "hello": "Hallo {name}, {{count}} neu"},
    "plain": "Nichts zu schützen",
}


@pytest.mark.parametrize("layout", ["separate-files", "multilingual"])
def test_imported_placeholders_come_back_as_written(work: Work, layout: str) -> None:
    if layout == "separate-files":
        original = work.write(json.dumps(PLACEHOLDER_SOURCE))
        target = work.root / "de.json"
        target.write_text(json.dumps(PLACEHOLDER_TARGET), encoding="utf-8")
        document = import_json_i18n(
            str(original), "en", target_filepath=str(target), progress=False
        )
        expected: dict[str, Any] = PLACEHOLDER_TARGET
    else:
        original = work.write(json.dumps({"en": PLACEHOLDER_SOURCE, "de": PLACEHOLDER_TARGET}))
        document = import_json_i18n(str(original), progress=False)
        expected = {"en": PLACEHOLDER_SOURCE, "de": PLACEHOLDER_TARGET}
    # The importer hands the placeholders over as projection tokens.
    assert "{{provider}}" not in document.data["auth.continue"].source
    written = work.regen(document, target_locale="de")
    assert json.loads(written) == expected
    assert b"VEMRA_" not in written


INTEGER = "7" * 5000
NUMBER = "-" + "1" * 4400 + ".25E+3"


@pytest.mark.parametrize(
    ("original", "locales"),
    [
        ('{"n": ' + INTEGER + ', "s": "x"}', ()),
        ('{"a": [' + NUMBER + ", " + INTEGER + '], "s": "x"}', ()),
        ('{"o": {"deep": [{"k": ' + INTEGER + '}]}, "s": "x"}', ()),
        # Cloned from the source root into a target the file lacks.
        ('{"en": {"n": ' + INTEGER + ', "s": "x"}}', ("fr",)),
    ],
    ids=["member", "array", "nested", "cloned-root"],
)
def test_long_numbers_are_copied_as_spelled(
    work: Work, original: str, locales: tuple[str, ...]
) -> None:
    path = work.write(original)
    imported = import_json_i18n(str(path), progress=False)
    assert imported.data["s" if not locales else "en.s"].source == "x"
    document, _ = streaming({"s": unit({"fr": "y"})}, target="fr", locales=locales)
    written = work.regen(document).decode("utf-8")
    for spelling in (INTEGER, NUMBER):
        assert written.count(spelling) == original.count(spelling) * (2 if locales else 1)
    tree = json.loads(written, parse_int=str, parse_float=str)
    assert (tree["fr"] if locales else tree)["s"] == "y"


@pytest.mark.parametrize(
    ("original", "where", "message"),
    [
        ('{"a": "x", "b": "y', "1:19", "Unterminated JSON string at character offset 18"),
        ('{\n  "a": {"b": "x"}', "2:18", "Unexpected end of JSON input at character offset 19"),
        ('{"a": 1,\n "\\ud800": "x"}', "2:3", "Lone surrogate escape \\ud800 in JSON string"),
        ('{"ü": "x\\q"}', "1:11", "Invalid JSON escape at character offset 10"),
    ],
)
def test_faults_of_the_original_name_it_and_the_place(
    work: Work, original: str, where: str, message: str
) -> None:
    work.write(original)
    document, _ = streaming({"a": unit({"fr": "F"})}, target="fr")
    with pytest.raises(ValueError) as caught:
        work.regen(document)
    assert str(caught.value).startswith(f"{work.original}:{where}: {message}")
    work.assert_untouched()
    assert work.open_handles() == []


def test_every_truncation_of_the_original_regenerates_or_names_it(work: Work) -> None:
    whole = (
        '\ufeff{\n  "t": "Grüße",\n  "q": "a \\"b\\"\\n\\u00e9 \\ud83d\\ude00",\n'
        '  "l": ["x", {"y": "z"}, -1.5e3, true, null],\n  "o": {"p": {"r": "€"}}\n}\n'
    ).encode("utf-8")
    units = {"t": unit({"fr": "Salut"}), "o.p.r": unit({"fr": "euro"})}
    for end in range(len(whole)):
        work.write(whole[:end])
        document, _ = streaming(units, target="fr")
        try:
            work.regen(document)
        except ValueError as error:
            assert isinstance(error, json.JSONDecodeError), (end, repr(error))
            assert str(error).startswith(f"{work.original}:"), (end, str(error))
            work.assert_untouched()
        else:
            assert whole[end:].strip() == b"", end
            assert json.loads(work.output.read_bytes())["o"] == {"p": {"r": "euro"}}
            work.output.write_bytes(OLD_OUTPUT)
