"""Line format through `vemra._travex`: lexical rules, preamble, unit and
sub-block grammar, the reader's projection, and the writer's canonical form.

Each fault is pinned with its code, line, column and message; each accepted
input is checked for the data-model values it decodes to."""

from __future__ import annotations

import os
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from vemra import _travex
from vemra.data.structure import (
    AdjacentContext,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType

from ..conftest import BATCH_SIZES, header_kwargs

HEADER = 'document {\n  source_locale = "en"\n}\n'
PREAMBLE = "@vemra 1\n" + HEADER  # lines 1 to 4


def unit(body: str, unit_id: str = "u") -> str:
    """A document with one unit whose body follows `source = "s"` (line 6)."""
    return PREAMBLE + f'unit "{unit_id}" {{\n  source = "s"\n' + body + "}\n"


def read_everything(path: Path, batch_size: int = 256) -> list[tuple[str, Data]]:
    reader = _travex.VemraReader(str(path))
    units: list[tuple[str, Data]] = []
    try:
        while batch := reader.read_batch(batch_size):
            units.extend(batch)
    finally:
        reader.close()
    return units


def fault_of(path: Path, batch_size: int = 256) -> BaseException:
    with pytest.raises((ValueError, OSError)) as info:
        read_everything(path, batch_size)
    return info.value


def only_unit(path: Path) -> Data:
    units = read_everything(path)
    assert len(units) == 1
    return units[0][1]


# ---------------------------------------------------------------- lexical layer


# A comment line is still checked for UTF-8 and length before it is recognised.
def test_invalid_utf8_comment_is_refused(temp_file: Callable[..., Path]) -> None:
    path = temp_file(PREAMBLE.encode("utf-8") + b"# \xff\n", suffix=".vemra")
    assert fault_of(path).args == ("VMR002 at line 5, column 3: input is not valid UTF-8",)


def test_over_long_comment_is_refused(temp_file: Callable[..., Path]) -> None:
    path = temp_file(PREAMBLE + "#" + "a" * 1048576 + "\n", suffix=".vemra")
    assert fault_of(path).args == ("VMR003 at line 5, column 1048577: line exceeds 1048576 bytes",)


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_crlf_reads_exactly_like_lf(temp_file: Callable[..., Path], batch_size: int) -> None:
    body = (
        unit('  target "de" {\n    text = "t"\n    status = draft\n  }\n  extension "k" = "v"\n')
        + unit("", unit_id="w")[len(PREAMBLE) :]
    )
    lf = read_everything(temp_file(body, suffix=".vemra"), batch_size)
    crlf = read_everything(temp_file(body.replace("\n", "\r\n"), suffix=".vemra"), batch_size)
    assert crlf == lf
    assert [uid for uid, _ in lf] == ["u", "w"]
    assert lf[0][1].targets["de"] == TargetData("t", TranslationStatus.DRAFT)


def test_blank_and_comment_lines_are_skipped(temp_file: Callable[..., Path]) -> None:
    body = unit(
        '    \n\t# tab-indented note\n     # odd-indented note\n  target = "x"   \n'
        + " " * 32
        + "\n"
    )
    assert only_unit(temp_file(body, suffix=".vemra")).target == "x"


@pytest.mark.parametrize(
    ("literal", "value"),
    [
        ('"\\ud83d\\ude00"', "\U0001f600"),
        ('"\\uD83D\\uDE00"', "\U0001f600"),
        ('"a/b"', "a/b"),
        ('"a\\/b"', "a/b"),
        ('"\\"\\\\\\b\\f\\n\\r\\t"', '"\\\b\f\n\r\t'),
        ('"\\u00e9\x7f"', "é\x7f"),
        ('""', ""),
    ],
)
def test_quoted_string_values(temp_file: Callable[..., Path], literal: str, value: str) -> None:
    assert only_unit(temp_file(unit(f"  target = {literal}\n"), suffix=".vemra")).target == value


@pytest.mark.parametrize(
    ("literal", "value"),
    [
        ("9223372036854775807", 9223372036854775807),
        ("-9223372036854775808", -9223372036854775808),
        ("007", 7),
        ("-0", 0),
    ],
)
def test_integer_values(temp_file: Callable[..., Path], literal: str, value: int) -> None:
    data = only_unit(
        temp_file(unit(f"  meta {{\n    usage_count={literal}\n  }}\n"), suffix=".vemra")
    )
    assert data.meta == Meta(usage_count=value)


@pytest.mark.parametrize("spacing", ['target="x"', 'target   =   "x"'])
def test_spaces_around_equals_are_optional(temp_file: Callable[..., Path], spacing: str) -> None:
    assert only_unit(temp_file(unit(f"  {spacing}\n"), suffix=".vemra")).target == "x"


def test_named_block_without_blanks(temp_file: Callable[..., Path]) -> None:
    data = only_unit(temp_file(unit('  target"de"{\n  }\n'), suffix=".vemra"))
    assert data.targets == {"de": TargetData()}


# ------------------------------------------------------------- magic and header


@pytest.mark.parametrize(
    "preamble",
    [
        "@vemra 1   \ndocument {\n",
        "\n# lead\n  # indented note\n@vemra 1\ndocument{\n",
        "@vemra 1\ndocument {   \n",
    ],
)
def test_accepted_preambles(temp_file: Callable[..., Path], preamble: str) -> None:
    reader = _travex.VemraReader(
        str(temp_file(preamble + '  source_locale = "en"\n}\n', suffix=".vemra"))
    )
    assert reader.source_locale == "en"
    assert (reader.format_version, reader.export_origin, reader.export_timestamp) == ("0.1", "", "")
    assert (reader.target_locale, reader.source_language, reader.target_language) == (
        None,
        None,
        None,
    )
    assert (reader.target_locales, reader.target_languages, reader.extensions) == ([], [], {})
    assert reader.read_batch() == []


def test_document_values_are_stored_as_written(temp_file: Callable[..., Path]) -> None:
    path = temp_file(
        '@vemra 1\ndocument {\n  extension "b" = "2"\n  target_locales = []\n  format_version = "9.9"\n'
        '  source_locale = "not a locale"\n  target_languages = [ "x" , "y" ]\n  extension "a" = "1"\n}\n',
        suffix=".vemra",
    )
    reader = _travex.VemraReader(str(path))
    assert reader.source_locale == "not a locale"
    assert reader.format_version == "9.9"
    assert reader.target_locales == []
    assert reader.target_languages == ["x", "y"]
    assert list(reader.extensions.items()) == [("b", "2"), ("a", "1")]


# ------------------------------------------------------------------- unit block


def test_source_only_unit_has_every_default(temp_file: Callable[..., Path]) -> None:
    data = only_unit(temp_file(unit(""), suffix=".vemra"))
    assert data == Data("s")
    assert data.target is None and data.targets == {} and data.tags is None and data.plural is None
    assert data.previous_context is None and data.next_context is None
    assert data.status is TranslationStatus.UNKNOWN
    assert data.meta == Meta() and data.comments == [] and data.extensions == {}


def test_unit_entries_in_any_order(temp_file: Callable[..., Path]) -> None:
    data = only_unit(
        temp_file(
            PREAMBLE
            + 'unit "u" {\n  extension "z" = "1"\n  target "fr" {\n  }\n  status = approved\n'
            '  comment {\n    context = "one"\n  }\n  target = "legacy"\n  target "de" {\n  }\n'
            '  comment {\n    context = "two"\n  }\n  source = "late"\n  extension "a" = "2"\n}\n',
            suffix=".vemra",
        )
    )
    assert data.source == "late"
    assert data.target == "legacy"
    assert list(data.targets) == ["fr", "de"]
    assert data.status is TranslationStatus.APPROVED
    assert [c.context for c in data.comments] == ["one", "two"]
    assert list(data.extensions.items()) == [("z", "1"), ("a", "2")]


@pytest.mark.parametrize(
    "word", ["new", "draft", "translated", "reviewed", "approved", "rejected", "unknown"]
)
def test_every_status_word(temp_file: Callable[..., Path], word: str) -> None:
    data = only_unit(
        temp_file(
            unit(f'  status = {word}\n  target "de" {{\n    status = {word}\n  }}\n'),
            suffix=".vemra",
        )
    )
    assert data.status is TranslationStatus(word)
    assert data.targets["de"].status is TranslationStatus(word)


def test_full_target_block(temp_file: Callable[..., Path]) -> None:
    data = only_unit(
        temp_file(
            unit(
                '  target "de" {\n    extension "x" = "1"\n    comment {\n      context = "c1"\n    }\n'
                '    meta {\n      updated = "u"\n    }\n    plural {\n      variant = "v"\n    }\n'
                '    tags {\n      parts {\n        code = "1"\n      }\n    }\n    status = reviewed\n'
                '    text = "t"\n    comment {\n      context = "c2"\n    }\n    extension "k" = "2"\n  }\n'
            ),
            suffix=".vemra",
        )
    )
    assert data.targets == {
        "de": TargetData(
            "t",
            TranslationStatus.REVIEWED,
            TargetTags({}, [CodePart("1")]),
            Plural("v"),
            Meta(updated="u"),
            [Comment("c1"), Comment("c2")],
            {"x": "1", "k": "2"},
        )
    }


def test_same_key_in_unit_target_and_next_unit_is_accepted(temp_file: Callable[..., Path]) -> None:
    text = unit('  extension "k" = "1"\n  target "de" {\n    extension "k" = "2"\n  }\n')
    text += 'unit "v" {\n  source = "s"\n  extension "k" = "3"\n  target "de" {\n  }\n}\n'
    units = dict(read_everything(temp_file(text, suffix=".vemra")))
    assert units["u"].extensions == {"k": "1"}
    assert units["u"].targets["de"].extensions == {"k": "2"}
    assert units["v"].extensions == {"k": "3"}


# ------------------------------------------------------------------- sub-blocks


def test_tags_with_only_source_parts(temp_file: Callable[..., Path]) -> None:
    data = only_unit(
        temp_file(
            unit(
                '  tags {\n    source_parts {\n      text = "a"\n      code = "1"\n      text = "b"\n    }\n  }\n'
            ),
            suffix=".vemra",
        )
    )
    assert data.tags == Tags({}, {}, [TextPart("a"), CodePart("1"), TextPart("b")], [])


def test_tag_maps_keep_file_order_and_defaults(temp_file: Callable[..., Path]) -> None:
    data = only_unit(
        temp_file(
            unit(
                '  tags {\n    source_tag "2" {\n      type = b.open\n      id = "x"\n    }\n'
                '    target_tag "2" {\n      id = "y"\n      type = placeholder.standalone\n'
                '      attribute "b" = "1"\n      attribute "a" = "2"\n      attribute_data = "d"\n'
                '      position = -9223372036854775808\n      order = 4\n      pair_id = "p"\n'
                '      original_name = "n"\n      original_text = "t"\n    }\n'
                '    source_tag "1" {\n      id = "z"\n      type = b.close\n    }\n  }\n'
            ),
            suffix=".vemra",
        )
    )
    assert data.tags is not None
    assert list(data.tags.source_tag_map) == ["2", "1"]
    # The label is the map key; the `id` is independent of it.
    assert data.tags.source_tag_map["2"] == TieData(
        "x", TieType.B_OPEN, {}, "", 0, 0, None, None, None
    )
    target_tie = data.tags.target_tag_map["2"]
    assert target_tie == TieData(
        "y",
        TieType.PLACEHOLDER_STANDALONE,
        {"b": "1", "a": "2"},
        "d",
        -9223372036854775808,
        4,
        "p",
        "n",
        "t",
    )
    assert list(target_tie.attributes) == ["b", "a"]
    assert data.tags.source_parts == [] and data.tags.target_parts == []


def test_target_tags_block(temp_file: Callable[..., Path]) -> None:
    data = only_unit(
        temp_file(
            unit(
                '  target "de" {\n    tags {\n      tag "k" {\n        id = "1"\n        type = i.open\n'
                '      }\n      parts {\n        text = "a"\n        code = "k"\n      }\n    }\n  }\n'
            ),
            suffix=".vemra",
        )
    )
    assert data.targets["de"].tags == TargetTags(
        {"k": TieData("1", TieType.I_OPEN, {}, "", 0, 0, None, None, None)},
        [TextPart("a"), CodePart("k")],
    )


def test_empty_sub_blocks(temp_file: Callable[..., Path]) -> None:
    data = only_unit(
        temp_file(
            unit(
                "  tags {\n    source_parts {\n    }\n  }\n  meta {\n  }\n  previous_context {\n  }\n"
                '  comment {\n    context = ""\n    origin {\n    }\n  }\n'
            ),
            suffix=".vemra",
        )
    )
    assert data.tags == Tags({}, {}, [], [])
    assert data.meta == Meta()
    assert data.previous_context == AdjacentContext(None, None, None, {})
    assert data.comments == [Comment("", None, Origin(None, None, None, {}), None, {})]


@pytest.mark.parametrize("word", ["generic", "zero", "one", "two", "few", "many", "other"])
def test_plural_categories(temp_file: Callable[..., Path], word: str) -> None:
    data = only_unit(
        temp_file(
            unit(f'  plural {{\n    category = {word}\n    variant = "v"\n  }}\n'), suffix=".vemra"
        )
    )
    assert data.plural == Plural("v", None, PluralCategory(word), {})


def test_full_plural_meta_comment_and_contexts(temp_file: Callable[..., Path]) -> None:
    data = only_unit(
        temp_file(
            unit(
                '  plural {\n    variant = "v"\n    count = -2\n    extension "e" = "1"\n  }\n'
                '  meta {\n    min_length = -1\n    max_length = 0\n    updated = ""\n    created = "c"\n'
                '    first_used = "f"\n    last_used = "l"\n    usage_count = 3\n    extension "m" = "2"\n  }\n'
                '  comment {\n    extension "x" = "3"\n    context_key = "ck"\n'
                '    origin {\n      creator_id = "me"\n    }\n    timestamp = "ts"\n    context = "text"\n  }\n'
                '  next_context {\n    unit_id = "n"\n  }\n'
                '  previous_context {\n    extension "p" = "4"\n    target = "t"\n    source = "s"\n    unit_id = "p"\n  }\n'
            ),
            suffix=".vemra",
        )
    )
    assert data.plural == Plural("v", -2, None, {"e": "1"})
    assert data.meta == Meta(3, "l", "f", "c", "", 0, -1, {"m": "2"})
    assert data.comments == [Comment("text", "ts", Origin(None, None, "me", {}), "ck", {"x": "3"})]
    assert data.next_context == AdjacentContext("n", None, None, {})
    assert data.previous_context == AdjacentContext("p", "s", "t", {"p": "4"})


# ----------------------------------------------------------- reader projection


def test_projection_of_a_found_target(temp_file: Callable[..., Path]) -> None:
    text = unit(
        '  status = draft\n  plural {\n    variant = "unit"\n  }\n'
        '  meta {\n    usage_count = 1\n    created = "uc"\n    extension "a" = "1"\n    extension "b" = "2"\n  }\n'
        '  comment {\n    context = "unit comment"\n  }\n'
        '  tags {\n    source_parts {\n      text = "src"\n    }\n    target_parts {\n      text = "old"\n    }\n  }\n'
        '  target "fr" {\n    text = "fr"\n  }\n'
        '  target "de" {\n    text = "de"\n    status = reviewed\n    plural {\n      variant = "de"\n    }\n'
        '    meta {\n      created = "dc"\n      extension "b" = "3"\n      extension "c" = "4"\n    }\n'
        '    comment {\n      context = "de comment"\n    }\n  }\n'
    )
    reader = _travex.VemraReader(str(temp_file(text, suffix=".vemra")))
    [(uid, data)] = reader.read_target_batch("de")
    assert uid == "u"
    assert data.target == "de"
    assert data.targets == {}
    assert data.status is TranslationStatus.REVIEWED
    assert data.plural == Plural("de")
    assert data.meta == Meta(usage_count=1, created="dc", extensions={"a": "1", "b": "3", "c": "4"})
    assert list(data.meta.extensions) == ["a", "b", "c"]
    assert data.comments == [Comment("de comment")]
    # The unit has tags and the target none: the target side is emptied, the source side kept.
    assert data.tags == Tags({}, {}, [TextPart("src")], [])


def test_projection_keeps_unit_values_the_target_does_not_set(
    temp_file: Callable[..., Path],
) -> None:
    text = unit(
        '  status = approved\n  plural {\n    variant = "unit"\n  }\n  comment {\n    context = "keep"\n  }\n'
        '  target "de" {\n  }\n'
    )
    [(_, data)] = _travex.VemraReader(str(temp_file(text, suffix=".vemra"))).read_target_batch("de")
    assert data.target is None
    assert data.status is TranslationStatus.APPROVED
    assert data.plural == Plural("unit")
    assert data.comments == [Comment("keep")]
    assert data.tags is None


def test_projection_of_a_missing_locale_keeps_everything_but_the_target(
    temp_file: Callable[..., Path],
) -> None:
    text = unit(
        '  target = "legacy"\n  status = draft\n  extension "k" = "v"\n'
        '  tags {\n    source_parts {\n      text = "a"\n    }\n    target_parts {\n      text = "b"\n    }\n'
        '    target_tag "1" {\n      id = "1"\n      type = b.open\n    }\n  }\n'
        '  target "fr" {\n    text = "fr"\n  }\n'
    )
    path = temp_file(text, suffix=".vemra")
    [(_, data)] = _travex.VemraReader(str(path)).read_target_batch("de", "fr")
    assert data.target is None
    assert data.targets == {}
    assert data.status is TranslationStatus.DRAFT
    assert data.extensions == {"k": "v"}
    assert data.tags == Tags({}, {}, [TextPart("a")], [])
    assert _travex.VemraReader(str(path)).read_target_batch("de", "fr", False) == []
    # The legacy target belongs to the legacy locale: kept whole, the other targets dropped.
    [(_, kept)] = _travex.VemraReader(str(path)).read_target_batch("de", "de", False)
    assert kept.target == "legacy"
    assert kept.targets == {}
    assert kept.tags is not None and kept.tags.target_parts == [TextPart("b")]


def test_closed_reader_refuses_target_batches(temp_file: Callable[..., Path]) -> None:
    reader = _travex.VemraReader(str(temp_file(PREAMBLE, suffix=".vemra")))
    reader.close()
    with pytest.raises(RuntimeError, match="^Vemra reader is closed$"):
        reader.read_target_batch("de")


# ---------------------------------------------------------------------- writer


def written(tmp_path: Path, data: Any, unit_id: str = "u1") -> str:
    path = tmp_path / "w.vemra"
    writer = _travex.VemraWriter(str(path), **header_kwargs())
    writer.write(unit_id, data)
    writer.close()
    text = path.read_text(encoding="utf-8")
    assert text.startswith("@vemra 1\n" + HEADER + "\n")
    return text[len("@vemra 1\n" + HEADER) + 1 :]


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (Data(""), 'unit "u1" {\n  source = ""\n}\n'),
        (
            Data("a", targets={"de": TargetData(None, TranslationStatus.DRAFT)}),
            'unit "u1" {\n  source = "a"\n  target "de" {\n    status = draft\n  }\n}\n',
        ),
        (
            Data(
                "a",
                targets={
                    "de": TargetData("t", TranslationStatus.REJECTED, meta=Meta(last_used="l"))
                },
            ),
            'unit "u1" {\n  source = "a"\n  target "de" {\n    text = "t"\n    status = rejected\n'
            '    meta {\n      last_used = "l"\n    }\n  }\n}\n',
        ),
        (
            Data(
                "a",
                tags=Tags(
                    {"1": TieData("i", TieType.B_OPEN, {}, "", 0, 0, None, None, None)}, {}, [], []
                ),
            ),
            'unit "u1" {\n  source = "a"\n  tags {\n    source_tag "1" {\n      id = "i"\n      type = b.open\n'
            "    }\n  }\n}\n",
        ),
        (
            Data(
                "a",
                tags=Tags(
                    {},
                    {"k": TieData("i", TieType.SPAN_CLOSE, {}, "ad", 3, 7, None, "n", None)},
                    [],
                    [CodePart("k")],
                ),
            ),
            'unit "u1" {\n  source = "a"\n  tags {\n    target_tag "k" {\n      id = "i"\n      type = span.close\n'
            '      attribute_data = "ad"\n      position = 3\n      order = 7\n      original_name = "n"\n'
            '    }\n    target_parts {\n      code = "k"\n    }\n  }\n}\n',
        ),
        (
            Data("a", meta=Meta(usage_count=0, max_length=-1, min_length=0, updated="")),
            'unit "u1" {\n  source = "a"\n  meta {\n    usage_count = 0\n    updated = ""\n'
            "    max_length = -1\n    min_length = 0\n  }\n}\n",
        ),
        (Data("a", meta=Meta()), 'unit "u1" {\n  source = "a"\n}\n'),
        (
            Data("a", plural=Plural("", None, PluralCategory.GENERIC, {"e": "1"})),
            'unit "u1" {\n  source = "a"\n  plural {\n    variant = ""\n    category = generic\n'
            '    extension "e" = "1"\n  }\n}\n',
        ),
        (
            Data(
                "a",
                status=TranslationStatus.REVIEWED,
                comments=[Comment("c", "ts", None, None, {"k": "v"})],
                next_context=AdjacentContext(None, "s", "t", {"x": "y"}),
                previous_context=AdjacentContext(None, None, None, {}),
            ),
            'unit "u1" {\n  source = "a"\n  status = reviewed\n  comment {\n    context = "c"\n'
            '    timestamp = "ts"\n    extension "k" = "v"\n  }\n  previous_context {\n  }\n'
            '  next_context {\n    source = "s"\n    target = "t"\n    extension "x" = "y"\n  }\n}\n',
        ),
        (
            Data("\x00\x1b\x08\x0c\n\r\t\\"),
            'unit "u1" {\n  source = "\\u0000\\u001b\\b\\f\\n\\r\\t\\\\"\n}\n',
        ),
    ],
)
def test_unit_canonical_form(tmp_path: Path, data: Data, expected: str) -> None:
    assert written(tmp_path, data) == expected


def test_written_units_read_back_equal(tmp_path: Path) -> None:
    data = Data(
        "a\x00\U0001f600",
        targets={
            "de": TargetData(
                "t", TranslationStatus.DRAFT, TargetTags({}, [TextPart("x")]), Plural("p")
            )
        },
        tags=Tags(
            {
                '"': TieData(
                    "i", TieType.PLACEHOLDER_STANDALONE, {"\\": "\n"}, "", -1, 0, "", "", ""
                )
            },
            {},
            [],
            [],
        ),
        meta=Meta(usage_count=-5),
    )
    path = tmp_path / "r.vemra"
    writer = _travex.VemraWriter(str(path), **header_kwargs())
    writer.write("\t", data)
    writer.close()
    assert read_everything(path) == [("\t", data)]


def test_label_counts_towards_the_line_limit(tmp_path: Path) -> None:
    # `unit "…" {` is 4 + 1 + quoted id + 2: an id of 1,048,567 letters makes 1,048,576 bytes.
    ok = tmp_path / "ok.vemra"
    writer = _travex.VemraWriter(str(ok), **header_kwargs())
    writer.write("a" * 1048567, Data("x"))
    writer.close()
    assert max(len(line) for line in ok.read_bytes().split(b"\n")) == 1048576
    bad = tmp_path / "bad.vemra"
    writer = _travex.VemraWriter(str(bad), **header_kwargs())
    with pytest.raises(ValueError) as info:
        writer.write("\x01" * 174762, Data("x"))  # each escaped as six bytes
    assert str(info.value) == "canonical line is 1048581 bytes; maximum is 1048576 bytes"
    assert not bad.exists()
    assert writer.closed is True


class Twin(str):
    """A key equal in text to another but a distinct dictionary key, so that a
    dictionary can carry the same text twice (the writer must refuse it)."""

    def __hash__(self) -> int:
        return id(self)

    def __eq__(self, other: object) -> bool:
        return self is other


def twice(key: str, value: Any = "v") -> dict[Any, Any]:
    return {Twin(key): value, Twin(key): value}


TIE = TieData("i", TieType.B_OPEN, {}, "", 0, 0, None, None, None)


@pytest.mark.parametrize(
    ("data", "message"),
    [
        (
            Data("a", comments=[Comment("c", origin=Origin(extensions=twice("o")))]),
            'duplicate key "o" in unit "u1".comments[0].origin.extensions',
        ),
        (
            Data("a", previous_context=AdjacentContext(extensions=twice("p"))),
            'duplicate key "p" in unit "u1".previous_context.extensions',
        ),
        (
            Data("a", tags=Tags(twice("1", TIE), {}, [], [])),
            'duplicate key "1" in unit "u1".tags.source_tag_map',
        ),
        (
            Data("a", tags=Tags({}, {'t"': TieData("i", TieType.B_OPEN, twice("x"))}, [], [])),
            'duplicate key "x" in unit "u1".tags.target_tag_map["t\\""].attributes',
        ),
        (
            Data("a", targets={"de": TargetData(extensions=twice("k"))}),
            'duplicate key "k" in unit "u1".targets["de"].extensions',
        ),
        (
            Data("a", targets={"de": TargetData(plural=Plural("v", extensions=twice("k")))}),
            'duplicate key "k" in unit "u1".targets["de"].plural.extensions',
        ),
        (
            Data("a", targets={"de": TargetData(tags=TargetTags(twice("t", TIE), []))}),
            'duplicate key "t" in unit "u1".targets["de"].tags.tag_map',
        ),
        # The first repeated list in checking order is the one reported.
        (
            Data("a", extensions=twice("e"), targets=twice("de", TargetData())),
            'duplicate key "de" in unit "u1".targets',
        ),
        (
            Data("a", meta=Meta(extensions=twice("m")), plural=Plural("v", extensions=twice("p"))),
            'duplicate key "p" in unit "u1".plural.extensions',
        ),
    ],
)
def test_repeated_keys_inside_a_unit_are_refused(tmp_path: Path, data: Data, message: str) -> None:
    path = tmp_path / "dup.vemra"
    writer = _travex.VemraWriter(str(path), **header_kwargs())
    writer.write("u0", Data("fine"))
    with pytest.raises(ValueError) as info:
        writer.write("u1", data)
    assert type(info.value) is ValueError
    assert str(info.value) == message
    assert not path.exists()
    assert writer.closed is True
    with pytest.raises(RuntimeError, match="^Vemra writer is aborted$"):
        writer.write("u2", Data("b"))


def test_keys_differing_only_by_case_are_distinct(tmp_path: Path) -> None:
    text = written(tmp_path, Data("a", extensions={"k": "1", "K": "2"}))
    assert text == 'unit "u1" {\n  source = "a"\n  extension "k" = "1"\n  extension "K" = "2"\n}\n'


def test_failed_writer_leaves_an_existing_file_removed(tmp_path: Path) -> None:
    # The writer writes to its path directly: a failure removes what was there.
    path = tmp_path / "old.vemra"
    path.write_text("previous")
    writer = _travex.VemraWriter(str(path), **header_kwargs())
    with pytest.raises(ValueError):
        writer.write("u", Data("a", extensions=twice("k")))
    assert not path.exists()
    assert os.listdir(tmp_path) == []
