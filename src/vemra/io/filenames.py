"""Portable per-locale output file names, checked before a single file is written."""

from __future__ import annotations

import unicodedata
from collections.abc import Iterable
from typing import Final

__all__ = [
    "FILENAME_COLLISION",
    "FILENAME_TOO_LONG",
    "MAX_LOCALE_OUTPUTS",
    "MAX_PORTABLE_FILENAME_BYTES",
    "MAX_PORTABLE_FILENAME_UTF16_UNITS",
    "RESERVED_LOCALE",
    "TOO_MANY_OUTPUTS",
    "UNSAFE_LOCALE",
    "LocaleFilenameError",
    "locale_output_names",
]

MAX_LOCALE_OUTPUTS: Final = 256
MAX_PORTABLE_FILENAME_BYTES: Final = 255
MAX_PORTABLE_FILENAME_UTF16_UNITS: Final = 255

UNSAFE_LOCALE: Final = "unsafe"
RESERVED_LOCALE: Final = "reserved"
FILENAME_TOO_LONG: Final = "too_long"
FILENAME_COLLISION: Final = "collision"
TOO_MANY_OUTPUTS: Final = "too_many"

_WINDOWS_FORBIDDEN_CHARACTERS: Final = frozenset('<>:"/\\|?*')

# Device names that Windows reserves whatever the extension; the last three of each port
# series end in superscript digits, which Windows folds onto the same devices.
_WINDOWS_RESERVED_STEMS: Final = frozenset(
    {"aux", "clock$", "con", "conin$", "conout$", "nul", "prn"}
    | {f"com{digit}" for digit in "123456789\u00b9\u00b2\u00b3"}
    | {f"lpt{digit}" for digit in "123456789\u00b9\u00b2\u00b3"}
)


class LocaleFilenameError(ValueError):
    """A locale that cannot name a portable output file; the message is the reason code."""

    reason: str
    locale: str | None
    filename: str | None

    def __init__(
        self, reason: str, *, locale: str | None = None, filename: str | None = None
    ) -> None:
        self.reason = reason
        self.locale = locale
        self.filename = filename
        super().__init__(reason)


def locale_output_names(
    locales: Iterable[str], *, prefix: str = "", suffix: str
) -> tuple[tuple[str, str], ...]:
    """(locale, file name) pairs in first-occurrence order: prefix + NFC locale + suffix."""
    fixed_length = len(prefix) + len(suffix)
    if fixed_length > MAX_PORTABLE_FILENAME_UTF16_UNITS:
        raise LocaleFilenameError(FILENAME_TOO_LONG, filename=prefix + suffix)
    results: list[tuple[str, str]] = []
    seen: set[str] = set()
    keys: set[str] = set()
    count = 0
    for locale in locales:
        count += 1
        if count > MAX_LOCALE_OUTPUTS:
            raise LocaleFilenameError(TOO_MANY_OUTPUTS)
        # Counted before normalisation, so over-long input is refused before any work on it.
        if len(locale) + fixed_length > MAX_PORTABLE_FILENAME_UTF16_UNITS:
            raise LocaleFilenameError(FILENAME_TOO_LONG, locale=locale)
        if locale in seen:
            continue
        seen.add(locale)
        filename = prefix + _portable_locale(locale) + suffix
        _validate_filename_size(filename, locale)
        key = _collision_key(filename)
        if key in keys:
            raise LocaleFilenameError(FILENAME_COLLISION, locale=locale, filename=filename)
        keys.add(key)
        results.append((locale, filename))
    return tuple(results)


def _portable_locale(locale: str) -> str:
    """The locale in NFC, or a refusal as "unsafe" or "reserved"."""
    if not locale:
        raise LocaleFilenameError(UNSAFE_LOCALE, locale=locale)
    normalized = unicodedata.normalize("NFC", locale)
    try:
        normalized.encode("utf-8")
    except UnicodeEncodeError:
        raise LocaleFilenameError(UNSAFE_LOCALE, locale=locale) from None
    if (
        normalized.startswith(".")
        or normalized.endswith(" ")
        or normalized.endswith(".")
        or any(_is_unsafe_character(character) for character in normalized)
    ):
        raise LocaleFilenameError(UNSAFE_LOCALE, locale=locale)
    stem = normalized.split(".", 1)[0].casefold()
    if stem in _WINDOWS_RESERVED_STEMS:
        raise LocaleFilenameError(RESERVED_LOCALE, locale=locale)
    return normalized


def _is_unsafe_character(character: str) -> bool:
    # Control, format, surrogate, private-use and unassigned (C*), and every separator (Z*).
    if character in _WINDOWS_FORBIDDEN_CHARACTERS:
        return True
    category = unicodedata.category(character)
    return category[0] == "C" or category[0] == "Z"


def _validate_filename_size(filename: str, locale: str) -> None:
    """Refuses a file name over 255 UTF-8 bytes (composed or decomposed) or UTF-16 units."""
    try:
        composed_bytes = len(filename.encode("utf-8"))
        decomposed_bytes = len(unicodedata.normalize("NFD", filename).encode("utf-8"))
        utf16_units = len(filename.encode("utf-16-le")) // 2
    except UnicodeEncodeError:
        raise LocaleFilenameError(UNSAFE_LOCALE, locale=locale, filename=filename) from None
    if (
        max(composed_bytes, decomposed_bytes) > MAX_PORTABLE_FILENAME_BYTES
        or utf16_units > MAX_PORTABLE_FILENAME_UTF16_UNITS
    ):
        raise LocaleFilenameError(FILENAME_TOO_LONG, locale=locale, filename=filename)


def _collision_key(filename: str) -> str:
    """Two names with one key are one file where case and normalisation are ignored."""
    return unicodedata.normalize("NFC", filename.casefold())
