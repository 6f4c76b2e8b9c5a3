"""Files that keep one root object per locale: root keys, the inspection pass, the multilingual
decision, the clone list, the source-root spool and the whole-document writer, with the golden
bytes of the regeneration."""

from __future__ import annotations

import io
import json
import threading
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from tests.exporters.test_json_i18n_regen_rewrite import OneCharStream, unit
from tests.exporters.test_json_i18n_regen_rewrite import scratch as scratch  # the fixture
from vemra.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from vemra.exporters.json_i18n_regen import (
    _clone_locales,
    _inspect_root,
    _is_multilingual,
    _ReplacementIndex,
    _root_key,
    _RootLayout,
    _RootMember,
    _spool_source_root,
    _watched_root_names,
    _write_multilingual_document,
    regenerate_json_i18n,
)
from vemra.io.atomic import AsyncExportCancelled
from vemra.io.legacy_json_stream import _JsonStreamReader
from vemra.parsers.json_i18n import JsonI18nExtractor

UNAVAILABLE = "^Multilingual JSON source root is unavailable for target cloning$"


def lines(*parts: str) -> bytes:
    return ("\n".join(parts) + "\n").encode()


def regenerate(
    tmp_path: Path,
    original: str,
    units: dict[str, Data],
    *,
    declared: tuple[str, ...] = (),
    source: str = "en",
    target_locale: str | None = None,
) -> bytes:
    path = tmp_path / "original.json"
    path.write_text(original, encoding="utf-8")
    output = tmp_path / "output.json"
    document = StreamingStructure(source, None, iter(units.items()), target_locales=declared)
    regenerate_json_i18n(document, path, output, target_locale=target_locale)
    return output.read_bytes()


# ---------------------------------------------------------------------------------------------
# Root keys, the inspection pass and the decisions


@pytest.mark.parametrize(
    ("locale", "key"),
    [
        ("fr_FR", "fr-FR"),
        ("fr-fr", "fr-FR"),
        ("FR-fr", "fr-FR"),
        (" en ", "en"),
        ("pt_br", "pt-BR"),
        ("messages", "messages"),
        ("xx", "xx"),
        ("XX", "XX"),
        ("", ""),
        ("$schema", "$schema"),
    ],
)
def test_root_key(locale: str, key: str) -> None:
    assert _root_key(locale) == key


def test_watched_root_names() -> None:
    assert _watched_root_names("en_US", ("fr_FR", "de", "xx", "fr-fr")) == frozenset(
        {"en-US", "fr-FR", "de", "xx"}
    )
    assert _watched_root_names("x" * 1024, ()) == frozenset({"x" * 1024})
    with pytest.raises(
        ValueError, match="^JSON i18n source locale exceeds the 1024-character safety limit$"
    ):
        _watched_root_names("x" * 1025, ())


def test_inspection_records_the_last_occurrence_of_each_watched_key(tmp_path: Path) -> None:
    path = tmp_path / "original.json"
    path.write_text(
        '{"en": {"a": 1}, "x": 1, "fr": null, "fr_FR": {}, "en": [], "de": {"deep": [{}]},'
        ' "FR-fr": {"b": 2}}',
        encoding="utf-8",
    )
    layout = _inspect_root(path, "en", _watched_root_names("en", ("fr-FR", "fr")), None)
    assert list(layout.members.items()) == [
        ("en", _RootMember("en", 2, False)),
        ("fr", _RootMember("fr", 1, False)),
        ("fr-FR", _RootMember("FR-fr", 2, True)),
    ]
    assert layout.source == _RootMember("en", 2, False)
    assert layout == _RootLayout(_RootMember("en", 2, False), dict(layout.members))


@pytest.mark.parametrize("original", ["{}", " { \n } ", "\ufeff{}"])
def test_an_empty_top_level_object_has_no_members(tmp_path: Path, original: str) -> None:
    path = tmp_path / "original.json"
    path.write_text(original, encoding="utf-8")
    assert _inspect_root(path, "en", frozenset({"en"}), None) == _RootLayout(None, {})


@pytest.mark.parametrize(
    ("original", "message"),
    [
        (
            '{"en": {}, "fr": {} "de": {}}',
            "Expected ',' or '}' in top-level JSON object at character offset 21",
        ),
        ('{"en": {}}, {}', "Extra data after the top-level JSON object at character offset 10"),
        ('{"x": [tru]}', "Invalid JSON literal; expected 'true' at character offset 11"),
    ],
)
def test_inspection_validates_the_whole_file(tmp_path: Path, original: str, message: str) -> None:
    path = tmp_path / "original.json"
    path.write_text(original, encoding="utf-8")
    with pytest.raises(json.JSONDecodeError) as caught:
        _inspect_root(path, "en", frozenset({"en"}), None)
    assert caught.value.msg == message


def test_inspection_polls_once_per_top_level_member(tmp_path: Path) -> None:
    path = tmp_path / "original.json"
    path.write_text("{}", encoding="utf-8")
    stopped = threading.Event()
    stopped.set()
    assert _inspect_root(path, "en", frozenset({"en"}), stopped) == _RootLayout(None, {})
    path.write_text('{"en": {}}', encoding="utf-8")
    with pytest.raises(AsyncExportCancelled):
        _inspect_root(path, "en", frozenset({"en"}), stopped)


OBJECT_EN = _RootMember("en", 1, True)


@pytest.mark.parametrize(
    ("source", "members", "locales", "declared", "expected"),
    [
        (None, {}, ("fr",), ("fr",), False),
        (_RootMember("en", 1, False), {"fr": _RootMember("fr", 1, True)}, ("fr",), ("fr",), False),
        (OBJECT_EN, {}, (), ("fr",), False),
        (OBJECT_EN, {"fr": _RootMember("fr", 1, True)}, ("fr",), (), True),
        (OBJECT_EN, {"fr": _RootMember("fr", 1, False)}, ("fr",), (), True),
        (OBJECT_EN, {}, ("fr",), (), False),
        (OBJECT_EN, {}, ("fr",), ("fr",), True),
        (OBJECT_EN, {}, ("fr-FR",), ("fr_fr",), True),
        (OBJECT_EN, {}, ("fr",), ("fr_FR",), False),
        (OBJECT_EN, {}, ("de", "fr"), ("fr",), True),
        (OBJECT_EN, {"en": OBJECT_EN}, ("en",), (), True),
    ],
)
def test_multilingual_decision(
    source: _RootMember | None,
    members: dict[str, _RootMember],
    locales: tuple[str, ...],
    declared: tuple[str, ...],
    expected: bool,
) -> None:
    document = BaseStructure("en", None, {}, target_locales=declared)
    assert _is_multilingual(_RootLayout(source, members), document, locales) is expected


def test_clone_list_keeps_the_target_order() -> None:
    layout = _RootLayout(
        OBJECT_EN,
        {"en": OBJECT_EN, "fr": _RootMember("fr", 2, True), "de": _RootMember("de", 1, False)},
    )
    assert _clone_locales(layout, ("es", "fr", "de", "fr_FR", "en")) == ("es", "de", "fr_FR")
    assert _clone_locales(layout, ()) == ()


# ---------------------------------------------------------------------------------------------
# The source-root spool


@pytest.mark.parametrize(
    ("original", "selection", "spooled"),
    [
        (
            '{"x": [1, {"y": 2}], "en": { "a" : [ "b" , 1.50 ] , "\\u0063": {} }, "fr": {}}',
            _RootMember("en", 1, True),
            b'{"a":["b",1.50],"\\u0063":{}}',
        ),
        ('{"en": {"a": 1}, "EN": {"a": 2}}', _RootMember("EN", 2, True), b'{"a":2}'),
        ('{"en": {"a": 1}, "EN": {"a": 2}}', _RootMember("en", 1, True), b'{"a":1}'),
        # Reading stops at the end of the source root.
        ('{"en": {"a": "\\u00e9"}, "broken": tru', _RootMember("en", 1, True), b'{"a":"\\u00e9"}'),
    ],
)
def test_the_selected_root_is_spooled_compact(
    tmp_path: Path, original: str, selection: _RootMember, spooled: bytes
) -> None:
    source = tmp_path / "original.json"
    source.write_text(original, encoding="utf-8")
    spool = tmp_path / "source-root.json"
    spool.write_bytes(b"left over from before " * 10)
    _spool_source_root(source, spool, selection, None)
    assert spool.read_bytes() == spooled


@pytest.mark.parametrize(
    ("original", "selection"),
    [
        ("{}", _RootMember("en", 1, True)),
        (" {\n} ", _RootMember("en", 1, True)),
        ('{"fr": {}}', _RootMember("en", 1, True)),
        ('{"en": {}}', _RootMember("en", 2, True)),
    ],
)
def test_a_missing_source_root_cannot_be_spooled(
    tmp_path: Path, original: str, selection: _RootMember
) -> None:
    source = tmp_path / "original.json"
    source.write_text(original, encoding="utf-8")
    with pytest.raises(ValueError, match=UNAVAILABLE):
        _spool_source_root(source, tmp_path / "spool.json", selection, None)


def test_the_spool_pass_fails_on_a_bad_separator(tmp_path: Path) -> None:
    source = tmp_path / "original.json"
    source.write_text('{"x": 1 "en": {}}', encoding="utf-8")
    with pytest.raises(json.JSONDecodeError) as caught:
        _spool_source_root(source, tmp_path / "spool.json", OBJECT_EN, None)
    assert caught.value.msg == "Expected ',' or '}' in top-level JSON object at character offset 9"


# ---------------------------------------------------------------------------------------------
# The whole-document writer, over whole and one-character streams

EXAMPLE = '{"en": {"hi": "Hello"}, "fr": {"hi": "Salut"}, "meta": 1}'
EXAMPLE_OUTPUT = lines(
    "{",
    '  "en": {',
    '    "hi": "Hello"',
    "  },",
    '  "fr": {',
    '    "hi": "Bonjour"',
    "  },",
    '  "meta": 1,',
    '  "de": {',
    '    "hi": "Hallo"',
    "  }",
    "}",
)


def test_the_documented_example(tmp_path: Path, scratch: Callable[[], list[str]]) -> None:
    units = {"hi": unit({"fr": "Bonjour", "de": "Hallo"})}
    assert regenerate(tmp_path, EXAMPLE, units, declared=("fr", "de")) == EXAMPLE_OUTPUT
    assert scratch() == []


@pytest.mark.parametrize("stream", [io.StringIO, OneCharStream], ids=["whole", "one-char"])
def test_the_writer_over_any_stream(
    tmp_path: Path, scratch: Callable[[], list[str]], stream: Callable[[str], Any]
) -> None:
    original = tmp_path / "original.json"
    original.write_text(EXAMPLE, encoding="utf-8")
    locales = ("fr", "de")
    layout = _inspect_root(original, "en", _watched_root_names("en", locales), None)
    with _ReplacementIndex(locales, "en") as index:
        index.add("hi", unit({"fr": "Bonjour", "de": "Hallo"}))
        index.finish()
        assert layout.source is not None
        _spool_source_root(original, index.root_spool_path, layout.source, None)
        output = io.BytesIO()
        reader = _JsonStreamReader(stream(EXAMPLE))
        _write_multilingual_document(reader, output, index, layout, locales, ("de",), 2, None)
        reader.ensure_finished()
    assert output.getvalue() + b"\n" == EXAMPLE_OUTPUT


@pytest.mark.parametrize(
    ("clones", "expected"),
    [
        ((), b"{}"),
        (
            ("fr", "de"),
            b'{\n  "fr": {\n    "hi": "Hello"\n  },\n  "de": {\n    "hi": "Hello"\n  }\n}',
        ),
    ],
)
def test_an_empty_top_level_object_gets_only_the_clones(
    scratch: Callable[[], list[str]], clones: tuple[str, ...], expected: bytes
) -> None:
    with _ReplacementIndex(("fr", "de")) as index:
        index.finish()
        index.root_spool_path.write_bytes(b'{"hi":"Hello"}')
        output = io.BytesIO()
        reader = _JsonStreamReader(io.StringIO(" { } "))
        _write_multilingual_document(
            reader, output, index, _RootLayout(None, {}), ("fr", "de"), clones, 2, None
        )
    assert output.getvalue() == expected


def test_a_discarded_root_is_still_validated(scratch: Callable[[], list[str]]) -> None:
    # The inspection pass would refuse this first; the writer refuses it on its own too.
    original = '{"en": {"hi": "Hello"}, "fr": [1 2]}'
    layout = _RootLayout(OBJECT_EN, {"en": OBJECT_EN, "fr": _RootMember("fr", 1, False)})
    with _ReplacementIndex(("fr",)) as index:
        index.finish()
        index.root_spool_path.write_bytes(b'{"hi":"Hello"}')
        with pytest.raises(json.JSONDecodeError) as caught:
            _write_multilingual_document(
                _JsonStreamReader(io.StringIO(original)),
                io.BytesIO(),
                index,
                layout,
                ("fr",),
                ("fr",),
                2,
                None,
            )
    assert caught.value.msg == "Expected ',' or ']' in JSON array at character offset 34"


HELLO = {"hi": unit({"fr": "Bonjour"})}

GOLDEN = [
    pytest.param(
        '{"en": {"hi": "Hello"}, "fr": {"hi": "Salut"}, "fr": {"hi": "Coucou"}}',
        HELLO,
        ("fr",),
        lines(
            "{",
            '  "en": {',
            '    "hi": "Hello"',
            "  },",
            '  "fr": {',
            '    "hi": "Salut"',
            "  },",
            '  "fr": {',
            '    "hi": "Bonjour"',
            "  }",
            "}",
        ),
        id="only-the-last-duplicate-is-translated",
    ),
    pytest.param(
        '{"en": {"hi": "Hello"}, "fr": {"hi": "Salut"}, "fr": 0}',
        HELLO,
        ("fr",),
        lines(
            "{",
            '  "en": {',
            '    "hi": "Hello"',
            "  },",
            '  "fr": {',
            '    "hi": "Salut"',
            "  },",
            '  "fr": {',
            '    "hi": "Bonjour"',
            "  }",
            "}",
        ),
        id="a-last-duplicate-that-is-no-object-is-cloned",
    ),
    pytest.param(
        '{"en": {"hi": "Hello"}, "fr_FR": {"hi": "Salut"}}',
        {"hi": unit({"fr-FR": "Bonjour", "pt_BR": "Olá"})},
        ("fr-FR", "pt_BR"),
        lines(
            "{",
            '  "en": {',
            '    "hi": "Hello"',
            "  },",
            '  "fr_FR": {',
            '    "hi": "Bonjour"',
            "  },",
            '  "pt_BR": {',
            '    "hi": "Olá"',
            "  }",
            "}",
        ),
        id="root-key-spellings",
    ),
    pytest.param(
        '{"en": {"hi": "Hello"}, "XX": {"hi": "Old"}}',
        {"hi": unit({"xx": "New"})},
        ("xx",),
        lines(
            "{",
            '  "en": {',
            '    "hi": "Hello"',
            "  },",
            '  "XX": {',
            '    "hi": "Old"',
            "  },",
            '  "xx": {',
            '    "hi": "New"',
            "  }",
            "}",
        ),
        id="unknown-tags-match-only-exactly",
    ),
    pytest.param(
        '{"en": {"hi": "Hello"}, "XX": {"hi": "Old"}}',
        {"hi": unit({"XX": "New"})},
        ("XX",),
        lines(
            "{",
            '  "en": {',
            '    "hi": "Hello"',
            "  },",
            '  "XX": {',
            '    "hi": "New"',
            "  }",
            "}",
        ),
        id="unknown-tag-spelled-the-same",
    ),
    pytest.param(
        EXAMPLE,
        {"hi": unit({"en": "Hi!", "fr": "Bonjour"})},
        ("en", "fr"),
        lines(
            "{",
            '  "en": {',
            '    "hi": "Hi!"',
            "  },",
            '  "fr": {',
            '    "hi": "Bonjour"',
            "  },",
            '  "meta": 1',
            "}",
        ),
        id="source-locale-also-a-target",
    ),
    pytest.param(
        '{"en": {}}',
        {},
        ("fr",),
        lines("{", '  "en": {},', '  "fr": {}', "}"),
        id="clone-of-an-empty-root",
    ),
    pytest.param(
        '{"en": {"a": "caf\\u00e9", "n": 1.50, "l": ["x", null]}, "fr": "x"}',
        {"l": unit({"fr": "liste"})},
        ("fr",),
        lines(
            "{",
            '  "en": {',
            '    "a": "caf\\u00e9",',
            '    "n": 1.50,',
            '    "l": [',
            '      "x",',
            "      null",
            "    ]",
            "  },",
            '  "fr": {',
            '    "a": "caf\\u00e9",',
            '    "n": 1.50,',
            '    "l": [',
            '      "liste",',
            "      null",
            "    ]",
            "  }",
            "}",
        ),
        id="untranslated-strings-keep-the-source-spelling",
    ),
    pytest.param(
        '{"$schema": "s.json", "en": {"hi": "Hello"}, "meta": {"v": [1, "x"]}, "fr": {"hi": "Salut"}}',
        {"hi": unit({"fr": "Bonjour"}), "meta.v": unit({"fr": "never"})},
        ("fr",),
        lines(
            "{",
            '  "$schema": "s.json",',
            '  "en": {',
            '    "hi": "Hello"',
            "  },",
            '  "meta": {',
            '    "v": [',
            "      1,",
            '      "x"',
            "    ]",
            "  },",
            '  "fr": {',
            '    "hi": "Bonjour"',
            "  }",
            "}",
        ),
        id="other-members-are-copied-in-place",
    ),
    pytest.param(
        '{"en": {"hi": "Hello"}}',
        {"hi": unit({"fr-FR": "A", "fr_FR": "B"})},
        ("fr-FR", "fr_FR"),
        lines(
            "{",
            '  "en": {',
            '    "hi": "Hello"',
            "  },",
            '  "fr-FR": {',
            '    "hi": "A"',
            "  },",
            '  "fr_FR": {',
            '    "hi": "B"',
            "  }",
            "}",
        ),
        id="two-spellings-without-a-root",
    ),
    pytest.param(
        '{"en": {"hi": "Hello"}, "fr-fr": {"hi": "Salut"}}',
        {"hi": unit({"fr-FR": "A", "fr_FR": "B"})},
        ("fr-FR", "fr_FR"),
        lines(
            "{",
            '  "en": {',
            '    "hi": "Hello"',
            "  },",
            '  "fr-fr": {',
            '    "hi": "B"',
            "  }",
            "}",
        ),
        id="two-spellings-with-a-root",
    ),
    pytest.param(
        '{"en": {"hi": "First"}, "en": {"hi": "Second"}}',
        {},
        ("fr",),
        lines(
            "{",
            '  "en": {',
            '    "hi": "First"',
            "  },",
            '  "en": {',
            '    "hi": "Second"',
            "  },",
            '  "fr": {',
            '    "hi": "Second"',
            "  }",
            "}",
        ),
        id="clones-come-from-the-last-source-root",
    ),
    pytest.param("{ }", HELLO, ("fr",), b"{}\n", id="empty-top-level-object"),
    pytest.param(
        '{"en": {"hi": "Hello"}}',
        {"hi": unit({"de": "Hallo", "fr": "Bonjour"})},
        ("de", "de", "fr"),
        lines(
            "{",
            '  "en": {',
            '    "hi": "Hello"',
            "  },",
            '  "de": {',
            '    "hi": "Hallo"',
            "  },",
            '  "fr": {',
            '    "hi": "Bonjour"',
            "  }",
            "}",
        ),
        id="declared-targets-without-roots-each-once",
    ),
    pytest.param(
        '{"en": {"hi": "Hello", "x": "X"}}',
        {"hi": unit({"fr": "A", "de": "B"}), "other": unit({"fr": "C"}, ["hi"])},
        ("fr", "de"),
        lines(
            "{",
            '  "en": {',
            '    "hi": "Hello",',
            '    "x": "X"',
            "  },",
            '  "fr": {',
            '    "hi": "C",',
            '    "x": "X"',
            "  },",
            '  "de": {',
            '    "hi": "Hello",',
            '    "x": "X"',
            "  }",
            "}",
        ),
        id="a-later-unit-wins-in-every-slot",
    ),
    # Not multilingual: one tree, paths from the top of the file.
    pytest.param(
        '{"de": {"hi": "Hallo"}}',
        {"de.hi": unit({"de": "Neu"})},
        ("de",),
        lines("{", '  "de": {', '    "hi": "Neu"', "  }", "}"),
        id="no-source-root",
    ),
    pytest.param(
        '{"en": "Hello", "de": {"hi": "Hallo"}}',
        {"de.hi": unit({"de": "Neu"}), "hi": unit({"de": "never"})},
        ("de",),
        lines("{", '  "en": "Hello",', '  "de": {', '    "hi": "Neu"', "  }", "}"),
        id="source-root-no-object",
    ),
    pytest.param(
        EXAMPLE,
        {"fr.hi": unit({}, legacy="Legacy"), "hi": unit({}, legacy="never")},
        (),
        lines(
            "{",
            '  "en": {',
            '    "hi": "Hello"',
            "  },",
            '  "fr": {',
            '    "hi": "Legacy"',
            "  },",
            '  "meta": 1',
            "}",
        ),
        id="no-target-locale-at-all",
    ),
]


@pytest.mark.parametrize(("original", "units", "declared", "expected"), GOLDEN)
def test_multilingual_golden_bytes(
    tmp_path: Path,
    scratch: Callable[[], list[str]],
    original: str,
    units: dict[str, Data],
    declared: tuple[str, ...],
    expected: bytes,
) -> None:
    assert regenerate(tmp_path, original, units, declared=declared) == expected
    assert scratch() == []


@pytest.mark.parametrize("value", ["null", '"x"', '["x"]', "1", "true", "{}"])
def test_a_target_root_that_is_no_object_is_replaced_by_a_clone(tmp_path: Path, value: str) -> None:
    original = f'{{"en": {{"hi": "Hello", "bye": "Bye"}}, "f\\u0072": {value}, "x": 1}}'
    units = {"hi": unit({"fr": "Bonjour"}), "bye": unit({"fr": "Au revoir"})}
    expected_fr = ['    "hi": "Bonjour",', '    "bye": "Au revoir"'] if value != "{}" else []
    written = regenerate(tmp_path, original, units, declared=("fr",))
    if value == "{}":
        # An object root is rewritten in place and keeps its own members.
        assert written == lines(
            "{",
            '  "en": {',
            '    "hi": "Hello",',
            '    "bye": "Bye"',
            "  },",
            '  "f\\u0072": {},',
            '  "x": 1',
            "}",
        )
    else:
        assert written == lines(
            "{",
            '  "en": {',
            '    "hi": "Hello",',
            '    "bye": "Bye"',
            "  },",
            '  "f\\u0072": {',
            *expected_fr,
            "  },",
            '  "x": 1',
            "}",
        )


def test_an_undeclared_target_without_a_root_keeps_one_tree(tmp_path: Path) -> None:
    original = '{"en": {"hi": "Hello"}}'
    units = {"en.hi": unit({"fr": "Bonjour"}), "hi": unit({"fr": "never"})}
    written = regenerate(tmp_path, original, units, target_locale="fr")
    assert written == lines("{", '  "en": {', '    "hi": "Bonjour"', "  }", "}")


# ---------------------------------------------------------------------------------------------
# Documents read by the package's own reader


def read_document(path: Path, **options: Any) -> BaseStructure:
    extractor = JsonI18nExtractor(str(path), **options)
    data = dict(extractor.extract(runtime_placeholders=False, inline_placeholders=False))
    return BaseStructure(
        extractor.source_locale,
        extractor.target_locale,
        data,
        target_locales=extractor.target_locales,
    )


def test_a_file_with_only_its_source_root_gets_its_translations(
    tmp_path: Path, scratch: Callable[[], list[str]]
) -> None:
    original = tmp_path / "strings.json"
    original.write_text('{"en": {"hi": "Hello", "menu": {"bye": "Bye"}}}', encoding="utf-8")
    document = read_document(original, source_locale="en")
    # The reader reads one locale root as one tree: its paths begin with the root's name.
    assert [data.extensions["json_path"] for data in document.data.values()] == [
        '["en", "hi"]',
        '["en", "menu", "bye"]',
    ]
    translations = {"en.hi": "Bonjour", "en.menu.bye": "Au revoir"}
    for unit_id, data in document.data.items():
        data.targets = {"fr": TargetData(translations[unit_id])}
    document.target_locales = ("fr",)
    output = tmp_path / "out.json"
    regenerate_json_i18n(document, original, output)
    assert json.loads(output.read_text(encoding="utf-8")) == {
        "en": {"hi": "Hello", "menu": {"bye": "Bye"}},
        "fr": {"hi": "Bonjour", "menu": {"bye": "Au revoir"}},
    }


def test_a_multilingual_file_round_trips_through_the_reader(
    tmp_path: Path, scratch: Callable[[], list[str]]
) -> None:
    original = tmp_path / "translations.json"
    original.write_text(
        '{"en": {"a.b": "One", "n": {"x": "Two", "x": "Three"}}, "de": {"a.b": "Eins"}}',
        encoding="utf-8",
    )
    document = read_document(original)
    assert document.target_locales == ("de",)
    for data in document.data.values():
        data.targets["de"] = TargetData(data.source.upper())
    output = tmp_path / "out.json"
    regenerate_json_i18n(document, original, output, indent=0)
    assert output.read_bytes() == lines(
        "{",
        '"en": {',
        '"a.b": "One",',
        '"n": {',
        '"x": "Two",',
        '"x": "Three"',
        "}",
        "},",
        '"de": {',
        '"a.b": "ONE"',
        "}",
        "}",
    )
    again = read_document(output)
    assert {key: data.targets["de"].text for key, data in again.data.items()} == {
        "a.b": "ONE",
        "n.x": None,
        "n.x#2": None,
    }


def test_separate_files_round_trip_through_the_reader(
    tmp_path: Path, scratch: Callable[[], list[str]]
) -> None:
    source = tmp_path / "en.json"
    source.write_text('{"menu": {"open": "Open", "open": "Open again"}, "n": 3}', encoding="utf-8")
    target = tmp_path / "de.json"
    target.write_text('{"menu": {"open": "Öffnen", "open": "Nochmal"}}', encoding="utf-8")
    document = read_document(source, target_filepath=str(target))
    assert document.target_locale == "de"
    output = tmp_path / "out.json"
    regenerate_json_i18n(document, source, output)
    # Both duplicates share one path, so both take the last unit's text.
    assert output.read_bytes() == lines(
        "{",
        '  "menu": {',
        '    "open": "Nochmal",',
        '    "open": "Nochmal"',
        "  },",
        '  "n": 3',
        "}",
    )
