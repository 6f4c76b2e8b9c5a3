"""The language and country code tables."""

from __future__ import annotations

import keyword

import pytest

from vemra.compat import StrEnum
from vemra.data import lang_codes
from vemra.data.lang_codes import Language, Locale

ALIASES = {"dv": "div", "iw": "he", "in_": "id", "jw": "jv", "sl": "ls", "us": "en", "yi": "ji"}


def test_module_defines_only_the_two_tables() -> None:
    public = {name for name in vars(lang_codes) if not name.startswith("_")}
    assert public - {"annotations", "StrEnum"} == {"Language", "Locale"}
    assert not hasattr(lang_codes, "__all__")
    for table in (Language, Locale):
        assert issubclass(table, StrEnum) and issubclass(table, str)


def test_language_sizes_order_and_aliases() -> None:
    names = list(Language.__members__)
    assert (len(names), len(Language), len(list(Language))) == (199, 192, 192)
    assert names == sorted(names)
    assert names.index("as_") == names.index("ar") + 1
    assert names.index("de") < names.index("div") < names.index("dv")
    aliases = {
        name: member.name for name, member in Language.__members__.items() if name != member.name
    }
    assert aliases == ALIASES


@pytest.mark.parametrize(
    ("lookup", "name", "value"),
    [
        (lambda: Language.sl, "ls", "Slovenian"),
        (lambda: Language.ls, "ls", "Slovenian"),
        (lambda: Language("Slovenian"), "ls", "Slovenian"),
        (lambda: Language.us, "en", "English"),
        (lambda: Language("English"), "en", "English"),
        (lambda: Language["in_"], "id", "Indonesian"),
        (lambda: Language.kz, "kz", "Kyrgyz"),
        (lambda: Language.ky, "ky", "Kirghiz"),
        (lambda: Language.om, "om", "(Afan)/Oromoor/Oriya"),
        (lambda: Language.or_, "or_", "Oriya"),
        (lambda: Language.as_, "as_", "Assamese"),
        (lambda: Language.az, "az", "Azeri"),
        (lambda: Language.mk, "mk", "FYRO Macedonian"),
        (lambda: Locale.in_, "in_", "India"),
        (lambda: Locale.is_, "is_", "Iceland"),
        (lambda: Locale.as_, "as_", "American Samoa"),
        (lambda: Locale.do, "do", "Dominican Republic"),
        (lambda: Locale.ls, "ls", "Lesotho"),
        (lambda: Locale.ax, "ax", "Åland Islands"),
        (lambda: Locale.ci, "ci", "Côte d'Ivoire"),
        (lambda: Locale.tr, "tr", "Türkiye"),
        (lambda: Locale("Netherlands, Kingdom of the"), "nl", "Netherlands, Kingdom of the"),
        (lambda: Locale.um, "um", "United States Minor Outlying Islands[g]"),
    ],
)
def test_members(lookup: object, name: str, value: str) -> None:
    member = lookup()  # type: ignore[operator]
    assert (member.name, member.value, str(member)) == (name, value, value)
    assert member == value


def test_locale_order_and_names() -> None:
    members = list(Locale)
    assert (len(Locale.__members__), len(members)) == (249, 249)
    assert [members[0].name, members[1].name, members[-1].name] == ["af", "ax", "zw"]
    names = [member.name for member in members]
    assert names.index("um") == names.index("us") + 1
    codes = {name.rstrip("_") for name in names}
    assert len(codes) == 249 and all(len(code) == 2 and code.islower() for code in codes)


@pytest.mark.parametrize("table", [Language, Locale])
def test_underscores_only_on_keywords(table: type[StrEnum]) -> None:
    for name in table.__members__:
        if "_" in name:
            assert name.endswith("_") and keyword.iskeyword(name[:-1]), name
        else:
            assert not keyword.iskeyword(name), name


@pytest.mark.parametrize(
    ("lookup", "error"),
    [
        (lambda: Locale.US, AttributeError),
        (lambda: Language["as"], KeyError),
        (lambda: Language("Klingon"), ValueError),
    ],
)
def test_unknown_names_and_values(lookup: object, error: type[Exception]) -> None:
    with pytest.raises(error):
        lookup()  # type: ignore[operator]


def test_value_error_message() -> None:
    with pytest.raises(ValueError, match=r"^'Klingon' is not a valid Language$"):
        Language("Klingon")


def test_base_language_codes_as_the_tabular_code_reads_them() -> None:
    codes = frozenset(name.rstrip("_").lower() for name in Language.__members__)
    assert len(codes) == 199
    assert {"as", "in", "is", "or", "div", "dv", "kok", "syr", "sl", "us"} <= codes
