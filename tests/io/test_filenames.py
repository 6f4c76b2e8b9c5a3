from __future__ import annotations

import unicodedata
from typing import Any

import pytest

from vemra.io import filenames
from vemra.io.filenames import (
    FILENAME_COLLISION,
    FILENAME_TOO_LONG,
    MAX_LOCALE_OUTPUTS,
    RESERVED_LOCALE,
    TOO_MANY_OUTPUTS,
    UNSAFE_LOCALE,
    LocaleFilenameError,
    locale_output_names,
)


def refusal(locales: Any, **keywords: Any) -> LocaleFilenameError:
    keywords.setdefault("suffix", ".po")
    with pytest.raises(LocaleFilenameError) as info:
        locale_output_names(locales, **keywords)
    error = info.value
    assert str(error) == error.reason and error.args == (error.reason,)
    return error


def test_constants() -> None:
    assert (MAX_LOCALE_OUTPUTS, filenames.MAX_PORTABLE_FILENAME_BYTES) == (256, 255)
    assert filenames.MAX_PORTABLE_FILENAME_UTF16_UNITS == 255
    assert (UNSAFE_LOCALE, RESERVED_LOCALE, FILENAME_TOO_LONG) == ("unsafe", "reserved", "too_long")
    assert (FILENAME_COLLISION, TOO_MANY_OUTPUTS) == ("collision", "too_many")
    assert filenames._WINDOWS_FORBIDDEN_CHARACTERS == frozenset('<>:"/\\|?*')
    stems = filenames._WINDOWS_RESERVED_STEMS
    assert len(stems) == 31 and {"com\u00b9", "lpt\u00b3", "clock$", "conin$"} <= stems
    assert "com0" not in stems and "lpt0" not in stems


@pytest.mark.parametrize(
    ("locales", "keywords", "expected"),
    [
        ([], {}, ()),
        (["fr", "fr"], {}, (("fr", "fr.po"),)),
        (
            ["de", "fr", "de", "en_US"],
            {},
            (("de", "de.po"), ("fr", "fr.po"), ("en_US", "en_US.po")),
        ),
        (iter(["de"]), {"prefix": "index.", "suffix": ".html"}, (("de", "index.de.html"),)),
        (["en-US"], {"prefix": "index.", "suffix": ".html"}, (("en-US", "index.en-US.html"),)),
        (
            ["zh-Hant-TW", "sr-Latn"],
            {"suffix": ".json"},
            (("zh-Hant-TW", "zh-Hant-TW.json"), ("sr-Latn", "sr-Latn.json")),
        ),
        (
            ["com0", "console", "nul-x"],
            {},
            (("com0", "com0.po"), ("console", "console.po"), ("nul-x", "nul-x.po")),
        ),
        # The pair keeps the caller's string; the name holds its NFC form.
        (["e\u0301"], {}, (("e\u0301", "\u00e9.po"),)),
        # Prefix and suffix are taken as they are.
        (["de"], {"prefix": "CON:", "suffix": ""}, (("de", "CON:de"),)),
    ],
)
def test_names(locales: Any, keywords: dict[str, Any], expected: tuple[Any, ...]) -> None:
    keywords.setdefault("suffix", ".po")
    result = locale_output_names(locales, **keywords)
    assert result == expected and type(result) is tuple


@pytest.mark.parametrize(
    "locale",
    [
        "CON",
        "Con",
        "con.txt",
        "nul.fr",
        "clock$",
        "COM\u00b9",
        "lpt3",
        "AUX",
        "conout$.x",
        "LPT\u00b2",
    ],
)
def test_reserved(locale: str) -> None:
    error = refusal([locale])
    assert (error.reason, error.locale, error.filename) == (RESERVED_LOCALE, locale, None)


@pytest.mark.parametrize(
    "locale",
    [
        "en US",
        "a:b",
        "a/b",
        "a\\b",
        "a|b",
        "a*b",
        "a?b",
        'a"b',
        "a<b",
        ".",
        "..",
        ".fr",
        "fr.",
        "fr ",
        "",
        "fr\u00a0CA",
        "fr\tCA",
        "fr\u200dCA",
        "fr\u2028",
        "fr\ue000",
        "fr\u0378",
        "fr\ud800",
        "con:",
    ],
)
def test_unsafe(locale: str) -> None:
    error = refusal([locale])
    assert (error.reason, error.locale, error.filename) == (UNSAFE_LOCALE, locale, None)


def test_collisions() -> None:
    error = refusal(["pt-BR", "pt-br"])
    assert (error.reason, error.locale, error.filename) == (FILENAME_COLLISION, "pt-br", "pt-br.po")
    # Decomposed and composed forms are different strings but one file name.
    error = refusal(["\u00e9", "e\u0301"])
    assert (error.reason, error.locale, error.filename) == (
        FILENAME_COLLISION,
        "e\u0301",
        "\u00e9.po",
    )
    # Full case folding: "ß" and "ss" are one name where case is ignored.
    error = refusal(["stra\u00dfe", "STRASSE"])
    assert (error.reason, error.locale) == (FILENAME_COLLISION, "STRASSE")


def test_item_limit_counts_repeats() -> None:
    locales = [f"l{i}" for i in range(MAX_LOCALE_OUTPUTS)]
    assert len(locale_output_names(locales, suffix=".po")) == 256
    error = refusal([*locales, "l0"])
    assert (error.reason, error.locale, error.filename) == (TOO_MANY_OUTPUTS, None, None)
    assert refusal(["fr"] * 257).reason == TOO_MANY_OUTPUTS


def test_item_limit_bounds_an_endless_iterable() -> None:
    def endless() -> Any:
        while True:
            yield "fr"

    assert refusal(endless()).reason == TOO_MANY_OUTPUTS


@pytest.mark.parametrize(
    ("locale", "suffix", "refused"),
    [
        # 128 x é: 128 characters and UTF-16 units, but 256 UTF-8 bytes.
        ("\u00e9" * 128, "", True),
        # 100 x é: 200 bytes composed, 300 decomposed.
        ("\u00e9" * 100, "", True),
        ("\u00e9" * 80, "", False),
        # A character outside the BMP counts one in the pre-check but two UTF-16 units.
        ("\U0001f600" * 63, "", False),
        ("a" * 130 + "\U0001f600" * 63, "", True),
        ("a" * 252, ".po", False),
        ("a" * 253, ".po", True),
    ],
)
def test_sizes(locale: str, suffix: str, refused: bool) -> None:
    if not refused:
        assert locale_output_names([locale], suffix=suffix) == ((locale, locale + suffix),)
        return
    error = refusal([locale], suffix=suffix)
    assert (error.reason, error.locale) == (FILENAME_TOO_LONG, locale)
    # Only names that passed the character pre-check are formed and reported.
    assert error.filename == (locale + suffix if len(locale + suffix) <= 255 else None)


def test_character_count_precheck_runs_before_normalisation() -> None:
    decomposed = "e\u0301" * 150
    assert len(unicodedata.normalize("NFC", decomposed)) == 150
    error = refusal([decomposed], suffix="")
    # Refused by the pre-check, so no file name was formed.
    assert (error.reason, error.locale, error.filename) == (FILENAME_TOO_LONG, decomposed, None)


def test_fixed_part_too_long_even_without_locales() -> None:
    error = refusal([], prefix="p" * 128, suffix="s" * 128)
    assert (error.reason, error.locale, error.filename) == (
        FILENAME_TOO_LONG,
        None,
        "p" * 128 + "s" * 128,
    )
    assert locale_output_names([], prefix="p" * 127, suffix="s" * 128) == ()


def test_unencodable_prefix_is_unsafe_with_the_file_name() -> None:
    error = refusal(["de"], prefix="\udc80")
    assert (error.reason, error.locale, error.filename) == (UNSAFE_LOCALE, "de", "\udc80de.po")


def test_first_refusal_ends_the_call() -> None:
    error = refusal(["de", "CON", "a:b"])
    assert (error.reason, error.locale) == (RESERVED_LOCALE, "CON")


def test_error_construction() -> None:
    error = LocaleFilenameError("collision", locale="de", filename="de.po")
    assert isinstance(error, ValueError) and str(error) == "collision"
    assert (error.reason, error.locale, error.filename) == ("collision", "de", "de.po")
    bare = LocaleFilenameError("too_many")
    assert (bare.locale, bare.filename) == (None, None)
    with pytest.raises(TypeError):
        LocaleFilenameError("unsafe", "de")  # type: ignore[misc]


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("locales", "keywords"),
    [
        ([1], {"suffix": ".po"}),
        (["de"], {"suffix": 1}),
        (["de"], {"prefix": None, "suffix": ".po"}),
    ],
)
def test_types(locales: Any, keywords: dict[str, Any]) -> None:
    with pytest.raises(TypeError, match=r"^str object expected; got (int|None)$"):
        locale_output_names(locales, **keywords)


def test_suffix_is_required() -> None:
    with pytest.raises(TypeError):
        locale_output_names(["de"])  # type: ignore[call-arg]


@pytest.mark.parametrize(
    ("name", "key"),
    [("PT-BR.po", "pt-br.po"), ("Stra\u00dfe", "strasse"), ("E\u0301", "\u00e9")],
)
def test_collision_key(name: str, key: str) -> None:
    assert filenames._collision_key(name) == key
