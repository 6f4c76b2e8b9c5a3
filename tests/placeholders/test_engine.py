"""The placeholder API end to end, through the native engine."""

from __future__ import annotations

from typing import Any

import pytest

from vemra import placeholders
from vemra.data.structure import CodePart, Data, TargetData, TextPart
from vemra.data.tag_types import TieType
from vemra.placeholders import (
    CanonicalPlaceholderText,
    PlaceholderOccurrence,
    PlaceholderProjection,
    PlaceholderRole,
    PlaceholderSyntax,
    PlaceholderValueType,
    ReformedTarget,
)

TEXT = "Hello %s, you have {count} new"


def test_detect_gives_typed_occurrences_with_byte_offsets() -> None:
    # "é" is two bytes, so the offsets are not character offsets.
    found = placeholders.detect("é %s {n}")
    assert found == (
        PlaceholderOccurrence(
            PlaceholderSyntax.C_PRINTF,
            PlaceholderRole.VALUE,
            PlaceholderValueType.STRING,
            "@0",
            3,
            5,
            None,
            None,
            "%s",
        ),
        PlaceholderOccurrence(
            PlaceholderSyntax.PYTHON_BRACE,
            PlaceholderRole.VALUE,
            PlaceholderValueType.ANY,
            "n",
            6,
            9,
            7,
            8,
            "{n}",
        ),
    )
    assert all(type(o.syntax) is PlaceholderSyntax for o in found)


@pytest.mark.parametrize(
    "syntaxes",
    [
        ["python-format"],
        {"python-format"},
        (s for s in [PlaceholderSyntax.PYTHON_PERCENT]),
        ("python-percent",),
    ],
)
def test_any_iterable_of_syntax_names_selects(syntaxes: Any) -> None:
    found = placeholders.detect("%s and %(kind)s", syntaxes)
    assert [(o.syntax, o.key) for o in found] == [
        (PlaceholderSyntax.PYTHON_PERCENT, "@0"),
        (PlaceholderSyntax.PYTHON_PERCENT, "kind"),
    ]


@pytest.mark.parametrize("empty", [None, [], ()])
def test_no_selection_means_automatic_detection(empty: Any) -> None:
    assert placeholders.detect(TEXT, empty) == placeholders.detect(TEXT)
    assert [o.original_text for o in placeholders.detect(TEXT, empty)] == ["%s", "{count}"]


def test_gettext_flags_select_syntaxes() -> None:
    assert placeholders.detect(TEXT, None, ["python-format"]) == placeholders.detect(
        TEXT, ["python-percent"]
    )


@pytest.mark.parametrize(
    ("text", "flag", "found", "projected"),
    [
        ("%(p)s%% complete", "python-format", ["%(p)s"], "{VEMRA_P1}%% complete"),
        ("100%% sure", "python-format", [], "100%% sure"),
        ("%d%% done", "c-format", ["%d"], "{VEMRA_P1}%% done"),
        ("é%%%d", "c-format", ["%d"], "é%%{VEMRA_P1}"),
    ],
)
def test_a_doubled_percent_sign_is_text(
    text: str, flag: str, found: list[str], projected: str
) -> None:
    assert [o.original_text for o in placeholders.detect(text, gettext_flags=[flag])] == found
    assert placeholders.project(text, gettext_flags=[flag]).text == projected


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        # A bare string is iterated like any iterable: its first character is no syntax.
        (lambda: placeholders.detect(TEXT, "printf"), ValueError, "unknown placeholder syntax p"),
        (lambda: placeholders.detect(TEXT, None, "c-format"), TypeError, "a str is not a sequence of str"),
        (lambda: placeholders.detect(TEXT, max_nesting=0), ValueError, "max_nesting must be greater than zero"),
        (lambda: placeholders.project(TEXT, max_occurrences=0), ValueError, "max_occurrences must be greater than zero"),
        (lambda: placeholders.detect("%s" * 4097), ValueError, "placeholder occurrence limit 4096 exceeded"),
    ],
)  # fmt: skip
def test_refusals_come_from_the_engine(call: Any, error: type[Exception], message: str) -> None:
    with pytest.raises(error) as caught:
        call()
    assert str(caught.value) == message


def test_a_negative_limit_overflows_and_names_its_parameter() -> None:
    with pytest.raises(OverflowError) as caught:
        placeholders.canonicalize(TEXT, max_input_bytes=-1)
    assert caught.value.__notes__ == ["while processing 'max_input_bytes'"]


def test_the_default_limits_hold_when_no_option_is_given() -> None:
    # Exactly at the default occurrence limit is accepted, one more is not (see above).
    assert len(placeholders.detect("%s" * 4096)) == 4096


def test_project_gives_tokens_ties_and_parts() -> None:
    projection = placeholders.project(TEXT)
    assert type(projection) is PlaceholderProjection
    assert projection.text == "Hello {VEMRA_P1}, you have {VEMRA_P2} new"
    assert projection.token_prefix == "VEMRA"
    assert projection.parts == [
        TextPart("Hello "),
        CodePart("vemra-ph-1"),
        TextPart(", you have "),
        CodePart("vemra-ph-2"),
        TextPart(" new"),
    ]
    tie = projection.tag_map["vemra-ph-2"]
    assert tie.type is TieType.PLACEHOLDER_STANDALONE
    assert tie.original_text == "{count}"
    assert tie.attributes["vemra.placeholder.syntax"] == "python-brace"


def test_canonicalize_and_reform() -> None:
    canonical = placeholders.canonicalize(TEXT)
    assert canonical == CanonicalPlaceholderText(
        "Hello \x1fvemra:printf:0:value:string\x1f, you have \x1fvemra:brace:1:value:any\x1f new",
        "v1|printf:0:value:string;brace:1:value:any",
    )
    reformed = placeholders.reform("Hi {name} and %s", "Hallo {name} und %s", "Bye {who} and %s")
    assert reformed == ReformedTarget(
        "Hallo {who} und %s", True, "v1|brace:0:value:any;printf:1:value:string"
    )
    same = placeholders.reform("Hi %s", "Hallo %s", "Hi %s")
    assert same.text == "Hallo %s" and same.changed is False


def test_reform_refuses_incompatible_signatures() -> None:
    with pytest.raises(ValueError) as caught:
        placeholders.reform("Hi %s", "Hallo %s", "Hi %d")
    assert str(caught.value) == (
        "candidate placeholder signature v1|printf:0:value:string is incompatible with "
        "query signature v1|printf:0:value:integer"
    )


def test_unit_functions_return_new_units_and_leave_theirs_alone() -> None:
    unit = Data(TEXT, targets={"de": TargetData("Hallo %s, {count} neu")})
    projected = placeholders.project_data(unit)
    assert projected is not unit and unit.source == TEXT and unit.tags is None
    assert projected.source == "Hello {VEMRA_P1}, you have {VEMRA_P2} new"
    assert projected.targets["de"].text == "Hallo {VEMRA_P1}, {VEMRA_P2} neu"

    resolved = placeholders.resolve_data(projected)
    assert resolved is not projected
    assert resolved.source == TEXT and resolved.targets["de"].text == "Hallo %s, {count} neu"
    assert projected.source == "Hello {VEMRA_P1}, you have {VEMRA_P2} new"

    literal = placeholders.literalize_data(projected)
    assert literal is not projected
    assert literal.tags is not None and literal.tags.source_tag_map == {}

    untouched = placeholders.project_data(unit, project_targets=False)
    assert untouched.targets["de"].text == "Hallo %s, {count} neu"
    assert placeholders.project_data(unit, runtime_placeholders=False).source == TEXT
