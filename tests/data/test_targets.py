"""Which target a locale means: the per-unit accessors, the locale routines, and the selection
and split of in-memory documents."""

from __future__ import annotations

import copy
from typing import Any

import pytest

from vemra.data import targets
from vemra.data.structure import (
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.data.tag_types import TieData, TieType
from vemra.data.targets import (
    _base_language,
    _document_target_locales,
    _extend_unique,
    _legacy_target_locale,
    _select_target,
    _unique_locales,
    _validate_locale_count,
    _validate_requested_locales,
    get_target,
    has_targets,
    select_target,
    selected_target,
    split_targets,
    target_status,
    target_text,
)

S = TranslationStatus
EMPTY_LOCALE = "target locales cannot contain an empty value"


def unit(
    target: str | None = None,
    status: TranslationStatus = S.NEW,
    **by_locale: TargetData,
) -> Data:
    return Data("source", target=target, targets=dict(by_locale), status=status)


def doc(
    data: dict[str, Data],
    target_locale: str | None = None,
    target_locales: tuple[str, ...] = (),
    **header: Any,
) -> BaseStructure:
    return BaseStructure("en", target_locale, data, target_locales, **header)


DE = TargetData("Hallo", S.TRANSLATED)
FR = TargetData("Bonjour", S.REVIEWED)


# Per-unit accessors


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (unit(), False),
        (unit(target=""), True),
        (unit(target="legacy"), True),
        (unit(de=TargetData()), True),
        (unit(target="legacy", de=DE), True),
    ],
)
def test_has_targets(data: Data, expected: bool) -> None:
    assert has_targets(data) is expected


@pytest.mark.parametrize(
    ("locale", "expected"),
    [("fr_FR", "underscore"), ("fr-FR", "hyphen"), ("fr", None), ("FR_fr", None), ("fr_fr", None)],
)
def test_get_target_matches_exact_keys_only(locale: str, expected: str | None) -> None:
    stored = {"underscore": TargetData("a"), "hyphen": TargetData("b")}
    data = unit(target="legacy", **{"fr_FR": stored["underscore"], "fr-FR": stored["hyphen"]})
    found = get_target(data, locale)
    assert found is (None if expected is None else stored[expected])
    assert selected_target(data, locale) is found


# The unit's own record (by locale key), a new record holding the legacy target, or None.
@pytest.mark.parametrize(
    ("data", "locale", "expected"),
    [
        (unit(target="legacy", de=DE), None, "de"),
        (unit(xx=DE), None, "xx"),
        (unit(target="legacy", de=DE, fr=FR), None, "legacy"),
        (unit(de=DE, fr=FR), None, None),
        (unit(target="legacy"), None, "legacy"),
        (unit(target=""), None, "legacy"),
        (unit(), None, None),
        (unit(target="legacy"), "fr", None),
        (unit(target="legacy", de=DE), "de", "de"),
        (unit(target="legacy", de=DE), "fr", None),
        (unit(target="legacy", de=DE, fr=FR), "fr", "fr"),
        (unit(target="legacy", de=DE), "", None),
    ],
)
def test_selected_target(data: Data, locale: str | None, expected: str | None) -> None:
    before = dict(data.targets)
    found = selected_target(data, locale)
    if expected is None:
        assert found is None
    elif expected == "legacy":
        assert found == TargetData(text=data.target, status=data.status)
        assert found is not selected_target(data, locale)
        assert data.targets == before
    else:
        assert found is data.targets[expected]


@pytest.mark.parametrize(
    ("data", "locale", "text", "status"),
    [
        (unit(target="legacy", status=S.REVIEWED), "fr", "legacy", S.REVIEWED),
        (unit(target="legacy", status=S.REVIEWED), None, "legacy", S.REVIEWED),
        (unit(target="legacy", de=DE), "de", "Hallo", S.TRANSLATED),
        (unit(target="legacy", de=DE), "fr", "legacy", S.NEW),
        (unit(de=DE), "fr", None, S.NEW),
        (unit(de=DE, fr=FR), None, None, S.NEW),
        (unit(de=DE), None, "Hallo", S.TRANSLATED),
        # The selected target speaks for the locale even where it has no text or status.
        (unit(target="legacy", de=TargetData(None, S.DRAFT)), "de", None, S.DRAFT),
        (unit(target="legacy", de=TargetData("x")), "de", "x", S.UNKNOWN),
        (unit(), None, None, S.NEW),
    ],
)
def test_target_text_and_status(
    data: Data, locale: str | None, text: str | None, status: TranslationStatus
) -> None:
    assert target_text(data, locale) == text
    assert target_status(data, locale) is status


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: get_target(unit(), None), "str object expected; got None"),
        (lambda: get_target("x", "de"), "vemra.data.structure.Data object expected; got str"),
        (lambda: has_targets(None), "vemra.data.structure.Data object expected; got None"),
        (lambda: selected_target(unit(), 5), "str or None object expected; got int"),
        (lambda: target_text(unit(), b"de"), "str or None object expected; got bytes"),
        (lambda: target_status(unit(), ["de"]), "str or None object expected; got list"),
        (
            lambda: selected_target(Data("s", targets={"de": 5}), "de"),
            "vemra.data.structure.TargetData or None object expected; got int",
        ),
        (
            lambda: selected_target(Data("s", targets={"de": "x"}), None),
            "vemra.data.structure.TargetData or None object expected; got str",
        ),
        (
            lambda: target_text(Data("s", targets={"de": [DE]}), "de"),
            "vemra.data.structure.TargetData or None object expected; got list",
        ),
    ],
)
def test_accessor_type_errors(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


# Locale routines


@pytest.mark.parametrize(
    ("target_locale", "target_locales", "expected"),
    [
        ("de", (), "de"),
        ("de", ("fr", "nl"), "de"),
        ("", ("fr",), ""),
        (None, ("fr",), "fr"),
        (None, ("fr", "fr", ""), "fr"),
        (None, ("", "fr"), "fr"),
        (None, ("fr", "de"), None),
        (None, ("fr", "fr_FR"), None),
        (None, (), None),
        (None, ("", ""), None),
    ],
)
def test_legacy_target_locale(
    target_locale: str | None, target_locales: tuple[str, ...], expected: str | None
) -> None:
    assert _legacy_target_locale(target_locale, target_locales) == expected


@pytest.mark.parametrize(
    ("values", "expected"),
    [
        ([], ()),
        (["de"], ("de",)),
        (["de", "fr", "de", "", "nl", "fr"], ("de", "fr", "nl")),
        (["", ""], ()),
        (["fr_FR", "fr-FR", "FR_fr", " fr", "fr"], ("fr_FR", "fr-FR", "FR_fr", " fr", "fr")),
        ((v for v in ("b", "a", "b")), ("b", "a")),
        ({"x": 1, "": 2, "y": 3}, ("x", "y")),
    ],
)
def test_unique_locales(values: Any, expected: tuple[str, ...]) -> None:
    assert _unique_locales(values) == expected


@pytest.mark.parametrize(
    ("start", "values", "expected"),
    [
        ([], ["de", "de"], ["de"]),
        (["de"], ["fr", "de", "", "fr", "nl"], ["de", "fr", "nl"]),
        (["de", "fr"], [], ["de", "fr"]),
        (["de"], ("", "de"), ["de"]),
    ],
)
def test_extend_unique_extends_in_place(start: list[str], values: Any, expected: list[str]) -> None:
    target = list(start)
    assert _extend_unique(target, values) is None
    assert target == expected


@pytest.mark.parametrize(
    ("locale", "expected"),
    [
        ("pt_BR", "pt"),
        ("zh-Hant-TW", "zh"),
        ("sr_Latn_RS", "sr"),
        ("EN", "en"),
        ("de", "de"),
        ("", ""),
        ("-DE", ""),
        ("_x", ""),
        ("ΣΑ_GR", "σα"),
        ("Ǆ-x", "ǆ"),
        # Lower-casing, not case folding: ß stays ß.
        ("Straße_DE", "straße"),
    ],
)
def test_base_language(locale: str, expected: str) -> None:
    assert _base_language(locale) == expected


@pytest.mark.parametrize(
    "locales",
    [(), ("fr",), (" fr", "fr"), ("fr", "fr"), ("x\u00a0y",), ("a",) * 300],
)
def test_requested_locales_accepted(locales: tuple[str, ...]) -> None:
    assert _validate_requested_locales(locales) is None


@pytest.mark.parametrize(
    "locales",
    [("",), ("fr", ""), ("fr", "   "), ("\t\n",), ("de", "\u3000", "fr"), ("", 5)],
)
def test_requested_locales_refused(locales: tuple[Any, ...]) -> None:
    with pytest.raises(ValueError) as info:
        _validate_requested_locales(locales)
    assert str(info.value) == EMPTY_LOCALE


def many(count: int) -> tuple[str, ...]:
    return tuple(f"x{n}" for n in range(count))


def test_locale_count_limit() -> None:
    assert targets._MAX_SPLIT_TARGET_LOCALES == 256
    assert targets._MAX_DIRECT_SPLIT_TARGET_LOCALES == 32
    assert _validate_locale_count(many(256)) is None
    with pytest.raises(ValueError) as info:
        _validate_locale_count(many(257))
    assert str(info.value) == "target split supports at most 256 locales"


def test_locale_count_limit_is_read_at_each_use(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(targets, "_MAX_SPLIT_TARGET_LOCALES", 2)
    assert _validate_locale_count(("a", "b")) is None
    with pytest.raises(ValueError, match="^target split supports at most 2 locales$"):
        _validate_locale_count(("a", "b", "c"))
    document = doc({"u": unit(a=DE, b=DE, c=DE)})
    with pytest.raises(ValueError, match="^target split supports at most 2 locales$"):
        split_targets(document)
    assert list(split_targets(document, ("a", "b"))) == ["a", "b"]


def test_document_target_locales_in_discovery_order() -> None:
    document = doc(
        {
            "u1": unit(target="legacy", nl=DE, de=DE),
            "u2": unit(es=DE, **{"": DE}),
            "u3": unit(target="legacy only"),
            "u4": unit(nl=DE, pt_BR=DE),
        },
        target_locale="fr",
        target_locales=("de", "", "de"),
    )
    assert _document_target_locales(document) == ("de", "fr", "nl", "es", "pt_BR")
    assert _document_target_locales(doc({"u": unit(target="x")})) == ()


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: _validate_requested_locales((5,)), "str object expected; got int"),
        (lambda: _validate_requested_locales(("fr", None)), "str object expected; got None"),
        (lambda: _validate_requested_locales(["fr"]), "tuple object expected; got list"),
        (lambda: _validate_locale_count(["fr"]), "tuple object expected; got list"),
        (lambda: _unique_locales(["fr", 1]), "str object expected; got int"),
        (lambda: _extend_unique(("fr",), []), "list object expected; got tuple[str]"),
        (lambda: _legacy_target_locale(None, ["fr"]), "tuple object expected; got list"),
        (lambda: _legacy_target_locale(1, ()), "str or None object expected; got int"),
        (lambda: _base_language(None), "str object expected; got None"),
        (
            lambda: _document_target_locales(doc({"u": Data("s", targets={1: DE})})),
            "str object expected; got int",
        ),
        (
            lambda: _document_target_locales(StreamingStructure("en", None, [])),
            "vemra.data.structure.BaseStructure object expected; got vemra.data.structure.StreamingStructure",
        ),
    ],
)
def test_locale_routine_type_errors(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


# Selection and split of in-memory documents


def summary(document: BaseStructure) -> dict[str, tuple[str | None, TranslationStatus]]:
    """Each unit's narrowed target text and status, in document order."""
    for data in document.data.values():
        assert data.targets == {}
    return {uid: (data.target, data.status) for uid, data in document.data.items()}


def test_split_discovers_header_then_unit_locales() -> None:
    document = doc(
        {"u1": unit(nl=DE, de=DE), "u2": unit(es=FR)},
        target_locale="fr",
        target_locales=("de",),
    )
    assert list(split_targets(document)) == ["de", "fr", "nl", "es"]


def test_split_without_any_locale_is_empty() -> None:
    document = doc({"u1": unit(target="a"), "u2": unit(target="b")})
    assert split_targets(document) == {}
    assert split_targets(document, ()) == {}


def test_legacy_targets_without_a_legacy_locale_are_dropped() -> None:
    document = doc({"u1": unit(target="a"), "u2": unit(target="b")}, None, ("fr", "de"))
    split = split_targets(document)
    assert list(split) == ["fr", "de"]
    for result in split.values():
        assert summary(result) == {"u1": (None, S.NEW), "u2": (None, S.NEW)}


def test_legacy_locale_from_repeated_header_entries() -> None:
    document = doc({"u": unit(target="legacy")}, None, ("fr", "fr", ""))
    split = split_targets(document)
    assert list(split) == ["fr"]
    assert summary(split["fr"]) == {"u": ("legacy", S.NEW)}


def test_legacy_target_kept_only_for_the_header_target_locale() -> None:
    document = doc(
        {
            "legacy": unit(target="legacy", status=S.DRAFT),
            "both": unit(target="legacy", de=DE, fr=FR),
            "none": unit(),
        },
        target_locale="de",
    )
    split = split_targets(document, ("de", "fr", "nl"))
    assert summary(split["de"]) == {
        "legacy": ("legacy", S.DRAFT),
        "both": ("Hallo", S.TRANSLATED),
        "none": (None, S.NEW),
    }
    assert summary(split["fr"]) == {
        "legacy": (None, S.DRAFT),
        "both": ("Bonjour", S.REVIEWED),
        "none": (None, S.NEW),
    }
    lean = split_targets(document, ("de", "fr", "nl"), include_missing=False)
    assert summary(lean["de"]) == {"legacy": ("legacy", S.DRAFT), "both": ("Hallo", S.TRANSLATED)}
    assert summary(lean["fr"]) == {"both": ("Bonjour", S.REVIEWED)}
    assert summary(lean["nl"]) == {}


def test_exclusion_keeps_ids_and_document_order() -> None:
    data = {f"u{n}": (unit(de=TargetData(f"t{n}")) if n % 3 else unit()) for n in range(10)}
    result = split_targets(doc(data), ("de",), include_missing=False)["de"]
    assert list(result.data) == ["u1", "u2", "u4", "u5", "u7", "u8"]
    assert [d.target for d in result.data.values()] == ["t1", "t2", "t4", "t5", "t7", "t8"]


@pytest.mark.parametrize(
    ("requested", "expected"),
    [
        (("fr", "fr"), ["fr"]),
        (("nl", "de", "nl", "fr"), ["nl", "de", "fr"]),
        ((" fr", "fr"), [" fr", "fr"]),
    ],
)
def test_requested_locales_are_split_in_first_seen_order(
    requested: tuple[str, ...], expected: list[str]
) -> None:
    document = doc({"u": unit(fr=FR, de=DE)}, "de", ("de", "fr"))
    split = split_targets(document, requested)
    assert list(split) == expected
    for locale, result in split.items():
        assert result.target_locale == locale


@pytest.mark.parametrize(
    ("stored", "requested"), [("pt-BR", "pt_BR"), ("pt_BR", "pt-BR"), ("de-DE", "DE_de")]
)
def test_a_requested_locale_takes_the_targets_of_its_spelling(stored: str, requested: str) -> None:
    document = doc({"u": unit(**{stored: TargetData("Salvar")}), "v": unit()}, None, (stored,))
    split = split_targets(document, (requested,))
    assert list(split) == [requested]
    assert split[requested].target_locale == stored
    assert [u.target for u in split[requested].data.values()] == ["Salvar", None]


@pytest.mark.parametrize(
    ("present", "requested"),
    [(("de-DE",), "de"), (("de", "fr"), "fr_FR"), (("pt-BR", "pt-PT"), "pt")],
)
def test_a_requested_locale_only_of_the_same_language_is_refused(
    present: tuple[str, ...], requested: str
) -> None:
    document = doc({"u": unit(**{locale: TargetData("x") for locale in present})}, None, present)
    listed = ", ".join(repr(locale) for locale in present)
    with pytest.raises(ValueError) as info:
        split_targets(document, (requested,))
    assert str(info.value) == (
        f"The document has no targets in {requested!r}; its target locales are {listed}"
    )


@pytest.mark.parametrize("requested", [("fr", "   "), ("fr", ""), ("",), ("\u2003", "de")])
def test_blank_requested_locale_is_refused_before_any_unit_is_read(
    requested: tuple[str, ...],
) -> None:
    # A unit that cannot be narrowed shows that nothing was read before the refusal.
    document = doc({"bad": Data("s", targets={"de": 5})})  # type: ignore[dict-item]
    with pytest.raises(ValueError) as info:
        split_targets(document, requested)
    assert str(info.value) == EMPTY_LOCALE


@pytest.mark.parametrize(
    ("count", "passes"), [(1, True), (255, True), (256, True), (257, False), (300, False)]
)
@pytest.mark.parametrize("way", ["requested", "discovered", "header"])
def test_locale_count_limit_of_a_split(count: int, passes: bool, way: str) -> None:
    locales = many(count)
    if way == "requested":
        document, requested = doc({"u": unit(target="x")}), locales
    elif way == "discovered":
        document, requested = doc({"u": unit(**{loc: DE for loc in locales})}), ()
    else:
        document, requested = doc({"u": unit()}, None, locales + locales), ()
    if passes:
        assert list(split_targets(document, requested)) == list(locales)
    else:
        with pytest.raises(ValueError) as info:
            split_targets(document, requested)
        assert str(info.value) == "target split supports at most 256 locales"


def test_repeats_do_not_count_toward_the_limit() -> None:
    document = doc({"u": unit()})
    assert len(split_targets(document, many(256) + many(256))) == 256


def test_narrowed_header() -> None:
    shared = ["nested"]
    document = BaseStructure(
        source_locale="en_US",
        target_locale="de",
        data={"u": unit(pt_BR=DE)},
        target_locales=("de", "pt_BR"),
        format_version="0.7",
        export_origin="origin",
        export_timestamp="2024-05-06T07:08:09Z",
        source_language="English",
        target_language="German",
        target_languages=("de", "pt"),
        extensions={"input_format": "po", "list": shared},
    )
    result = select_target(document, "pt_BR")
    assert (
        result.source_locale,
        result.target_locale,
        result.target_locales,
        result.format_version,
        result.export_origin,
        result.export_timestamp,
        result.source_language,
        result.target_language,
        result.target_languages,
    ) == (
        "en_US",
        "pt_BR",
        ("pt_BR",),
        "0.7",
        "origin",
        "2024-05-06T07:08:09Z",
        "English",
        "pt",
        ("pt",),
    )
    assert result.extensions == document.extensions
    assert result.extensions is not document.extensions
    assert result.extensions["list"] is shared
    result.extensions["added"] = 1
    assert "added" not in document.extensions


@pytest.mark.parametrize(
    ("locale", "language"), [("", ""), ("ZH_hant", "zh"), ("de-CH", "de"), ("x", "x")]
)
def test_select_target_takes_any_locale(locale: str, language: str) -> None:
    document = doc({"u1": unit(target="legacy"), "u2": unit(de=DE)}, target_language="German")
    result = select_target(document, locale)
    assert result.target_locale == locale
    assert result.target_locales == (locale,)
    assert (result.target_language, result.target_languages) == (language, (language,))
    assert list(result.data) == ["u1", "u2"]


def test_select_target_with_the_empty_legacy_locale() -> None:
    document = doc({"u": unit(target="legacy")}, target_locale="")
    assert summary(select_target(document, "")) == {"u": ("legacy", S.NEW)}
    assert summary(select_target(document, "de")) == {"u": (None, S.NEW)}


def test_select_target_equals_an_including_selection() -> None:
    document = doc({"u1": unit(target="x"), "u2": unit(fr=FR)}, "fr")
    assert select_target(document, "fr") == _select_target(document, "fr", include_missing=True)
    assert list(_select_target(document, "de", include_missing=False).data) == []


def rich_document() -> BaseStructure:
    tie = TieData("1", TieType.B_OPEN, {"class": ["x"]}, "", 0, 0, "p", "b", "<b>")
    target = TargetData(
        "Hallo",
        S.TRANSLATED,
        TargetTags({"1": tie}, [TextPart("Hallo "), CodePart("1")]),
        comments=[Comment("target note")],
        extensions={"k": ["target value"]},
    )
    data = Data(
        "Hello <b>",
        target="legacy",
        targets={"de": target, "fr": TargetData("Salut")},
        tags=Tags({"1": tie}, {"1": tie}, [TextPart("Hello "), CodePart("1")], [CodePart("1")]),
        meta=Meta(usage_count=2, extensions={"m": ["meta value"]}),
        comments=[Comment("unit note", extensions={"c": ["comment value"]})],
        extensions={"k": ["unit value"], "j": 1},
    )
    return doc({"u": data}, "de", ("de", "fr"), extensions={"e": ["header value"]})


def test_results_share_no_record_with_the_source_or_each_other() -> None:
    document = rich_document()
    snapshot = copy.deepcopy(document)
    split = document.split_targets()
    assert list(split) == ["de", "fr"]
    de, fr = split["de"].data["u"], split["fr"].data["u"]
    source = document.data["u"]
    assert de.tags is not None and fr.tags is not None
    de.comments.append(Comment("added"))
    de.comments[0].context = "changed"
    de.tags.source_parts.append(TextPart("more"))
    de.tags.source_tag_map["1"].attributes["class"] = "changed"
    de.tags.target_tag_map.clear()
    de.extensions["j"] = 2
    de.meta.extensions["m"] = "changed"
    split["de"].extensions["e"] = "changed"
    assert document == snapshot
    assert fr.comments[0].context == "unit note"
    assert fr.tags.source_tag_map["1"].attributes["class"] == ["x"]
    assert fr.extensions["j"] == 1
    # Values held inside copied dictionaries are shared, not copied.
    assert de.extensions["k"] is source.targets["de"].extensions["k"]
    assert fr.extensions["k"] is source.extensions["k"]
    assert fr.meta.extensions["m"] is source.meta.extensions["m"]
    assert fr.comments[0].extensions["c"] is source.comments[0].extensions["c"]
    assert split["fr"].extensions["e"] is document.extensions["e"]


def test_document_method_forwards_to_the_split() -> None:
    document = rich_document()
    for requested, include_missing in [((), True), (("fr", "nl"), False), (("nl",), True)]:
        assert document.split_targets(requested, include_missing=include_missing) == split_targets(
            document, requested, include_missing=include_missing
        )
    assert list(document.split_targets(("nl",), include_missing=False)["nl"].data) == []


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: split_targets(StreamingStructure("en", None, [])),
            "vemra.data.structure.BaseStructure object expected; got vemra.data.structure.StreamingStructure",
        ),
        (
            lambda: select_target({"u": unit()}, "de"),
            "vemra.data.structure.BaseStructure object expected; got dict",
        ),
        (lambda: select_target(doc({}), None), "str object expected; got None"),
        (
            lambda: _select_target(doc({}), "de", include_missing=None),
            "bool object expected; got None",
        ),
        (lambda: split_targets(doc({}), ["de"]), "tuple object expected; got list"),
        (
            lambda: split_targets(doc({}), ("de",), include_missing=0),
            "bool object expected; got int",
        ),
        (lambda: split_targets(doc({}), ("de", 5)), "str object expected; got int"),
        (lambda: split_targets(doc({5: unit()}), ("de",)), "str object expected; got int"),
        (
            lambda: split_targets(doc({"u": "unit"}), ("de",)),
            "vemra.data.structure.Data object expected; got str",
        ),
        (
            lambda: split_targets(doc({"u": Data("s", targets={5: DE})})),
            "str object expected; got int",
        ),
        (
            lambda: split_targets(doc({"u": Data("s", targets={"de": "x"})}), ("de",)),
            "vemra.data.structure.TargetData or None object expected; got str",
        ),
    ],
)
def test_selection_type_errors(call: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.compiled
def test_failed_split_leaves_the_source_unchanged() -> None:
    good = rich_document().data["u"]
    broken = Data("s", targets={"de": TargetData("x", tags=TargetTags({"1": "not a tie"}))})  # type: ignore[dict-item]
    document = doc({"good": good, "broken": broken}, "de")
    snapshot = copy.deepcopy(document)
    with pytest.raises(TypeError) as info:
        split_targets(document)
    assert str(info.value) == "vemra.data.tag_types.TieData object expected; got str"
    assert document == snapshot
