"""export_base_interchange and export_stream_interchange: golden files, how a unit becomes a
record (ids, targets, states), the errors they raise, and that what they write reads back."""

from __future__ import annotations

import types
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex
from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    StreamingStructure,
    Tags,
    TargetData,
    TextPart,
    TranslationStatus,
)

GOLDEN = Path(__file__).resolve().parent / "golden"


def document(data: dict[str, Any], **header: Any) -> BaseStructure:
    values: dict[str, Any] = {"source_locale": "en", "target_locale": "de"}
    values.update(header)
    if "target_locales" not in values:
        values["target_locales"] = (values["target_locale"],) if values["target_locale"] else ()
    return BaseStructure(data=data, **values)


def office_stream(items: Any, **header: Any) -> StreamingStructure:
    values: dict[str, Any] = {
        "source_locale": "en",
        "target_locale": "de",
        "target_locales": ("de",),
        "extensions": {"input_format": "docx"},
    }
    values.update(header)
    return StreamingStructure(items=items, **values)


def golden_document() -> BaseStructure:
    return document(
        {
            "hello": Data(
                "Hello <b> & \"you\" 'there'",
                target="Hallo",
                status=TranslationStatus.TRANSLATED,
                extensions={"space": "preserve"},
            ),
            "two": Data(
                "Line one\nline two",
                targets={
                    "de": TargetData("Zeile", TranslationStatus.APPROVED),
                    "fr": TargetData("Ligne"),
                },
                status=TranslationStatus.DRAFT,
            ),
            "keyed": Data("Keyed", extensions={"unit_id": "kept-id"}),
            "empty": Data("", targets={"de": TargetData("")}),
        },
        target_locale=None,
        target_locales=(),
        export_timestamp="20240506T070809Z",
        extensions={"tool_name": "Suite", "property.project": "Demo & Co", "input_format": "docx"},
    )


@pytest.mark.parametrize(
    ("output_format", "golden", "header"),
    [
        ("tmx", "export.tmx", {"target_locale": "de", "target_locales": ("de",)}),
        ("xliff", "export.xlf", {"target_locale": "de", "target_locales": ("de",)}),
    ],
)
def test_export_matches_the_golden_file(
    tmp_path: Path, output_format: str, golden: str, header: dict[str, Any]
) -> None:
    source = golden_document()
    for name, value in header.items():
        setattr(source, name, value)
    target = tmp_path / golden
    assert _travex.export_base_interchange(source, str(target), output_format) == 4
    assert target.read_bytes() == (GOLDEN / golden).read_bytes()


def test_stream_export_matches_the_golden_file(tmp_path: Path) -> None:
    source = golden_document()
    stream = office_stream(iter(source.data.items()), extensions=source.extensions)
    target = tmp_path / "stream.xlf"
    assert _travex.export_stream_interchange(stream, str(target), "xliff") == 4
    # The same bytes as the in-memory document gives.
    assert target.read_bytes() == (GOLDEN / "export.xlf").read_bytes()


def test_empty_xliff_document_is_plaintext(tmp_path: Path) -> None:
    target = tmp_path / "out.xlf"
    assert _travex.export_base_interchange(document({}), str(target), "xliff") == 0
    assert target.read_text(encoding="utf-8") == (
        '<?xml version="1.0" encoding="UTF-8"?><xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" '
        'version="1.2"><file original="vemra" datatype="plaintext" source-language="en" '
        'target-language="de"><header/><body></body></file></xliff>\n'
    )


def written_units(path: Path) -> str:
    text = path.read_text(encoding="utf-8")
    return text[text.index("<body>") + 6 : text.index("</body>")]


@pytest.mark.parametrize(
    ("unit", "header", "expected"),
    [
        (
            Data("a", targets={"fr": TargetData("b", TranslationStatus.APPROVED)}),
            {},
            '<trans-unit id="k"><source>a</source><target state="final">b</target></trans-unit>',
        ),
        (
            Data(
                "a",
                target="legacy",
                status=TranslationStatus.NEW,
                targets={"de": TargetData("b", TranslationStatus.UNKNOWN)},
            ),
            {},
            '<trans-unit id="k"><source>a</source><target state="new">b</target></trans-unit>',
        ),
        (
            Data(
                "a", target="legacy", targets={"de": TargetData(None, TranslationStatus.REVIEWED)}
            ),
            {},
            '<trans-unit id="k"><source>a</source></trans-unit>',
        ),
        (
            Data(
                "a", target="t", status=TranslationStatus.REJECTED, targets={"fr": TargetData("x")}
            ),
            {},
            '<trans-unit id="k"><source>a</source><target state="needs-translation">t</target>'
            "</trans-unit>",
        ),
        (
            Data("same", tags=Tags(source_parts=[TextPart("sa"), TextPart("me")])),
            {},
            '<trans-unit id="k"><source>same</source></trans-unit>',
        ),
        (
            Data("a", extensions={"unit_id": "", "property": "x", "propertyx": "y"}),
            {},
            '<trans-unit id="k"><source>a</source></trans-unit>',
        ),
    ],
)
def test_xliff_unit_rules(
    tmp_path: Path, unit: Data, header: dict[str, Any], expected: str
) -> None:
    target = tmp_path / "out.xlf"
    assert (
        _travex.export_base_interchange(document({"k": unit}, **header), str(target), "xliff") == 1
    )
    assert written_units(target) == expected


def test_tmx_export_needs_a_target_locale_for_the_legacy_target(tmp_path: Path) -> None:
    target = tmp_path / "out.tmx"
    source = document({"k": Data("a", target="b")}, target_locale=None, target_locales=())
    with pytest.raises(ValueError, match="^TMX export requires a locale for the selected target$"):
        _travex.export_base_interchange(source, str(target), "tmx")


def duck_document(**overrides: Any) -> types.SimpleNamespace:
    """A document read by attribute name only, able to hold what BaseStructure refuses."""
    values: dict[str, Any] = {
        "source_locale": "en",
        "format_version": "0.1",
        "target_locale": "de",
        "source_language": None,
        "target_language": None,
        "target_locales": ["de"],
        "target_languages": [],
        "export_origin": "",
        "export_timestamp": "",
        "extensions": {},
        "data": {},
    }
    values.update(overrides)
    return types.SimpleNamespace(**values)


@pytest.mark.parametrize(
    ("make", "error", "message"),
    [
        (lambda: document({1: Data("a")}), TypeError, "^'int' object is not an instance of 'str'$"),
        (lambda: document({"k": "text"}), AttributeError, "has no attribute 'extensions'"),
        (lambda: duck_document(data=[]), ValueError, "^BaseStructure.data must be a dict$"),
        (
            lambda: document({"k": Data("a", extensions={"n": 1})}),
            TypeError,
            "^'int' object is not an instance of 'str'$",
        ),
        (lambda: duck_document(extensions=[]), ValueError, "^extensions must be a dict$"),
        (
            lambda: duck_document(target_locales="de"),
            TypeError,
            "^'str' object is not an instance of 'Sequence'$",
        ),
        (
            lambda: duck_document(target_languages=[1]),
            TypeError,
            "^'int' object is not an instance of 'str'$",
        ),
        (
            lambda: duck_document(source_locale=None),
            TypeError,
            "^'None' is not an instance of 'str'$",
        ),
        (
            lambda: duck_document(target_locale=5),
            TypeError,
            "^'int' object is not an instance of 'str'$",
        ),
        (lambda: object(), AttributeError, "source_locale"),
    ],
)
def test_reading_errors_are_raised(
    tmp_path: Path, make: Any, error: type[Exception], message: str
) -> None:
    with pytest.raises(error, match=message):
        _travex.export_base_interchange(make(), str(tmp_path / "out.xlf"), "xliff")


def test_output_format_is_checked_first(tmp_path: Path) -> None:
    with pytest.raises(ValueError, match="^format_name must be 'tmx' or 'xliff', got \"XLIFF\"$"):
        _travex.export_base_interchange(object(), str(tmp_path / "out"), "XLIFF")
    with pytest.raises(ValueError, match="^format_name must be 'tmx' or 'xliff', got \"po\"$"):
        _travex.export_stream_interchange(object(), str(tmp_path / "out"), "po")
    assert not (tmp_path / "out").exists()


def test_a_dict_that_changes_size_while_written_fails(tmp_path: Path) -> None:
    data: dict[str, Any] = {}
    added = iter(range(1000))

    class Growing:
        source = "a"
        target = None
        targets: dict[str, Any] = {}
        plural = None
        tags = None
        meta = Data("x").meta
        status = "unknown"
        comments: list[Any] = []
        previous_context = None
        next_context = None

        @property
        def extensions(self) -> dict[str, str]:
            data[f"later{next(added)}"] = Data("b")
            return {}

    data["k"] = Growing()
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        _travex.export_base_interchange(document(data), str(tmp_path / "out.xlf"), "xliff")


def test_uncreatable_output_is_an_os_error(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError):
        _travex.export_base_interchange(document({}), str(tmp_path / "no" / "out.tmx"), "tmx")


@pytest.mark.parametrize(
    ("items", "message"),
    [
        ([["k", Data("a")]], "Office stream items must be (unit_id, Data) tuples"),
        ([("k", Data("a"), None)], "Office stream items must be (unit_id, Data) tuples"),
        (
            [("a\x07b", Data("a"))],
            'Office unit "a\\\\u{7}b" contains a character not permitted in XML 1.0',
        ),
        (
            [("k", Data("a")), ("p", Data("b", extensions={"property.x": "y"}))],
            'Office unit "p" cannot be represented by the native XLIFF exporter',
        ),
        (
            [("k", Data("a", extensions={"data_type": "\x01"}))],
            "Office XLIFF datatype contains a character not permitted in XML 1.0",
        ),
    ],
)
def test_stream_items_that_fail(tmp_path: Path, items: list[Any], message: str) -> None:
    target = tmp_path / "out.xlf"
    with pytest.raises(ValueError) as caught:
        _travex.export_stream_interchange(office_stream(iter(items)), str(target), "xliff")
    assert str(caught.value) == message.replace("\\\\", "\\")
    # Whether it comes before the file is created or at a later item, nothing is left.
    assert list(tmp_path.iterdir()) == []


def test_stream_errors_of_the_iterator_are_raised(tmp_path: Path) -> None:
    def items() -> Iterator[tuple[str, Data]]:
        yield "k", Data("a")
        raise LookupError("source went away")

    with pytest.raises(LookupError, match="source went away"):
        _travex.export_stream_interchange(
            office_stream(items()), str(tmp_path / "out.xlf"), "xliff"
        )
    with pytest.raises(TypeError):
        _travex.export_stream_interchange(office_stream(5), str(tmp_path / "other.xlf"), "xliff")
    assert list(tmp_path.iterdir()) == []


def test_stream_without_items_is_plaintext(tmp_path: Path) -> None:
    target = tmp_path / "out.xlf"
    assert _travex.export_stream_interchange(office_stream(iter(())), str(target), "xliff") == 0
    assert 'datatype="plaintext"' in target.read_text(encoding="utf-8")


@pytest.mark.parametrize("output_format", ["tmx", "xliff"])
def test_written_files_read_back(tmp_path: Path, output_format: str) -> None:
    target = tmp_path / f"out.{output_format}"
    source = golden_document()
    source.target_locale = "de"
    source.target_locales = ("de",)
    assert _travex.export_base_interchange(source, str(target), output_format) == 4
    reader = _travex.Reader(str(target), output_format)
    records = reader.read_batch()
    reader.close()
    assert [r[2] for r in records] == [unit.source for unit in source.data.values()]
    assert [r[5] for r in records] == [
        "translated",
        "draft" if output_format == "tmx" else "approved",
        "unknown",
        "unknown",
    ]
    expected_targets = {
        "tmx": [[("de", "Hallo")], [("de", "Zeile"), ("fr", "Ligne")], [], [("de", "")]],
        "xliff": [[("de", "Hallo")], [("de", "Zeile")], [], [("de", "")]],
    }
    assert [r[4] for r in records] == expected_targets[output_format]


@pytest.mark.parametrize("streamed", [False, True])
def test_projected_placeholders_are_written_as_their_text(tmp_path: Path, streamed: bool) -> None:
    unit = _travex.project_data_placeholders(
        Data("Hello %s and {name}", target="Hallo %s und {name}")
    )
    assert "{VEMRA_P1}" in unit.source
    target = tmp_path / "out.xlf"
    if streamed:
        written = _travex.export_stream_interchange(
            office_stream(iter([("k", unit)])), str(target), "xliff"
        )
    else:
        written = _travex.export_base_interchange(document({"k": unit}), str(target), "xliff")
    assert written == 1
    assert written_units(target) == (
        '<trans-unit id="k"><source>Hello %s and {name}</source><target>Hallo %s und {name}</target>'
        "</trans-unit>"
    )


# --- Declines and failures after the output was opened leave the target as it was ------------

OLD = b"the old target, kept"
COMMENT = [Comment("a note the plain record cannot carry")]


def _stream_items_then(failure: BaseException) -> Iterator[tuple[str, Data]]:
    yield "k", Data("a")
    raise failure


# Each call fails or declines after the first unit was written.
GIVEN_UP: list[tuple[str, Any, type[BaseException] | None]] = [
    (
        "base_declines_at_a_unit",
        lambda path: _travex.export_base_interchange(
            document({"a": Data("a"), "b": Data("b", comments=COMMENT)}),
            path,
            "xliff",
        ),
        None,
    ),
    (
        "base_fails_at_a_key",
        lambda path: _travex.export_base_interchange(
            document({"a": Data("a"), 2: Data("b")}), path, "tmx"
        ),
        TypeError,
    ),
    (
        "base_fails_at_a_unit",
        lambda path: _travex.export_base_interchange(
            document({"a": Data("a"), "b": Data("b", extensions={"n": 1})}), path, "xliff"
        ),
        TypeError,
    ),
    (
        "stream_fails_at_an_item",
        lambda path: _travex.export_stream_interchange(
            office_stream(iter([("k", Data("a")), ["p", Data("b")]])), path, "xliff"
        ),
        ValueError,
    ),
    (
        "stream_cannot_represent_a_unit",
        lambda path: _travex.export_stream_interchange(
            office_stream(iter([("k", Data("a")), ("p", Data("b", comments=COMMENT))])),
            path,
            "xliff",
        ),
        ValueError,
    ),
    (
        "stream_items_fail",
        lambda path: _travex.export_stream_interchange(
            office_stream(_stream_items_then(LookupError("gone"))), path, "xliff"
        ),
        LookupError,
    ),
    (
        "stream_interrupted",
        lambda path: _travex.export_stream_interchange(
            office_stream(_stream_items_then(KeyboardInterrupt())), path, "xliff"
        ),
        KeyboardInterrupt,
    ),
]


@pytest.mark.parametrize("existing", [False, True], ids=["no_target", "existing_target"])
@pytest.mark.parametrize(
    ("call", "error"), [(c, e) for _, c, e in GIVEN_UP], ids=[n for n, _, _ in GIVEN_UP]
)
def test_an_export_given_up_leaves_the_target_as_it_was(
    tmp_path: Path, call: Any, error: type[BaseException] | None, existing: bool
) -> None:
    target = tmp_path / "out.xlf"
    if existing:
        target.write_bytes(OLD)
    if error is None:
        assert call(str(target)) is None
    else:
        with pytest.raises(error):
            call(str(target))
    assert [path.name for path in tmp_path.iterdir()] == (["out.xlf"] if existing else [])
    if existing:
        assert target.read_bytes() == OLD


@pytest.mark.parametrize("output_format", ["tmx", "xliff"])
def test_a_finished_export_replaces_the_target_whole(tmp_path: Path, output_format: str) -> None:
    target = tmp_path / "out"
    target.write_bytes(OLD)
    units = {f"u{i}": Data(f"Hello {i}", target=f"Hallo {i}") for i in range(3)}
    assert _travex.export_base_interchange(document(units), str(target), output_format) == 3
    assert [path.name for path in tmp_path.iterdir()] == ["out"]
    assert target.read_bytes().endswith(b"</xliff>\n" if output_format == "xliff" else b"</tmx>\n")
    # Written under a hidden name beside the target, so a missing directory is the target's.
    with pytest.raises(FileNotFoundError) as caught:
        _travex.export_base_interchange(document(units), str(tmp_path / "no" / "out"), "tmx")
    assert caught.value.filename == str(tmp_path / "no" / "out")
