"""What the columns of a CSV file or worksheet mean, shared by the table readers, writers and
regeneration.

Language codes in header cells and file names are recognised here and written in one canonical
form. Negative answers are empty strings, never None: callers test the result for emptiness.
"""

from __future__ import annotations

import re
from typing import Final

from vemra.data.lang_codes import Language

__all__ = [
    "normalize_language_header",
    "parse_base_lang",
]


# ---------------------------------------------------------------------------------------------
# Language headers

_LANGUAGE_HEADER_RE: Final = re.compile(r"^[A-Za-z]{2,3}(?:[-_][A-Za-z0-9]{2,8})*$")
# Every name of the table counts, aliases included (iterating the enumeration would skip them);
# the names that dodge Python keywords lose their trailing underscore.
_LANGUAGE_CODES: Final[frozenset[str]] = frozenset(
    name.rstrip("_").lower() for name in Language.__members__
)


def normalize_language_header(value: str) -> str:
    """The canonical code of the locale that `value` names (en-US, zh-Hant-TW, es-419), or ""
    when it names none: its base language must be one the language table knows."""
    text = value.strip().lstrip("\ufeff")
    if _LANGUAGE_HEADER_RE.fullmatch(text) is None:
        return ""
    subtags = text.replace("_", "-").split("-")
    base = subtags[0].lower()
    if base not in _LANGUAGE_CODES:
        return ""
    parts = [base]
    for subtag in subtags[1:]:
        parts.append(_recase_subtag(subtag))
    return "-".join(parts)


def _recase_subtag(subtag: str) -> str:
    """A subtag cased by its shape: a script in title case, a region in upper case, a numeric
    region as it is, anything else in lower case."""
    size = len(subtag)
    if size == 4 and subtag.isalpha():
        return subtag[0].upper() + subtag[1:].lower()
    if size == 2 and subtag.isalpha():
        return subtag.upper()
    if size == 3 and subtag.isdigit():
        return subtag
    return subtag.lower()


def parse_base_lang(locale: str) -> str:
    """The part of `locale` before its first hyphen or underscore, in lower case."""
    for index, character in enumerate(locale):
        if character == "-" or character == "_":
            return locale[:index].lower()
    return locale.lower()
