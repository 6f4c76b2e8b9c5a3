"""Typed front of the native placeholder engine.

The engine lives in `vemra._travex` and speaks in plain tuples; this module checks the caller's
arguments, hands every one of them on positionally, checks the shape of what comes back and
wraps it in immutable records. The native module is looked up inside every call, so this module
imports without it.
"""

from __future__ import annotations

from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import Any, TypeAlias

from vemra._api import native_attribute
from vemra.compat import StrEnum
from vemra.data.structure import CodePart, Data, TextPart
from vemra.data.tag_types import TieData

__all__ = [
    "CanonicalPlaceholderText",
    "PlaceholderOccurrence",
    "PlaceholderProjection",
    "PlaceholderRole",
    "PlaceholderSyntax",
    "PlaceholderValueType",
    "ReformedTarget",
    "canonicalize",
    "detect",
    "literalize_data",
    "project",
    "project_data",
    "reform",
    "resolve_data",
]


class PlaceholderSyntax(StrEnum):
    """The engine's canonical syntax names, in the order of its syntax ids."""

    C_PRINTF = "c-printf"
    OBJECTIVE_C_PRINTF = "objective-c-printf"
    CXX_PRINTF = "cxx-printf"
    CXX_STD_FORMAT = "cxx-std-format"
    PYTHON_PERCENT = "python-percent"
    PYTHON_BRACE = "python-brace"
    JAVA_MESSAGE_FORMAT = "java-message-format"
    JAVA_FORMATTER = "java-formatter"
    ICU_MESSAGE_FORMAT_1 = "icu-message-format-1"
    UNICODE_MESSAGE_FORMAT_2 = "unicode-message-format-2"
    DOTNET_COMPOSITE = "dotnet-composite"
    JAVASCRIPT_PRINTF = "javascript-printf"
    ECMASCRIPT_TEMPLATE = "ecmascript-template"
    RUST_FORMAT = "rust-format"
    GO_FORMAT = "go-format"
    RUBY_FORMAT = "ruby-format"
    PHP_PRINTF = "php-printf"
    SHELL_PRINTF = "shell-printf"
    AWK_PRINTF = "awk-printf"
    LUA_PRINTF = "lua-printf"
    OBJECT_PASCAL = "object-pascal"
    MODULA2_PRINTF = "modula2-printf"
    D_FORMAT = "d-format"
    OCAML_PRINTF = "ocaml-printf"
    QT_ARG = "qt-arg"
    QT_PLURAL = "qt-plural"
    KDE = "kde"
    KDE_KUIT = "kde-kuit"
    BOOST = "boost"
    TCL_PRINTF = "tcl-printf"
    PERL_PRINTF = "perl-printf"
    PERL_BRACE = "perl-brace"
    SCHEME = "scheme"
    LISP = "lisp"
    ELISP = "elisp"
    LIBREP = "librep"
    SMALLTALK = "smalltalk"
    FLUENT = "fluent"
    MUSTACHE = "mustache"
    HANDLEBARS = "handlebars"
    SHELL_PARAMETER = "shell-parameter"
    SWIFT_INTERPOLATION = "swift-interpolation"
    GCC_INTERNAL = "gcc-internal"
    GFC_INTERNAL = "gfc-internal"
    YCP = "ycp"


class PlaceholderRole(StrEnum):
    """The part an occurrence plays in its format string."""

    VALUE = "value"
    WIDTH = "width"
    PRECISION = "precision"
    SELECTOR = "selector"
    MARKUP = "markup"


class PlaceholderValueType(StrEnum):
    """The kind of value an occurrence formats."""

    ANY = "any"
    STRING = "string"
    INTEGER = "integer"
    NUMBER = "number"
    FLOAT = "float"
    CHARACTER = "character"
    DATE = "date"
    TIME = "time"
    POINTER = "pointer"
    COUNT = "count"


# The records are frozen: their initialisers are written out (and set the slots directly) so
# that they compile to native code with a type check per field.


@dataclass(frozen=True, slots=True)
class PlaceholderOccurrence:
    """One placeholder found in a text; offsets count bytes of the text's UTF-8 form."""

    syntax: PlaceholderSyntax
    role: PlaceholderRole
    value_type: PlaceholderValueType
    key: str
    start_byte: int
    end_byte: int
    key_start_byte: int | None
    key_end_byte: int | None
    original_text: str

    def __init__(
        self,
        syntax: PlaceholderSyntax,
        role: PlaceholderRole,
        value_type: PlaceholderValueType,
        key: str,
        start_byte: int,
        end_byte: int,
        key_start_byte: int | None,
        key_end_byte: int | None,
        original_text: str,
    ) -> None:
        object.__setattr__(self, "syntax", syntax)
        object.__setattr__(self, "role", role)
        object.__setattr__(self, "value_type", value_type)
        object.__setattr__(self, "key", key)
        object.__setattr__(self, "start_byte", start_byte)
        object.__setattr__(self, "end_byte", end_byte)
        object.__setattr__(self, "key_start_byte", key_start_byte)
        object.__setattr__(self, "key_end_byte", key_end_byte)
        object.__setattr__(self, "original_text", original_text)

    def __reduce__(self) -> tuple[Any, ...]:
        return (
            PlaceholderOccurrence,
            (
                self.syntax,
                self.role,
                self.value_type,
                self.key,
                self.start_byte,
                self.end_byte,
                self.key_start_byte,
                self.key_end_byte,
                self.original_text,
            ),
        )


@dataclass(frozen=True, slots=True)
class PlaceholderProjection:
    """A text whose placeholders stand as protected tokens, with the codes behind them."""

    text: str
    tag_map: dict[str, TieData]
    parts: list[TextPart | CodePart]
    token_prefix: str

    def __init__(
        self,
        text: str,
        tag_map: dict[str, TieData],
        parts: list[TextPart | CodePart],
        token_prefix: str,
    ) -> None:
        object.__setattr__(self, "text", text)
        object.__setattr__(self, "tag_map", tag_map)
        object.__setattr__(self, "parts", parts)
        object.__setattr__(self, "token_prefix", token_prefix)

    def __reduce__(self) -> tuple[Any, ...]:
        return (PlaceholderProjection, (self.text, self.tag_map, self.parts, self.token_prefix))


@dataclass(frozen=True, slots=True)
class CanonicalPlaceholderText:
    """A text in canonical form and its placeholder signature: the key texts are matched by."""

    text: str
    signature: str

    def __init__(self, text: str, signature: str) -> None:
        object.__setattr__(self, "text", text)
        object.__setattr__(self, "signature", signature)

    def __reduce__(self) -> tuple[Any, ...]:
        return (CanonicalPlaceholderText, (self.text, self.signature))


@dataclass(frozen=True, slots=True)
class ReformedTarget:
    """A stored translation rewritten for a new source."""

    text: str
    changed: bool
    signature: str

    def __init__(self, text: str, changed: bool, signature: str) -> None:
        object.__setattr__(self, "text", text)
        object.__setattr__(self, "changed", changed)
        object.__setattr__(self, "signature", signature)

    def __reduce__(self) -> tuple[Any, ...]:
        return (ReformedTarget, (self.text, self.changed, self.signature))


# Shapes of the engine's results; the annotations below make the compiled code check them.
_OccurrenceRow: TypeAlias = tuple[str, str, str, str, int, int, int | None, int | None, str]
_ProjectionRow: TypeAlias = tuple[str, dict[str, TieData], list[TextPart | CodePart], str]


def _syntax_values(syntaxes: Iterable[PlaceholderSyntax | str] | None) -> tuple[str, ...] | None:
    """Plain syntax names for the engine: members give their value, strings go unchecked."""
    if syntaxes is None:
        return None
    names: list[str] = []
    for item in syntaxes:
        if isinstance(item, PlaceholderSyntax):
            value: str = item.value
            names.append(value)
        else:
            names.append(item)
    return tuple(names)


def _data_result(result: Any) -> Data:
    unit: Data = result
    return unit


def _call_engine(
    name: str,
    leading: tuple[object, ...],
    syntaxes: Iterable[PlaceholderSyntax | str] | None,
    gettext_flags: Sequence[str] | None,
    auto_detect: bool,
    limits: tuple[int | None, int | None, int | None, int | None],
) -> Any:
    """Calls the engine function `name` with `leading` and then the options, all positionally.

    The function is looked up before the syntax names are read, so a missing engine is
    reported even for a selection that would be refused.
    """
    native = native_attribute(name)
    return native(*leading, _syntax_values(syntaxes), gettext_flags, auto_detect, *limits)


def detect(
    text: str,
    syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
    gettext_flags: Sequence[str] | None = None,
    *,
    auto_detect: bool = True,
    max_input_bytes: int | None = None,
    max_occurrences: int | None = None,
    max_placeholder_bytes: int | None = None,
    max_nesting: int | None = None,
) -> tuple[PlaceholderOccurrence, ...]:
    """The placeholders of `text`, in text order."""
    limits = (max_input_bytes, max_occurrences, max_placeholder_bytes, max_nesting)
    rows: list[Any] = _call_engine(
        "detect_placeholders", (text,), syntaxes, gettext_flags, auto_detect, limits
    )
    occurrences: list[PlaceholderOccurrence] = []
    for item in rows:
        row: _OccurrenceRow = item
        occurrences.append(
            PlaceholderOccurrence(
                PlaceholderSyntax(row[0]),
                PlaceholderRole(row[1]),
                PlaceholderValueType(row[2]),
                row[3],
                row[4],
                row[5],
                row[6],
                row[7],
                row[8],
            )
        )
    return tuple(occurrences)


def project(
    text: str,
    syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
    gettext_flags: Sequence[str] | None = None,
    *,
    auto_detect: bool = True,
    max_input_bytes: int | None = None,
    max_occurrences: int | None = None,
    max_placeholder_bytes: int | None = None,
    max_nesting: int | None = None,
) -> PlaceholderProjection:
    """`text` with each placeholder replaced by a protected token."""
    limits = (max_input_bytes, max_occurrences, max_placeholder_bytes, max_nesting)
    row: _ProjectionRow = _call_engine(
        "project_placeholders", (text,), syntaxes, gettext_flags, auto_detect, limits
    )
    return PlaceholderProjection(row[0], row[1], row[2], row[3])


def canonicalize(
    text: str,
    syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
    gettext_flags: Sequence[str] | None = None,
    *,
    auto_detect: bool = True,
    max_input_bytes: int | None = None,
    max_occurrences: int | None = None,
    max_placeholder_bytes: int | None = None,
    max_nesting: int | None = None,
) -> CanonicalPlaceholderText:
    """The canonical form of `text` and its placeholder signature."""
    limits = (max_input_bytes, max_occurrences, max_placeholder_bytes, max_nesting)
    row: tuple[str, str] = _call_engine(
        "canonicalize_placeholders", (text,), syntaxes, gettext_flags, auto_detect, limits
    )
    return CanonicalPlaceholderText(row[0], row[1])


def reform(
    candidate_source: str,
    candidate_target: str,
    query_source: str,
    syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
    gettext_flags: Sequence[str] | None = None,
    *,
    auto_detect: bool = True,
    max_input_bytes: int | None = None,
    max_occurrences: int | None = None,
    max_placeholder_bytes: int | None = None,
    max_nesting: int | None = None,
) -> ReformedTarget:
    """`candidate_target` rewritten so that its placeholders fit `query_source`."""
    limits = (max_input_bytes, max_occurrences, max_placeholder_bytes, max_nesting)
    leading = (candidate_source, candidate_target, query_source)
    row: tuple[str, bool, str] = _call_engine(
        "reform_placeholders", leading, syntaxes, gettext_flags, auto_detect, limits
    )
    return ReformedTarget(row[0], row[1], row[2])


def project_data(
    data: Data,
    *,
    runtime_placeholders: bool = True,
    inline_placeholders: bool = True,
    project_targets: bool = True,
    syntaxes: Iterable[PlaceholderSyntax | str] | None = None,
    gettext_flags: Sequence[str] | None = None,
    auto_detect: bool = True,
    max_input_bytes: int | None = None,
    max_occurrences: int | None = None,
    max_placeholder_bytes: int | None = None,
    max_nesting: int | None = None,
) -> Data:
    """A new unit whose texts carry their placeholders as protected tokens."""
    limits = (max_input_bytes, max_occurrences, max_placeholder_bytes, max_nesting)
    leading = (data, runtime_placeholders, inline_placeholders, project_targets)
    result = _call_engine(
        "project_data_placeholders", leading, syntaxes, gettext_flags, auto_detect, limits
    )
    return _data_result(result)


def resolve_data(data: Data) -> Data:
    """A new unit with its projected tokens turned back into placeholders and inline codes."""
    native = native_attribute("resolve_data_placeholders")
    return _data_result(native(data))


def literalize_data(data: Data) -> Data:
    """A new unit with its projected placeholders kept as literal text."""
    native = native_attribute("literalize_data_placeholders")
    return _data_result(native(data))
