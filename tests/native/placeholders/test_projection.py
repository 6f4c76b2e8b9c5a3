"""Projection of texts and units into tokens, and their resolution and literalisation, through
vemra._travex: the token format and prefix, the generated entries and their metadata, the slot
rules of each unit slot, and every check with its message."""

from __future__ import annotations

from typing import Any

import pytest

from vemra import _travex
from vemra.data.structure import CodePart, Data, Tags, TargetData, TargetTags, TextPart
from vemra.data.tag_types import TieData, TieType

project = _travex.project_placeholders
project_data = _travex.project_data_placeholders
resolve = _travex.resolve_data_placeholders
literalize = _travex.literalize_data_placeholders


def runtime_attributes(
    syntax: str, key: str, role: str, value_type: str, n: int, token: str
) -> dict[str, str]:
    return {
        "vemra.placeholder.kind": "runtime",
        "vemra.placeholder.syntax": syntax,
        "vemra.placeholder.key": key,
        "vemra.placeholder.role": role,
        "vemra.placeholder.value_type": value_type,
        "vemra.placeholder.sequence": str(n),
        "vemra.placeholder.token": token,
    }


def runtime_entry(
    n: int,
    original: str,
    position: int,
    key: str = "@0",
    value_type: str = "string",
    syntax: str = "c-printf",
    prefix: str = "VEMRA",
    entry_id: str | None = None,
) -> TieData:
    token = "{" + prefix + f"_P{n}" + "}"
    return TieData(
        id=entry_id or f"vemra-ph-{n}",
        type=TieType.PLACEHOLDER_STANDALONE,
        attributes=runtime_attributes(syntax, key, "value", value_type, n, token),
        position=position,
        order=n - 1,
        original_text=original,
    )


def test_projecting_a_text() -> None:
    text, tag_map, parts, prefix = project("Hello %s, you have %d")
    assert text == "Hello {VEMRA_P1}, you have {VEMRA_P2}"
    assert prefix == "VEMRA"
    assert parts == [
        TextPart("Hello "),
        CodePart("vemra-ph-1"),
        TextPart(", you have "),
        CodePart("vemra-ph-2"),
    ]
    assert tag_map == {
        "vemra-ph-1": runtime_entry(1, "%s", 6, key="@0"),
        "vemra-ph-2": runtime_entry(2, "%d", 19, key="@1", value_type="integer"),
    }
    assert list(tag_map["vemra-ph-1"].attributes) == list(runtime_attributes("", "", "", "", 1, ""))


@pytest.mark.parametrize(
    ("source", "text", "parts"),
    [
        ("", "", []),
        ("no placeholder", "no placeholder", [TextPart("no placeholder")]),
        ("%s%s", "{VEMRA_P1}{VEMRA_P2}", [CodePart("vemra-ph-1"), CodePart("vemra-ph-2")]),
        ("é%sü", "é{VEMRA_P1}ü", [TextPart("é"), CodePart("vemra-ph-1"), TextPart("ü")]),
    ],
)
def test_projected_text_and_parts(source: str, text: str, parts: list[Any]) -> None:
    projected = project(source)
    assert projected[0] == text and projected[2] == parts and projected[3] == "VEMRA"


def test_positions_count_bytes() -> None:
    _, tag_map, _, _ = project("é€%s")
    assert tag_map["vemra-ph-1"].position == 5


def test_keys_of_anonymous_placeholders_count_per_family_across_the_slot() -> None:
    _, tag_map, _, _ = project("%s {} %d {name} {}")
    keys = [entry.attributes["vemra.placeholder.key"] for entry in tag_map.values()]
    assert keys == ["@0", "@0", "@1", "name", "@1"]


def test_a_text_holding_the_token_start_gets_a_hashed_prefix() -> None:
    text, tag_map, parts, prefix = project("{VEMRA_P1} %s", ["c-printf"])
    assert prefix.startswith("VEMRA_") and len(prefix) == 22
    int(prefix[6:], 16)
    assert prefix[6:] == prefix[6:].upper()
    assert text == "{VEMRA_P1} {" + prefix + "_P1}"
    assert list(tag_map) == ["vemra-ph-1"]


def fnv1a_64(data: bytes) -> int:
    value = 0xCBF29CE484222325
    for byte in data:
        value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return value


@pytest.mark.parametrize("text", ["{VEMRA_P", "é {VEMRA_P7} %s", "{VEMRA_P1}{VEMRA_P2}"])
def test_the_hashed_prefix_is_the_fnv_hash_of_the_text(text: str) -> None:
    prefix = project(text, ["c-printf"])[3]
    assert prefix == f"VEMRA_{fnv1a_64(text.encode()):016X}"


@pytest.mark.parametrize(
    ("token", "message"),
    [
        ("{VEMRA_P1}", None),
        ("{VEMRA_P+1}", None),
        ("{VEMRA_X_P_P1}", None),
        ("{VEMRA_0123_P1}", None),
        # Read as 5 and 3: valid tokens, but not the first of their slot.
        ("{VEMRA_P+5}", "projected placeholder sequence expected 1, got 5"),
        ("{VEMRA_X_P_P3}", "projected placeholder sequence expected 1, got 3"),
        ("{VEMRA_P05}", "invalid projected placeholder token {VEMRA_P05}"),
        ("{VEMRA_P0}", "invalid projected placeholder token {VEMRA_P0}"),
        ("{VEMRA_P}", "invalid projected placeholder token {VEMRA_P}"),
        ("{VEMR_P1}", "invalid projected placeholder token {VEMR_P1}"),
        ("VEMRA_P1", "invalid projected placeholder token VEMRA_P1"),
        ("{VEMRA_P+}", "invalid projected placeholder token {VEMRA_P+}"),
        ("{VEMRA_P-1}", "invalid projected placeholder token {VEMRA_P-1}"),
        ("{VEMRA_P1x}", "invalid projected placeholder token {VEMRA_P1x}"),
        (
            "{VEMRA_P18446744073709551616}",
            "invalid projected placeholder token {VEMRA_P18446744073709551616}",
        ),
        ("{VEMRAP1}", "invalid projected placeholder token {VEMRAP1}"),
    ],
)
def test_reading_tokens(token: str, message: str | None) -> None:
    # A projected inline code whose metadata says 1 and whose token is `token`.
    entry = TieData(
        id="x",
        type=TieType.B_OPEN,
        attributes={
            "vemra.placeholder.kind": "inline",
            "vemra.placeholder.sequence": "1",
            "vemra.placeholder.token": token,
        },
    )
    unit = Data(token, tags=Tags(source_tag_map={"x": entry}, source_parts=[CodePart("x")]))
    if message is None:
        resolved = resolve(unit)
        assert resolved.source == "" and resolved.tags.source_parts == [CodePart("x")]
        assert resolved.tags.source_tag_map["x"].attributes == {}
    else:
        with pytest.raises(ValueError) as raised:
            resolve(unit)
        assert str(raised.value) == message


def inline_pair_unit() -> Data:
    open_tie = TieData(id="b1", type=TieType.B_OPEN, attributes={"class": "x"}, pair_id="p")
    close_tie = TieData(id="b2", type=TieType.B_CLOSE, pair_id="p")
    return Data(
        "Hello %s!",
        tags=Tags(
            source_tag_map={"b1": open_tie, "b2": close_tie},
            source_parts=[
                TextPart("Hello "),
                CodePart("b1"),
                TextPart("%s"),
                CodePart("b2"),
                TextPart("!"),
            ],
        ),
    )


def test_inline_codes_become_tokens_in_slot_order() -> None:
    projected = project_data(inline_pair_unit())
    tags = projected.tags
    assert projected.source == "Hello {VEMRA_P1}{VEMRA_P2}{VEMRA_P3}!"
    assert tags.source_parts == [
        TextPart("Hello "),
        CodePart("b1"),
        CodePart("vemra-ph-2"),
        CodePart("b2"),
        TextPart("!"),
    ]
    assert list(tags.source_tag_map) == ["b1", "b2", "vemra-ph-2"]
    assert tags.source_tag_map["b1"].attributes == {
        "class": "x",
        "vemra.placeholder.kind": "inline",
        "vemra.placeholder.sequence": "1",
        "vemra.placeholder.token": "{VEMRA_P1}",
    }
    assert tags.source_tag_map["vemra-ph-2"].position == 6


def test_inline_codes_stay_plain_codes_when_switched_off() -> None:
    projected = project_data(inline_pair_unit(), True, False)
    assert projected.source == "Hello {VEMRA_P1}!"
    assert projected.tags.source_parts == [
        TextPart("Hello "),
        CodePart("b1"),
        CodePart("vemra-ph-1"),
        CodePart("b2"),
        TextPart("!"),
    ]
    assert projected.tags.source_tag_map["b1"].attributes == {"class": "x"}


def test_runtime_placeholders_stay_text_when_switched_off() -> None:
    projected = project_data(inline_pair_unit(), False, True)
    assert projected.source == "Hello {VEMRA_P1}%s{VEMRA_P2}!"


def test_inline_codes_count_towards_the_occurrence_limit() -> None:
    with pytest.raises(ValueError, match="^placeholder occurrence limit 1 exceeded$"):
        project_data(inline_pair_unit(), False, True, True, None, None, True, None, 1)


def test_projecting_a_projected_unit_changes_nothing() -> None:
    once = project_data(inline_pair_unit())
    assert project_data(once) == once


def test_an_identifier_in_use_gets_the_hashed_form() -> None:
    unit = Data(
        "%s",
        tags=Tags(
            source_tag_map={"vemra-ph-1": TieData(id="vemra-ph-1", type=TieType.BR)},
            source_parts=[TextPart("%s"), CodePart("vemra-ph-1")],
        ),
    )
    projected = project_data(unit, True, False)
    new = [key for key in projected.tags.source_tag_map if key != "vemra-ph-1"]
    assert (
        len(new) == 1
        and new[0].startswith("vemra-")
        and new[0].endswith("-ph-1")
        and len(new[0]) == 27
    )
    assert projected.source == "{VEMRA_P1}"


def test_slot_whose_parts_do_not_fit_is_left_as_it_was() -> None:
    unit = Data("Hello %s", tags=Tags(source_parts=[TextPart("Bye")]))
    assert project_data(unit) == unit


def test_slot_whose_parts_do_not_fit_fails_when_it_carries_metadata() -> None:
    entry = runtime_entry(1, "%s", 0)
    unit = Data(
        "x {VEMRA_P1}",
        tags=Tags(
            source_tag_map={"vemra-ph-1": entry},
            source_parts=[TextPart("y "), CodePart("vemra-ph-1")],
        ),
    )
    with pytest.raises(ValueError, match="^text parts do not reproduce the associated plain text$"):
        project_data(unit)


def test_unit_slots_are_projected_on_their_own() -> None:
    unit = Data(
        "A %s", target="B %d", targets={"de": TargetData("C %s"), "fr": TargetData("plain")}
    )
    projected = project_data(unit)
    assert (projected.source, projected.target) == ("A {VEMRA_P1}", "B {VEMRA_P1}")
    assert projected.targets["de"].text == "C {VEMRA_P1}"
    assert projected.targets["de"].tags.tag_map["vemra-ph-1"].original_text == "%s"
    assert projected.targets["fr"].tags is None and projected.targets["fr"].text == "plain"
    assert projected.tags.target_tag_map["vemra-ph-1"].original_text == "%d"
    assert projected is not unit and unit.source == "A %s"


@pytest.mark.parametrize(
    "unit",
    [
        Data("plain"),
        Data("plain", tags=Tags()),
        Data("plain", targets={"de": TargetData(None), "fr": TargetData(None, tags=TargetTags())}),
        Data("x", target="%s", targets={"de": TargetData("%d")}),
    ],
)
def test_units_without_anything_to_project_come_back_equal(unit: Data) -> None:
    flags = (True, True, "%" not in (unit.target or ""))
    projected = project_data(unit, *flags)
    assert projected == unit and projected is not unit


def test_a_target_without_text_but_with_parts_fails() -> None:
    unit = Data("x", targets={"de": TargetData(None, tags=TargetTags(parts=[TextPart("y")]))})
    with pytest.raises(ValueError, match="^text parts do not reproduce the associated plain text$"):
        project_data(unit)
    assert project_data(unit, True, True, False) == unit


def test_an_error_in_the_last_target_leaves_nothing_projected() -> None:
    unit = Data("%s", targets={"de": TargetData("%d"), "fr": TargetData("%d %d")})
    with pytest.raises(ValueError, match="^placeholder occurrence limit 1 exceeded$"):
        project_data(unit, True, True, True, None, None, True, None, 1)
    assert unit.source == "%s" and unit.tags is None


def test_resolution_restores_the_unit() -> None:
    unit = inline_pair_unit()
    assert resolve(project_data(unit)) == unit


def test_resolving_a_fresh_translation_against_the_source_tokens() -> None:
    projected = project_data(
        Data("Hello %s", targets={"de": TargetData("Hallo {VEMRA_P1}")}), True, True, False
    )
    resolved = resolve(projected)
    assert resolved.targets["de"].text == "Hallo %s"
    assert resolved.targets["de"].tags == TargetTags({}, [TextPart("Hallo %s")])
    assert resolved.source == "Hello %s"


def test_resolving_a_translated_inline_pair() -> None:
    projected = project_data(inline_pair_unit())
    projected.targets["de"] = TargetData("Hallo {VEMRA_P1}{VEMRA_P2}{VEMRA_P3}")
    resolved = resolve(projected)
    target = resolved.targets["de"]
    assert target.text == "Hallo %s"
    assert target.tags.parts == [TextPart("Hallo "), CodePart("b1"), TextPart("%s"), CodePart("b2")]
    assert list(target.tags.tag_map) == ["b1", "b2"]
    assert target.tags.tag_map["b1"].attributes == {"class": "x"}


@pytest.mark.parametrize(
    ("translation", "message"),
    [
        (
            "{VEMRA_P3}{VEMRA_P2}{VEMRA_P1}",
            "translated target places projected inline token {VEMRA_P3} in an invalid order",
        ),
        (
            "{VEMRA_P1}{VEMRA_P2}",
            "translated target is missing projected placeholder token {VEMRA_P3}",
        ),
        (
            "{VEMRA_P1}{VEMRA_P2}{VEMRA_P3}{VEMRA_P4}",
            "translated target contains unknown projected placeholder token {VEMRA_P4}",
        ),
        (
            "{VEMRA_P1}{VEMRA_P1}",
            "translated target repeats projected placeholder token {VEMRA_P1}",
        ),
        (
            "{VEMRA_P1}{VEMRA_P2}{VEMRA_P3}{VEMRA_P01}",
            "invalid projected placeholder token {VEMRA_P01}",
        ),
        ("x {VEMRA_P" + "é" * 300, "invalid projected placeholder token {VEMRA_P" + "é" * 120),
    ],
)
def test_translations_that_do_not_fit_their_tokens(translation: str, message: str) -> None:
    projected = project_data(inline_pair_unit())
    projected.targets["de"] = TargetData(translation)
    with pytest.raises(ValueError) as raised:
        resolve(projected)
    assert str(raised.value) == message


def test_targets_of_one_unit_share_the_source_tokens() -> None:
    projected = project_data(Data("%s"))
    projected.targets["de"] = TargetData("a {VEMRA_P1}")
    projected.targets["fr"] = TargetData("b {VEMRA_P1}")
    projected.targets["it"] = TargetData("no token")
    resolved = resolve(projected)
    assert [t.text for t in resolved.targets.values()] == ["a %s", "b %s", "no token"]
    assert resolved.targets["it"].tags is None


def test_a_unit_without_metadata_is_not_checked() -> None:
    unit = Data("x", tags=Tags(source_parts=[TextPart("not x")]), target="{VEMRA_P1}")
    assert resolve(unit) == unit and literalize(unit) == unit


@pytest.mark.parametrize("operation", [resolve, literalize])
def test_a_target_without_text_but_with_tags_fails(operation: Any) -> None:
    unit = Data("x", targets={"de": TargetData(None, tags=TargetTags(parts=[TextPart("y")]))})
    with pytest.raises(ValueError, match="^text parts do not reproduce the associated plain text$"):
        operation(unit)


def test_literalisation_keeps_tokens_as_text() -> None:
    projected = project_data(inline_pair_unit())
    literal = literalize(projected)
    assert literal.source == projected.source
    assert literal.tags.source_parts == [TextPart("Hello {VEMRA_P1}{VEMRA_P2}{VEMRA_P3}!")]
    assert literal.tags.source_tag_map == {}


def test_literalisation_keeps_codes_that_were_never_projected() -> None:
    projected = project_data(inline_pair_unit(), True, False)
    literal = literalize(projected)
    assert literal.tags.source_parts == [
        TextPart("Hello "),
        CodePart("b1"),
        TextPart("{VEMRA_P1}"),
        CodePart("b2"),
        TextPart("!"),
    ]
    assert list(literal.tags.source_tag_map) == ["b1", "b2"]


def test_literalisation_leaves_targets_without_tags_alone() -> None:
    projected = project_data(Data("%s"))
    projected.targets["de"] = TargetData("a {VEMRA_P1}")
    assert literalize(projected).targets["de"] == projected.targets["de"]


def slot(parts: list[Any], entries: dict[str, TieData], text: str) -> Data:
    return Data(text, tags=Tags(source_tag_map=entries, source_parts=parts))


META = runtime_entry(1, "%s", 0)
META3 = runtime_entry(3, "%d", 0, entry_id="vemra-ph-3")


@pytest.mark.parametrize(
    ("unit", "message"),
    [
        (
            slot(
                [CodePart("vemra-ph-1"), CodePart("vemra-ph-1")],
                {"vemra-ph-1": META},
                "{VEMRA_P1}{VEMRA_P1}",
            ),
            "duplicate code-part reference vemra-ph-1",
        ),
        (
            slot([CodePart("zz")], {"vemra-ph-1": META}, "{VEMRA_P1}"),
            "code-part reference zz has no tag-map entry",
        ),
        (
            slot([], {"vemra-ph-1": META}, "{VEMRA_P1}"),
            "tag-map entry vemra-ph-1 has no code-part reference",
        ),
        (
            slot(
                [CodePart("vemra-ph-1")],
                {"vemra-ph-1": META, "y": TieData(id="y", type=TieType.BR)},
                "{VEMRA_P1}",
            ),
            "tag-map entry y has no code-part reference",
        ),
        (
            slot(
                [CodePart("vemra-ph-1"), CodePart("vemra-ph-3")],
                {"vemra-ph-1": META, "vemra-ph-3": META3},
                "{VEMRA_P1}{VEMRA_P3}",
            ),
            "projected placeholder sequence expected 2, got 3",
        ),
        (
            slot(
                [CodePart("vemra-ph-1")],
                {"vemra-ph-1": runtime_entry(1, "%s", 0, prefix="VEMRA_X")},
                "{VEMRA_P1}",
            ),
            "text parts do not reproduce the associated plain text",
        ),
        (
            slot(
                [CodePart("a"), CodePart("b")],
                {
                    "a": runtime_entry(1, "%s", 0, entry_id="a"),
                    "b": runtime_entry(2, "%s", 0, prefix="VEMRA_0123456789ABCDEF", entry_id="b"),
                },
                "{VEMRA_P1}{VEMRA_0123456789ABCDEF_P2}",
            ),
            "invalid projected placeholder token {VEMRA_0123456789ABCDEF_P2}",
        ),
        (
            slot(
                [CodePart("vemra-ph-1")],
                {
                    "vemra-ph-1": TieData(
                        id="vemra-ph-1",
                        type=TieType.PLACEHOLDER_STANDALONE,
                        attributes=runtime_attributes(
                            "c-printf", "@0", "value", "any", 1, "{VEMRA_P1}"
                        ),
                    )
                },
                "{VEMRA_P1}",
            ),
            "runtime placeholder vemra-ph-1 has no exact original text",
        ),
        (
            slot(
                [CodePart("k")],
                {
                    "k": TieData(
                        id="k",
                        type=TieType.BR,
                        original_text="%s",
                        attributes=runtime_attributes(
                            "c-printf", "@0", "value", "any", 1, "{VEMRA_P1}"
                        ),
                    )
                },
                "{VEMRA_P1}",
            ),
            "tag-map entry k already contains Vemra placeholder projection metadata",
        ),
    ],
)
def test_malformed_projected_slots(unit: Data, message: str) -> None:
    with pytest.raises(ValueError) as raised:
        resolve(unit)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    ("attributes", "valid"),
    [
        (
            {
                "vemra.placeholder.kind": "inline",
                "vemra.placeholder.sequence": "+1",
                "vemra.placeholder.token": "{VEMRA_P1}",
            },
            True,
        ),
        (
            {
                "vemra.placeholder.kind": "inline",
                "vemra.placeholder.sequence": "01",
                "vemra.placeholder.token": "{VEMRA_P1}",
            },
            True,
        ),
        (
            {
                "vemra.placeholder.kind": "Runtime",
                "vemra.placeholder.sequence": "1",
                "vemra.placeholder.token": "{VEMRA_P1}",
            },
            False,
        ),
        ({"vemra.placeholder.sequence": "1", "vemra.placeholder.token": "{VEMRA_P1}"}, False),
        (
            {
                "vemra.placeholder.kind": "inline",
                "vemra.placeholder.sequence": "-1",
                "vemra.placeholder.token": "{VEMRA_P1}",
            },
            False,
        ),
        (
            {
                "vemra.placeholder.kind": "inline",
                "vemra.placeholder.sequence": "+",
                "vemra.placeholder.token": "{VEMRA_P1}",
            },
            False,
        ),
        (
            {
                "vemra.placeholder.kind": "inline",
                "vemra.placeholder.sequence": "",
                "vemra.placeholder.token": "{VEMRA_P1}",
            },
            False,
        ),
        ({"vemra.placeholder.role": "value"}, False),
    ],
)
def test_reading_projection_metadata(attributes: dict[str, str], valid: bool) -> None:
    unit = slot(
        [CodePart("k")],
        {"k": TieData(id="k", type=TieType.BR, attributes=attributes)},
        "{VEMRA_P1}",
    )
    if valid:
        assert resolve(unit).tags.source_tag_map["k"].attributes == {}
    else:
        with pytest.raises(
            ValueError, match="^tag-map entry k already contains Vemra placeholder projection"
        ):
            resolve(unit)


def test_literalisation_checks_the_order_of_tokens() -> None:
    unit = slot(
        [CodePart("vemra-ph-2"), CodePart("vemra-ph-1")],
        {"vemra-ph-1": META, "vemra-ph-2": runtime_entry(2, "%s", 0)},
        "{VEMRA_P2}{VEMRA_P1}",
    )
    with pytest.raises(ValueError, match="^projected placeholder sequence expected 1, got 2$"):
        literalize(unit)


def test_the_source_is_resolved_first() -> None:
    unit = slot([CodePart("zz")], {"vemra-ph-1": META}, "{VEMRA_P1}")
    unit.targets["de"] = TargetData(None, tags=TargetTags(parts=[TextPart("y")]))
    with pytest.raises(ValueError, match="^code-part reference zz has no tag-map entry$"):
        resolve(unit)
