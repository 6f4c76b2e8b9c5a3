"""Data model <-> native records, both ways, with the exact errors."""

from __future__ import annotations

import sys
from pathlib import Path
from typing import Any, ClassVar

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

from ..conftest import (
    duck_comment,
    duck_context,
    duck_meta,
    duck_plural,
    duck_tags,
    duck_target,
    duck_unit,
    header_kwargs,
    ns,
    read_all,
    tie,
    write_document,
)


def round_trip(tmp_path: Path, data: Any) -> Data:
    path = write_document(tmp_path / "rt.vemra", [("u", data)])
    ((_, back),) = read_all(path, 256)
    return back


def test_duck_typed_unit_is_read_like_data(tmp_path: Path) -> None:
    comments = (Comment(c) for c in ("one", "two"))  # any iterable
    back = round_trip(
        tmp_path,
        duck_unit(
            status="translated",
            comments=comments,
            targets={"fr": TargetData("x"), "de": TargetData("y")},
        ),
    )
    assert back.status is TranslationStatus.TRANSLATED
    assert [c.context for c in back.comments] == ["one", "two"]
    assert list(back.targets) == ["fr", "de"]


def test_str_subclasses_and_enum_members_read_as_text(tmp_path: Path) -> None:
    class Text(str):
        pass

    back = round_trip(
        tmp_path,
        duck_unit(source=Text("src"), status=Text("approved"), extensions={Text("k"): Text("v")}),
    )
    assert back.source == "src" and type(back.source) is str
    assert back.status is TranslationStatus.APPROVED
    assert back.extensions == {"k": "v"}


def test_reading_a_unit_leaves_its_texts_as_they_were(tmp_path: Path) -> None:
    # A str asked for its UTF-8 keeps a copy for life; a unit read for a write or a projection
    # must not grow by one in every non-ASCII text it holds.
    texts = ["".join(("Grüße an alle ", str(i))) for i in range(2)] + ["Fertig ✓", "é" * 40]
    unit = Data(
        texts[0],
        texts[1],
        targets={"de": TargetData(texts[2])},
        comments=[Comment(texts[3])],
        extensions={"note": texts[3]},
    )
    sizes = [sys.getsizeof(text) for text in texts]
    write_document(tmp_path / "u.vemra", [("u", unit)])
    assert [sys.getsizeof(text) for text in texts] == sizes
    assert read_all(tmp_path / "u.vemra", 1) == [("u", unit)]


def test_integer_conversions(tmp_path: Path) -> None:
    class Index:
        def __index__(self) -> int:
            return 7

    back = round_trip(
        tmp_path,
        duck_unit(meta=duck_meta(usage_count=True, max_length=Index(), min_length=-(2**63))),
    )
    assert (back.meta.usage_count, back.meta.max_length, back.meta.min_length) == (1, 7, -(2**63))


def test_parts_are_told_apart_by_attribute(tmp_path: Path) -> None:
    both = ns(value="v", ref="r")
    parts = [ns(ref="r1"), both, TextPart("t")]
    back = round_trip(
        tmp_path, duck_unit(tags=duck_tags(source_tag_map={"r1": tie()}, source_parts=parts))
    )
    assert back.tags.source_parts == [CodePart("r1"), TextPart("v"), TextPart("t")]


ERROR_CASES = [
    # (overrides of a valid duck unit, exception type, exact message or None for the interpreter's)
    ({"source": 1}, TypeError, "'int' object is not an instance of 'str'"),
    ({"source": None}, TypeError, "'None' is not an instance of 'str'"),
    ({"target": b"x"}, TypeError, "'bytes' object is not an instance of 'str'"),
    ({"targets": []}, ValueError, "targets must be a dict"),
    ({"targets": {1: TargetData()}}, TypeError, "'int' object is not an instance of 'str'"),
    (
        {"targets": {"de": duck_target(status="Approved")}},
        ValueError,
        "invalid translation status: Approved",
    ),  # type: ignore[arg-type]
    (
        {"targets": {"de": duck_target(tags=ns(tag_map=[], parts=[]))}},
        ValueError,
        "tag_map must be a dict",
    ),  # type: ignore[arg-type]
    ({"plural": duck_plural(category="draft")}, ValueError, "invalid plural category: draft"),  # type: ignore[arg-type]
    (
        {"plural": duck_plural(count=2.0)},
        TypeError,
        "'float' object cannot be interpreted as an integer",
    ),  # type: ignore[arg-type]
    ({"plural": duck_plural(count=2**63)}, OverflowError, None),
    ({"plural": duck_plural(variant=None)}, TypeError, "'None' is not an instance of 'str'"),
    ({"tags": duck_tags(source_tag_map=None)}, ValueError, "source_tag_map must be a dict"),  # type: ignore[arg-type]
    ({"tags": duck_tags(target_tag_map=[])}, ValueError, "target_tag_map must be a dict"),  # type: ignore[arg-type]
    ({"tags": duck_tags(source_parts=None)}, TypeError, "'NoneType' object is not iterable"),  # type: ignore[arg-type]
    (
        {"tags": duck_tags(target_parts=[ns(other=1)])},
        ValueError,
        "segment part must be a TextPart or CodePart",
    ),
    (
        {"tags": duck_tags(source_tag_map={"k": tie(type="p.open")})},
        ValueError,
        "invalid tie type: p.open",
    ),
    (
        {"tags": duck_tags(source_tag_map={"k": tie(type="A_OPEN")})},
        ValueError,
        "invalid tie type: A_OPEN",
    ),
    ({"tags": duck_tags(target_tag_map={"k": tie(position=None)})}, TypeError, None),
    (
        {"tags": duck_tags(source_tag_map={"k": tie(attributes=[])})},
        ValueError,
        "attributes must be a dict",
    ),
    ({"meta": None}, AttributeError, None),
    ({"meta": duck_meta(usage_count="1")}, TypeError, None),  # type: ignore[arg-type]
    ({"status": "Translated"}, ValueError, "invalid translation status: Translated"),
    ({"status": " new"}, ValueError, "invalid translation status:  new"),
    ({"status": None}, TypeError, "'None' is not an instance of 'str'"),
    ({"comments": None}, TypeError, "'NoneType' object is not iterable"),
    (
        {"comments": [duck_comment(origin=ns(system=None, project=None, creator_id=None))]},
        AttributeError,
        None,
    ),
    (
        {"comments": [duck_comment(context=5)]},
        TypeError,
        "'int' object is not an instance of 'str'",
    ),  # type: ignore[arg-type]
    (
        {"previous_context": duck_context(unit_id=3)},
        TypeError,
        "'int' object is not an instance of 'str'",
    ),  # type: ignore[arg-type]
    ({"next_context": duck_context(extensions=None)}, ValueError, "extensions must be a dict"),  # type: ignore[arg-type]
    ({"extensions": {"k": 1}}, TypeError, "'int' object is not an instance of 'str'"),
    ({"extensions": {"k": None}}, TypeError, "'None' is not an instance of 'str'"),
    ({"extensions": [("k", "v")]}, ValueError, "extensions must be a dict"),
    ({"source": "\udc80"}, UnicodeEncodeError, None),
]


@pytest.mark.parametrize(("overrides", "error", "message"), ERROR_CASES)
def test_conversion_errors(
    tmp_path: Path, overrides: dict[str, Any], error: type, message: str | None
) -> None:
    path = tmp_path / "e.vemra"
    writer = _travex.VemraWriter(str(path), **header_kwargs())
    with pytest.raises(error) as info:
        writer.write("u", duck_unit(**overrides))
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    assert not path.exists()


def test_attributes_are_read_in_order(tmp_path: Path) -> None:
    read: list[str] = []

    class Recorder:
        def __init__(self, values: dict[str, Any]) -> None:
            self._values = values

        def __getattr__(self, name: str) -> Any:
            read.append(name)
            if name == "status":
                raise KeyError("stop")  # any exception of a property propagates unchanged
            return self._values[name]

    meta = duck_meta()
    unit = Recorder(
        {"source": "a", "target": None, "targets": {}, "plural": None, "tags": None, "meta": meta}
    )
    writer = _travex.VemraWriter(str(tmp_path / "o.vemra"), **header_kwargs())
    try:
        with pytest.raises(KeyError):
            writer.write("u", unit)
    finally:
        writer.abort()
    assert read == ["source", "target", "targets", "plural", "tags", "meta", "status"]


def test_missing_meta_is_reported_before_later_fields(tmp_path: Path) -> None:
    read: list[str] = []

    class Partial:
        source = "a"
        target = None
        targets: ClassVar[dict[str, Any]] = {}
        plural = None
        tags = None

        def __getattribute__(self, name: str) -> Any:
            read.append(name)
            return object.__getattribute__(self, name)

    writer = _travex.VemraWriter(str(tmp_path / "o.vemra"), **header_kwargs())
    try:
        with pytest.raises(AttributeError, match="meta"):
            writer.write("u", Partial())
    finally:
        writer.abort()
    assert read[-1] == "meta"
    assert "status" not in read


def test_native_records_become_data_model_objects(tmp_path: Path) -> None:
    tie_data = TieData(
        "7", TieType.PLACEHOLDER_STANDALONE, {"a": "1"}, "data", 3, 2, "p", "ph", "{x}"
    )
    data = Data(
        "s",
        "t",
        {
            "de": TargetData(
                "d",
                TranslationStatus.REVIEWED,
                TargetTags({"7": tie_data}, [CodePart("7")]),
                Plural("v", 2, PluralCategory.FEW, {"pe": "1"}),
                Meta(max_length=5),
                [Comment("c", "ts", None, None, {"ce": "2"})],
                {"te": "3"},
            )
        },
        Plural("u", None, None, {}),
        Tags({"7": tie_data}, {}, [TextPart("x"), CodePart("7")], []),
        Meta(1, "lu", "fu", "cr", "up", 10, 0, {"me": "4"}),
        TranslationStatus.REJECTED,
        [Comment("c2", None, Origin("s", "p", "c", {"oe": "5"}), "key", {})],
        AdjacentContext("prev", "ps", "pt", {"pc": "6"}),
        AdjacentContext(None, None, None, {}),
        {"ue": "7"},
    )
    back = round_trip(tmp_path, data)
    assert back == data
    target = back.targets["de"]
    assert type(target) is TargetData and type(target.tags) is TargetTags
    assert target.plural.category is PluralCategory.FEW
    assert back.tags.source_tag_map["7"].type is TieType.PLACEHOLDER_STANDALONE
    assert type(back.comments[0].origin) is Origin
    assert back.status is TranslationStatus.REJECTED
    assert back.plural.category is None and back.plural.count is None


def test_statuses_are_the_enumeration_members(tmp_path: Path) -> None:
    units = [(s.value, Data("x", status=s)) for s in TranslationStatus]
    path = write_document(tmp_path / "s.vemra", units)
    assert [data.status for _, data in read_all(path, 3)] == list(TranslationStatus)
    assert all(
        data.status is s for (_, data), s in zip(read_all(path, 2), TranslationStatus, strict=True)
    )
