from __future__ import annotations

from typing import Any

import pytest
from hypothesis import given
from hypothesis import strategies as st

from vemra import tabular
from vemra.data.lang_codes import Language
from vemra.tabular import infer_locales_from_filename, normalize_language_header, parse_base_lang


@pytest.mark.parametrize(
    ("cell", "expected"),
    [
        ("en", "en"),
        ("EN_us", "en-US"),
        ("zh_hant_tw", "zh-Hant-TW"),
        ("es-419", "es-419"),
        ("sr-LATN-rs", "sr-Latn-RS"),
        ("de-CH-1996", "de-CH-1996"),
        ("en-USA", "en-usa"),
        ("en-Ab1", "en-ab1"),
        ("en-GB-oxendict", "en-GB-oxendict"),
        ("pt-br-x1", "pt-BR-x1"),
        ("  fr_fr \t", "fr-FR"),
        # A metadata name that is also a language code is a language here.
        ("ID", "id"),
        # Byte-order marks go after the whitespace, and only at the start.
        ("\ufeffen-gb", "en-GB"),
        ("\ufeff\ufeffde", "de"),
        (" \ufeffde", "de"),
        ("\ufeff en", ""),
        ("en\ufeff", ""),
        # The keyword-dodging names and the aliases of the table count.
        ("as", "as"),
        ("in", "in"),
        ("is-IS", "is-IS"),
        ("or", "or"),
        ("sl", "sl"),
        ("dv", "dv"),
        ("us", "us"),
        ("iw-IL", "iw-IL"),
        ("div", "div"),
        ("syr", "syr"),
        # Not language headers.
        ("english", ""),
        ("fil", ""),
        ("xx", ""),
        ("en-", ""),
        ("en--us", ""),
        ("en-abcdefghi", ""),
        ("en-a", ""),
        ("en_US.UTF-8", ""),
        ("12", ""),
        ("e", ""),
        ("", ""),
        ("   ", ""),
        ("en US", ""),
        ("as_", ""),
        ("én", ""),
        ("en-ÜS", ""),
        ("en\n-US", ""),
    ],
)
def test_normalize_language_header(cell: str, expected: str) -> None:
    assert normalize_language_header(cell) == expected


def test_language_codes_are_every_name_of_the_table() -> None:
    names = list(Language.__members__)
    assert len(names) == 199
    assert tabular._LANGUAGE_CODES == frozenset(name.rstrip("_") for name in names)
    assert {"as", "in", "is", "or", "sl", "dv", "us"} <= tabular._LANGUAGE_CODES
    assert isinstance(tabular._LANGUAGE_CODES, frozenset)
    for name in names:
        assert normalize_language_header(name.rstrip("_").upper()) == name.rstrip("_")


@given(st.text(alphabet="abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_ \ufeff"))
def test_normalize_is_idempotent_on_its_results(value: str) -> None:
    result = normalize_language_header(value)
    if result:
        assert normalize_language_header(result) == result


@given(
    st.sampled_from(sorted(name.rstrip("_") for name in Language.__members__)),
    st.lists(st.text(alphabet="aBcXyZ0189", min_size=2, max_size=8), max_size=4),
    st.lists(st.sampled_from("-_"), min_size=4, max_size=4),
)
def test_every_well_formed_code_of_a_known_language_is_recognised(
    base: str, subtags: list[str], separators: list[str]
) -> None:
    value = base.upper() + "".join(
        separator + subtag for separator, subtag in zip(separators, subtags, strict=False)
    )
    result = normalize_language_header(value)
    assert result.split("-")[0] == base
    assert len(result.split("-")) == len(subtags) + 1
    assert result.lower() == value.lower().replace("_", "-")


@pytest.mark.parametrize(
    ("locale", "expected"),
    [
        ("pt_BR", "pt"),
        ("EN", "en"),
        ("zh-Hant_TW", "zh"),
        ("en_US-x", "en"),
        ("-x", ""),
        ("_x", ""),
        ("", ""),
        (" En-us", " en"),
        ("not a locale", "not a locale"),
    ],
)
def test_parse_base_lang(locale: str, expected: str) -> None:
    assert parse_base_lang(locale) == expected


@pytest.mark.parametrize(
    ("path", "expected"),
    [
        ("data/en-de.csv", ("en", "de")),
        ("en-de", ("en", "de")),
        ("/tmp/x.y/en_US-fr_FR.xlsx", ("en-US", "fr-FR")),
        ("en-US-de-DE.csv", ("en-US", "de-DE")),
        ("en_US_de_DE.csv", ("en-US", "de-DE")),
        ("EN_us_DE_de.csv", ("en-US", "de-DE")),
        # Three hyphen parts: the underscore split decides.
        ("en-US_de-DE.csv", ("en-US", "de-DE")),
        ("en_de.csv", ("en", "de")),
        ("en-en.csv", ("en", "en")),
        ("zh-Hant_TW-x.csv", ("", None)),
        # Two hyphen parts end the inference, whatever they make.
        ("messages-en.csv", ("", None)),
        ("messages-en_de.csv", ("", None)),
        ("a-b-c.csv", ("", None)),
        ("en-de.tar.gz", ("", None)),
        ("C:\\work\\en-de.csv", ("", None)),
        ("C:/work/en-de.csv", ("en", "de")),
        ("en-de/", ("", None)),
        ("en-de/table.csv", ("", None)),
        (".csv", ("", None)),
        ("", ("", None)),
        ("table.csv", ("", None)),
        ("en-xx.csv", ("", None)),
        ("fr-.csv", ("", None)),
    ],
)
def test_infer_locales_from_filename(path: str, expected: tuple[str, str | None]) -> None:
    assert infer_locales_from_filename(path) == expected


@pytest.mark.parametrize(
    ("source", "target", "expected"),
    [
        ("en", "de", ("en", "de")),
        ("EN_gb", "pt_br", ("en-GB", "pt-BR")),
        ("en", "english", ("", None)),
        ("", "de", ("", None)),
    ],
)
def test_filename_locale_pair(source: str, target: str, expected: tuple[str, str | None]) -> None:
    assert tabular._filename_locale_pair(source, target) == expected


@pytest.mark.compiled
@pytest.mark.parametrize(
    "function",
    [normalize_language_header, parse_base_lang, infer_locales_from_filename],
)
@pytest.mark.parametrize(("value", "kind"), [(None, "None"), (b"en", "bytes"), (1, "int")])
def test_language_functions_want_a_string(function: Any, value: Any, kind: str) -> None:
    with pytest.raises(TypeError) as info:
        function(value)
    assert str(info.value) == f"str object expected; got {kind}"
