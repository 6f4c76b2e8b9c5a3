"""Module surface of vemra._travex: data-model look-ups, construction of the
data-model objects, reading order of the conversions, enumeration words and
the duplicate-key refusals that only hostile keys can reach."""

from __future__ import annotations

import enum
import sys
import types
from pathlib import Path
from typing import Any

import pytest

import vemra.data.structure as structure
import vemra.data.tag_types as tag_types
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


def full_unit() -> Data:
    """A unit that uses every record kind, so every data-model class is built."""
    tie_data = TieData("7", TieType.B_OPEN, {"a": "1"}, "d", 1, 2, "p", "b", "<b>")
    return Data(
        "s",
        "t",
        {
            "de": TargetData(
                "d",
                TranslationStatus.DRAFT,
                TargetTags({"7": tie_data}, [CodePart("7"), TextPart("x")]),
                Plural("v", 2, PluralCategory.FEW, {}),
                Meta(usage_count=1),
                [Comment("c", None, Origin("s", None, None, {}), None, {})],
                {},
            )
        },
        Plural("u", None, PluralCategory.ONE, {}),
        Tags({"7": tie_data}, {}, [CodePart("7")], []),
        Meta(),
        TranslationStatus.NEW,
        [Comment("c2")],
        AdjacentContext("prev", None, None, {}),
        None,
        {"k": "v"},
    )


# --- data-model look-ups -----------------------------------------------------


class SpyModule(types.ModuleType):
    """Stands in for a data-model module and logs every attribute fetched."""

    def __init__(self, real: types.ModuleType, log: list[str], overrides: dict[str, Any]) -> None:
        super().__init__(real.__name__)
        object.__setattr__(self, "_spy", (real, log, overrides))

    def __getattribute__(self, name: str) -> Any:
        if name.startswith("__") or name == "_spy":
            return object.__getattribute__(self, name)
        real, log, overrides = object.__getattribute__(self, "_spy")
        log.append(name)
        if name in overrides:
            return overrides[name]
        return getattr(real, name)


class SpyStatus:
    """Stands in for TranslationStatus and logs the members fetched from it."""

    def __init__(self, log: list[str]) -> None:
        self._log = log

    def __getattr__(self, name: str) -> Any:
        self._log.append("TranslationStatus." + name)
        return getattr(TranslationStatus, name)


LOOKUP_ORDER = [
    "TranslationStatus",
    "AdjacentContext",
    "BaseStructure",
    "CodePart",
    "Comment",
    "Data",
    "Meta",
    "Origin",
    "Plural",
    "PluralCategory",
    "TranslationStatus.APPROVED",
    "TranslationStatus.DRAFT",
    "TranslationStatus.NEW",
    "TranslationStatus.REJECTED",
    "TranslationStatus.REVIEWED",
    "TranslationStatus.TRANSLATED",
    "TranslationStatus.UNKNOWN",
    "Tags",
    "TargetData",
    "TargetTags",
    "TextPart",
    "TieData",
    "TieType",
]


def install_spies(monkeypatch: pytest.MonkeyPatch, log: list[str], **overrides: Any) -> None:
    overrides.setdefault("TranslationStatus", SpyStatus(log))
    monkeypatch.setitem(sys.modules, "vemra.data.structure", SpyModule(structure, log, overrides))
    monkeypatch.setitem(sys.modules, "vemra.data.tag_types", SpyModule(tag_types, log, overrides))


def test_classes_are_looked_up_once_per_batch_in_a_fixed_order(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    path = write_document(tmp_path / "l.vemra", [(f"u{i}", full_unit()) for i in range(3)])
    reader = _travex.VemraReader(str(path))
    log: list[str] = []
    install_spies(monkeypatch, log)
    first = reader.read_batch(2)
    assert log == LOOKUP_ORDER
    # An empty batch still builds (and drops) one table; no table survives a call.
    log.clear()
    assert len(reader.read_batch(5)) == 1
    assert reader.read_batch(5) == []
    assert log == LOOKUP_ORDER + LOOKUP_ORDER
    monkeypatch.undo()
    assert [data for _, data in first] == [full_unit(), full_unit()]
    reader.close()


@pytest.mark.parametrize("missing", ["PluralCategory", "TextPart", "TieType"])
def test_a_failed_lookup_is_raised_unchanged_and_closes_the_reader(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, missing: str
) -> None:
    path = write_document(tmp_path / "m.vemra", [(f"u{i}", Data("s")) for i in range(3)])
    reader = _travex.VemraReader(str(path))
    log: list[str] = []
    failure = AttributeError(f"no {missing} here")

    class Refusing(SpyModule):
        def __getattribute__(self, name: str) -> Any:
            if name == missing:
                raise failure
            return super().__getattribute__(name)

    monkeypatch.setitem(sys.modules, "vemra.data.structure", Refusing(structure, log, {}))
    monkeypatch.setitem(sys.modules, "vemra.data.tag_types", Refusing(tag_types, log, {}))
    with pytest.raises(AttributeError) as info:
        reader.read_batch(1)
    assert info.value is failure
    # Everything before the failing name was fetched, nothing after it.
    names = [name for name in LOOKUP_ORDER if "." not in name]
    assert log == names[: names.index(missing)]
    monkeypatch.undo()
    # The failed batch's unit is lost, so the reader does not go on as if the read were whole.
    assert reader.closed is True
    with pytest.raises(RuntimeError, match="^Vemra reader is closed$"):
        reader.read_batch(10)
    reader.close()


# --- construction of the data-model objects ----------------------------------

BUILT_CLASSES = [
    "AdjacentContext",
    "CodePart",
    "Comment",
    "Data",
    "Meta",
    "Origin",
    "Plural",
    "Tags",
    "TargetData",
    "TargetTags",
    "TextPart",
    "TieData",
]

ARGUMENT_COUNTS = {
    "AdjacentContext": 4,
    "CodePart": 1,
    "Comment": 5,
    "Data": 11,
    "Meta": 8,
    "Origin": 4,
    "Plural": 4,
    "Tags": 4,
    "TargetData": 7,
    "TargetTags": 2,
    "TextPart": 1,
    "TieData": 9,
}


def test_objects_are_built_with_positional_arguments_only(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    path = write_document(tmp_path / "c.vemra", [("u", full_unit())])
    calls: list[tuple[str, tuple[Any, ...], dict[str, Any]]] = []

    def recorder(name: str, cls: Any) -> Any:
        def build(*args: Any, **kwargs: Any) -> Any:
            calls.append((name, args, kwargs))
            return cls(*args, **kwargs)

        return build

    overrides = {name: recorder(name, getattr(structure, name)) for name in BUILT_CLASSES[:-1]}
    overrides["TieData"] = recorder("TieData", TieData)
    overrides["PluralCategory"] = recorder("PluralCategory", PluralCategory)
    overrides["TieType"] = recorder("TieType", TieType)
    install_spies(monkeypatch, [], **overrides)
    reader = _travex.VemraReader(str(path))
    ((_, back),) = reader.read_batch()
    monkeypatch.undo()
    reader.close()

    assert back == full_unit()
    assert {name for name, _, _ in calls} >= set(BUILT_CLASSES)
    for name, args, kwargs in calls:
        assert kwargs == {}, name
        if name in ARGUMENT_COUNTS:
            assert len(args) == ARGUMENT_COUNTS[name], name
    # Enumeration members are found by calling the class with the value's text.
    enum_calls = [(name, args) for name, args, _ in calls if name in ("PluralCategory", "TieType")]
    assert ("PluralCategory", ("few",)) in enum_calls
    assert ("PluralCategory", ("one",)) in enum_calls
    assert ("TieType", ("b.open",)) in enum_calls
    data_args = next(args for name, args, _ in calls if name == "Data")
    assert data_args[:2] == ("s", "t")
    assert data_args[6] is TranslationStatus.NEW
    assert data_args[9] is None  # an absent next context is passed as None


class ShortTieType(enum.StrEnum):
    B_OPEN = "b.open"


class ShortPluralCategory(enum.StrEnum):
    ONE = "one"


@pytest.mark.parametrize(
    ("name", "replacement", "unit", "word"),
    [
        (
            "TieType",
            ShortTieType,
            Data(
                "s",
                tags=Tags(
                    {"1": TieData("1", TieType.PLACEHOLDER_STANDALONE)}, {}, [CodePart("1")], []
                ),
            ),
            "placeholder.standalone",
        ),
        (
            "PluralCategory",
            ShortPluralCategory,
            Data("s", plural=Plural("v", None, PluralCategory.FEW)),
            "few",
        ),
    ],
)
def test_an_enumeration_without_the_value_raises_its_own_error(
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    name: str,
    replacement: type,
    unit: Data,
    word: str,
) -> None:
    path = write_document(tmp_path / "e.vemra", [("u0", unit), ("u1", Data("plain"))])
    reader = _travex.VemraReader(str(path))
    install_spies(monkeypatch, [], **{name: replacement})
    with pytest.raises(ValueError) as info:
        reader.read_batch(1)
    assert str(info.value) == f"'{word}' is not a valid {replacement.__name__}"
    monkeypatch.undo()
    assert reader.closed is True
    with pytest.raises(RuntimeError, match="^Vemra reader is closed$"):
        reader.read_batch()


# --- reading order of the conversions ----------------------------------------


class Recorder:
    """Serves attributes from a record and logs each read under a prefix."""

    def __init__(self, log: list[str], prefix: str, record: Any) -> None:
        self._log = log
        self._prefix = prefix
        self._record = record

    def __getattr__(self, name: str) -> Any:
        self._log.append(self._prefix + name)
        return getattr(self._record, name)


def unit_with(log: list[str], where: str) -> Any:
    """A valid duck unit whose record at `where` logs its reads."""
    watch = lambda prefix, record: Recorder(log, prefix, record)  # noqa: E731
    if where == "unit":
        return watch("", duck_unit(previous_context=duck_context(), next_context=duck_context()))
    if where == "target":
        return duck_unit(targets={"de": watch("", duck_target())})
    if where == "target tags":
        tags = watch("", ns(tag_map={}, parts=[]))
        return duck_unit(targets={"de": duck_target(tags=tags)})
    if where == "plural":
        return duck_unit(plural=watch("", duck_plural()))
    if where == "tags":
        return duck_unit(tags=watch("", duck_tags()))
    if where == "meta":
        return duck_unit(meta=watch("", duck_meta()))
    if where == "tie":
        return duck_unit(tags=duck_tags(source_tag_map={"k": watch("", tie(id="k"))}))
    if where == "comment":
        origin = watch("origin.", ns(system=None, project=None, creator_id=None, extensions={}))
        return duck_unit(comments=[watch("", duck_comment(origin=origin))])
    if where == "context":
        return duck_unit(previous_context=watch("", duck_context()))
    raise AssertionError(where)


@pytest.mark.parametrize(
    ("where", "order"),
    [
        (
            "unit",
            "source target targets plural tags meta status comments previous_context"
            " next_context extensions",
        ),
        ("target", "text status tags plural meta comments extensions"),
        ("target tags", "tag_map parts"),
        ("plural", "category variant count extensions"),
        ("tags", "source_tag_map target_tag_map source_parts target_parts"),
        (
            "meta",
            "usage_count last_used first_used created updated max_length min_length extensions",
        ),
        (
            "tie",
            "id type attributes attribute_data position order pair_id original_name original_text",
        ),
        (
            "comment",
            "context timestamp origin origin.system origin.project origin.creator_id"
            " origin.extensions context_key extensions",
        ),
        ("context", "unit_id source target extensions"),
    ],
)
def test_every_record_is_read_in_its_fixed_order(tmp_path: Path, where: str, order: str) -> None:
    log: list[str] = []
    path = tmp_path / "o.vemra"
    writer = _travex.VemraWriter(str(path), **header_kwargs())
    writer.write("u", unit_with(log, where))
    writer.close()
    assert log == order.split()


def test_an_error_while_probing_a_part_stops_the_conversion(tmp_path: Path) -> None:
    failure = KeyError("probe")

    class Probing:
        def __getattr__(self, name: str) -> Any:
            if name == "value":
                raise failure
            raise AttributeError(name)

    path = tmp_path / "p.vemra"
    writer = _travex.VemraWriter(str(path), **header_kwargs())
    with pytest.raises(KeyError) as info:
        writer.write("u", duck_unit(tags=duck_tags(source_parts=[Probing()])))
    assert info.value is failure
    assert not path.exists()
    assert writer.closed is True


def test_an_error_of_the_comments_iterator_propagates(tmp_path: Path) -> None:
    failure = LookupError("iterator broke")

    def comments() -> Any:
        yield duck_comment()
        raise failure

    path = tmp_path / "i.vemra"
    writer = _travex.VemraWriter(str(path), **header_kwargs())
    with pytest.raises(LookupError) as info:
        writer.write("u", duck_unit(comments=comments()))
    assert info.value is failure
    assert not path.exists()


class OwnEntries(dict):  # type: ignore[type-arg]
    """A dict whose overridden views must not be consulted: its stored entries count."""

    def items(self) -> Any:
        raise AssertionError("items() was called")

    def keys(self) -> Any:
        raise AssertionError("keys() was called")

    def __iter__(self) -> Any:
        raise AssertionError("__iter__ was called")

    def __getitem__(self, key: Any) -> Any:
        raise AssertionError("__getitem__ was called")


def test_dict_subclasses_are_read_through_their_stored_entries(tmp_path: Path) -> None:
    path = tmp_path / "d.vemra"
    writer = _travex.VemraWriter(str(path), **header_kwargs(extensions=OwnEntries(a="1")))
    writer.write(
        "u",
        duck_unit(
            extensions=OwnEntries(k="v"),
            targets=OwnEntries(de=TargetData("x")),
            tags=duck_tags(source_tag_map=OwnEntries(t=tie(id="t")), source_parts=[CodePart("t")]),
        ),
    )
    writer.close()
    reader = _travex.VemraReader(str(path))
    assert reader.extensions == {"a": "1"}
    ((_, back),) = reader.read_batch()
    reader.close()
    assert back.extensions == {"k": "v"}
    assert back.targets == {"de": TargetData("x")}
    assert list(back.tags.source_tag_map) == ["t"]


def test_a_tag_map_key_is_kept_apart_from_the_tie_id(tmp_path: Path) -> None:
    unit = Data(
        "s", tags=Tags({"key": TieData("other", TieType.B_OPEN)}, {}, [CodePart("key")], [])
    )
    path = write_document(tmp_path / "k.vemra", [("u", unit)])
    assert '    source_tag "key" {\n      id = "other"\n' in path.read_text()
    ((_, back),) = read_all(path, 1)
    assert back.tags.source_tag_map["key"].id == "other"


@pytest.mark.parametrize(
    ("overrides", "error"),
    [
        ({"meta": duck_meta(usage_count=2**63)}, OverflowError),
        ({"meta": duck_meta(min_length=-(2**63) - 1)}, OverflowError),
        ({"meta": duck_meta(max_length=5.0)}, TypeError),
        ({"plural": duck_plural(count="2")}, TypeError),
        ({"tags": duck_tags(source_tag_map={"k": tie(order=2**63)})}, OverflowError),
        ({"tags": duck_tags(source_tag_map={"k": tie(order=None)})}, TypeError),
        ({"tags": duck_tags(source_tag_map={"k": tie(position=1.5)})}, TypeError),
    ],
)
def test_integer_fields_use_the_signed_64_bit_conversion(
    tmp_path: Path, overrides: dict[str, Any], error: type
) -> None:
    path = tmp_path / "n.vemra"
    writer = _travex.VemraWriter(str(path), **header_kwargs())
    with pytest.raises(error) as info:
        writer.write("u", duck_unit(**overrides))
    assert type(info.value) is error
    assert not path.exists()


# --- enumeration words -------------------------------------------------------

TIE_TYPE_WORDS = [
    "a.open", "a.close", "abbr.open", "abbr.close", "b.open", "b.close", "bdi.open",
    "bdi.close", "bdo.open", "bdo.close", "br.standalone", "cite.open", "cite.close",
    "code.open", "code.close", "data.open", "data.close", "dfn.open", "dfn.close", "em.open",
    "em.close", "i.open", "i.close", "img.standalone", "kbd.open", "kbd.close", "mark.open",
    "mark.close", "q.open", "q.close", "rp.open", "rp.close", "rt.open", "rt.close",
    "ruby.open", "ruby.close", "s.open", "s.close", "samp.open", "samp.close", "small.open",
    "small.close", "span.open", "span.close", "strong.open", "strong.close", "sub.open",
    "sub.close", "sup.open", "sup.close", "time.open", "time.close", "u.open", "u.close",
    "var.open", "var.close", "wbr.standalone", "custom.open", "custom.close",
    "custom.standalone", "placeholder.standalone",
]  # fmt: skip


def test_every_enumeration_word_is_written_and_read_back_as_its_member(tmp_path: Path) -> None:
    assert [member.value for member in TieType] == TIE_TYPE_WORDS
    ties = {
        str(code): TieData(str(code), TieType(word)) for code, word in enumerate(TIE_TYPE_WORDS)
    }
    units = [
        ("ties", Data("s", tags=Tags(ties, {}, [CodePart(key) for key in ties], []))),
        *(
            (category.value, Data("s", plural=Plural("v", None, category)))
            for category in PluralCategory
        ),
        *((status.value, Data("s", status=status)) for status in TranslationStatus),
    ]
    path = write_document(tmp_path / "w.vemra", units)
    text = path.read_text()
    for word in TIE_TYPE_WORDS:
        assert f"      type = {word}\n" in text
    for category in PluralCategory:
        assert f"    category = {category.value}\n" in text
    back = read_all(path, 256)
    assert back == units
    ((_, tied), *rest) = back
    for key, tie_data in tied.tags.source_tag_map.items():
        assert tie_data.type is TieType(TIE_TYPE_WORDS[int(key)])
    categories = [data.plural.category for _, data in rest if data.plural is not None]
    assert all(a is b for a, b in zip(categories, PluralCategory, strict=True))


@pytest.mark.parametrize(
    ("overrides", "message"),
    [
        ({"status": "New"}, "invalid translation status: New"),
        ({"status": "unknown "}, "invalid translation status: unknown "),
        ({"status": "fuzzy"}, "invalid translation status: fuzzy"),
        ({"status": ""}, "invalid translation status: "),
        ({"plural": duck_plural(category="OTHER")}, "invalid plural category: OTHER"),
        ({"plural": duck_plural(category="")}, "invalid plural category: "),
        ({"plural": duck_plural(category=" one")}, "invalid plural category:  one"),
        *(
            ({"tags": duck_tags(source_tag_map={"k": tie(type=word)})}, f"invalid tie type: {word}")
            for word in (
                "br.open",
                "img.close",
                "wbr.close",
                "a.standalone",
                "custom",
                "",
                "B.OPEN",
            )
        ),
        (
            {"targets": {"de": duck_target(status="Draft")}},
            "invalid translation status: Draft",
        ),
    ],
)
def test_words_without_a_code_are_refused(
    tmp_path: Path, overrides: dict[str, Any], message: str
) -> None:
    path = tmp_path / "v.vemra"
    writer = _travex.VemraWriter(str(path), **header_kwargs())
    with pytest.raises(ValueError) as info:
        writer.write("u", duck_unit(**overrides))
    assert str(info.value) == message
    assert not path.exists()


# --- duplicate keys that only colliding str subclasses can produce -----------


class SameText(str):
    """Equal texts that a dict keeps apart: the native side sees a repeat."""

    def __hash__(self) -> int:
        return id(self)

    def __eq__(self, other: object) -> bool:
        return self is other


def twice(key: str, value: Any = "v") -> dict[str, Any]:
    return {SameText(key): value, SameText(key): value}


def test_a_repeated_document_extension_key_creates_no_writer(tmp_path: Path) -> None:
    path = tmp_path / "h.vemra"
    with pytest.raises(ValueError) as info:
        _travex.VemraWriter(str(path), **header_kwargs(extensions=twice("k")))
    assert str(info.value) == 'duplicate key "k" in document.extensions'
    assert not path.exists()


@pytest.mark.parametrize(
    ("overrides", "message"),
    [
        ({"targets": twice("de", duck_target())}, 'duplicate key "de" in unit "u1".targets'),
        ({"extensions": twice("k")}, 'duplicate key "k" in unit "u1".extensions'),
        (
            {"plural": duck_plural(extensions=twice("p"))},
            'duplicate key "p" in unit "u1".plural.extensions',
        ),
        (
            {"meta": duck_meta(extensions=twice("m"))},
            'duplicate key "m" in unit "u1".meta.extensions',
        ),
        (
            {"comments": [duck_comment(), duck_comment(extensions=twice("c"))]},
            'duplicate key "c" in unit "u1".comments[1].extensions',
        ),
        (
            {"next_context": duck_context(extensions=twice("n"))},
            'duplicate key "n" in unit "u1".next_context.extensions',
        ),
        (
            {"tags": duck_tags(target_tag_map=twice("t", tie()))},
            'duplicate key "t" in unit "u1".tags.target_tag_map',
        ),
        (
            {"tags": duck_tags(source_tag_map={'q"k': tie(attributes=twice("a"))})},
            'duplicate key "a" in unit "u1".tags.source_tag_map["q\\"k"].attributes',
        ),
        (
            {"targets": {"de": duck_target(meta=duck_meta(extensions=twice("m")))}},
            'duplicate key "m" in unit "u1".targets["de"].meta.extensions',
        ),
        (
            {
                "targets": {
                    "fr": duck_target(),
                    "de": duck_target(
                        comments=[
                            duck_comment(
                                origin=ns(
                                    system=None,
                                    project=None,
                                    creator_id=None,
                                    extensions=twice("o"),
                                )
                            )
                        ]
                    ),
                }
            },
            'duplicate key "o" in unit "u1".targets["de"].comments[0].origin.extensions',
        ),
        (
            {
                "targets": {
                    "de": duck_target(tags=ns(tag_map={"x": tie(attributes=twice("Ab"))}, parts=[]))
                }
            },
            'duplicate key "Ab" in unit "u1".targets["de"].tags.tag_map["x"].attributes',
        ),
    ],
)
def test_a_repeated_key_inside_a_unit_ends_the_writer(
    tmp_path: Path, overrides: dict[str, Any], message: str
) -> None:
    path = tmp_path / "u.vemra"
    writer = _travex.VemraWriter(str(path), **header_kwargs())
    writer.write("u0", Data("fine", extensions={"k": "1", "K": "2"}))  # case matters
    with pytest.raises(ValueError) as info:
        writer.write("u1", duck_unit(**overrides))
    assert str(info.value) == message
    assert not path.exists()
    assert writer.closed is True
    with pytest.raises(RuntimeError, match="^Vemra writer is aborted$"):
        writer.write("u2", Data("b"))


# --- argument edges ----------------------------------------------------------


def test_a_batch_size_past_the_limit_is_a_range_error_up_to_64_bits(tmp_path: Path) -> None:
    reader = _travex.VemraReader(str(write_document(tmp_path / "b.vemra", [("a", Data("x"))])))
    for call in (
        lambda: reader.read_batch(2**64 - 1),
        lambda: reader.read_target_batch("de", batch_size=2**64 - 1),
    ):
        with pytest.raises(ValueError, match="^batch_size must be between 1 and 16384$"):
            call()
    assert reader.read_target_batch("de", batch_size=16384) == [("a", Data("x"))]
    reader.close()


@pytest.mark.parametrize(
    ("name", "value", "message"),
    [
        ("target_locales", iter(["de"]), "argument 'target_locales': "),
        ("target_languages", b"de", "argument 'target_languages': "),
        (
            "target_languages",
            ("de", None),
            "argument 'target_languages': 'None' is not an instance of 'str'",
        ),
        ("target_locales", {"de": "x"}, "argument 'target_locales': "),
    ],
)
def test_text_lists_must_be_sequences_of_str(
    tmp_path: Path, name: str, value: Any, message: str
) -> None:
    path = tmp_path / "l.vemra"
    with pytest.raises(TypeError) as info:
        _travex.VemraWriter(str(path), **header_kwargs(**{name: value}))
    assert str(info.value).startswith(message)
    assert not path.exists()


def test_text_lists_accept_lists_tuples_and_str_subclasses(tmp_path: Path) -> None:
    class Text(str):
        pass

    path = write_document(
        tmp_path / "t.vemra", [], target_locales=[Text("de"), "fr"], target_languages=("de", "fr")
    )
    reader = _travex.VemraReader(str(path))
    assert (reader.target_locales, reader.target_languages) == (["de", "fr"], ["de", "fr"])
    assert all(type(locale) is str for locale in reader.target_locales)
    reader.close()


def test_a_str_argument_with_a_lone_surrogate_raises_the_encoding_error(tmp_path: Path) -> None:
    path = tmp_path / "s.vemra"
    for call in (
        lambda: _travex.VemraReader(str(tmp_path / "\udc80")),
        lambda: _travex.VemraWriter(str(path), **header_kwargs(source_locale="\ud800")),
        lambda: _travex.VemraWriter(str(path), **header_kwargs(target_language="\ud800")),
        lambda: _travex.VemraWriter(str(path), **header_kwargs(target_locales=["de", "\ud800"])),
    ):
        with pytest.raises(UnicodeEncodeError) as info:
            call()
        assert info.value.reason == "surrogates not allowed"
    assert not path.exists()

    writer = _travex.VemraWriter(str(path), **header_kwargs())
    with pytest.raises(UnicodeEncodeError):
        writer.write("\ud800", Data("x"))
    assert writer.closed is False  # a refused unit_id leaves the writer as it was
    writer.write("u", Data("x"))
    writer.close()
    reader = _travex.VemraReader(str(path))
    for locale, legacy in (("\udc80", None), ("de", "\udc80")):
        with pytest.raises(UnicodeEncodeError):
            reader.read_target_batch(locale, legacy)
    assert reader.read_batch() == [("u", Data("x"))]
    reader.close()


def test_an_index_hook_error_propagates_unchanged(tmp_path: Path) -> None:
    failure = KeyError("hook")

    class Index:
        def __index__(self) -> int:
            raise failure

    reader = _travex.VemraReader(str(write_document(tmp_path / "i.vemra", [("a", Data("x"))])))
    with pytest.raises(KeyError) as info:
        reader.read_batch(Index())
    assert info.value is failure
    assert info.value.args == ("hook",)
    assert reader.read_batch() == [("a", Data("x"))]
    reader.close()


def fresh_module() -> tuple[Any, types.ModuleType]:
    import importlib.util

    found = importlib.util.find_spec("vemra._travex")
    assert found is not None and found.loader is not None
    return found.loader, importlib.util.module_from_spec(found)


def test_registration_appends_to_an_existing_all_list() -> None:
    loader, module = fresh_module()
    module.__all__ = ["earlier"]
    loader.exec_module(module)
    assert module.__all__ == ["earlier", *_travex.__all__]


def test_an_all_that_is_not_a_list_fails_the_execution() -> None:
    loader, module = fresh_module()
    module.__all__ = ("earlier",)
    with pytest.raises(TypeError, match="^module __all__ must be a list$"):
        loader.exec_module(module)
    # The first failure stops the step: nothing was registered.
    assert not hasattr(module, _travex.__all__[0])


def test_too_many_positional_arguments_are_worded_as_the_interpreter_does(
    tmp_path: Path,
) -> None:
    def reference(batch_size: int = 256) -> None: ...

    with pytest.raises(TypeError) as expected:
        reference(1, 2)  # type: ignore[call-arg]
    reader = _travex.VemraReader(str(write_document(tmp_path / "p.vemra", [])))
    with pytest.raises(TypeError) as info:
        reader.read_batch(1, 2)  # type: ignore[call-arg]
    # The interpreter names the function by its qualified name; the wording is the same.
    assert str(expected.value).endswith(
        "reference() takes from 0 to 1 positional arguments but 2 were given"
    )
    assert str(info.value) == "read_batch() takes from 0 to 1 positional arguments but 2 were given"
    with pytest.raises(TypeError) as info:
        reader.read_target_batch("de", None, True, 1, 2)  # type: ignore[call-arg]
    assert str(info.value) == (
        "read_target_batch() takes from 1 to 4 positional arguments but 5 were given"
    )
    reader.close()
