"""Typed front of the native placeholder engine.

The engine lives in `vemra._travex` and speaks in plain tuples; this module checks the caller's
arguments, hands every one of them on positionally, checks the shape of what comes back and
wraps it in immutable records. The native module is looked up inside every call, so this module
imports without it.
"""

from __future__ import annotations

from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from typing import Any, Final, TypeAlias, cast

from vemra._api import native_attribute
from vemra.compat import StrEnum
from vemra.data.structure import (
    AdjacentContext,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    TargetData,
    TextPart,
    TranslationStatus,
)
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


# The characters at which the engine's detection can start, whatever the syntaxes and flags: a
# text without any of them holds no placeholder. Typed as a tuple of any length so that the
# compiled code walks this one object by index: as a fixed-length tuple it would be rebuilt
# and iterated generically for every text.
_CANDIDATE_CHARACTERS: Final[tuple[str, ...]] = ("{", "$", "%", "\\", "~")
# Longest text the quick test lets through: well under the engine's smallest default limit
# (four bytes of UTF-8 a character at most).
_MAX_QUICK_TEXT_CHARACTERS: Final = 1 << 20
_MIN_NATIVE_INTEGER: Final = -(1 << 63)
_MAX_NATIVE_INTEGER: Final = (1 << 63) - 1
_SYNTAX_NAMES: Final = frozenset(member.value for member in PlaceholderSyntax)


# Shared with parsers/projection.py, which projects every unit a reader extracts.
def _project_data_or_keep(
    data: Data,
    *,
    runtime_placeholders: bool,
    inline_placeholders: bool,
    syntaxes: Iterable[PlaceholderSyntax | str] | None,
    gettext_flags: Sequence[str] | None,
) -> Data:
    """`project_data` with targets, auto-detection and the default limits; or `data` itself
    when the engine could only give back an equal unit, which then costs no conversion.

    The engine is looked up and the syntax names read once, as for the call itself."""
    native = native_attribute("project_data_placeholders")
    names = _syntax_values(syntaxes)
    if _engine_keeps(data, names):
        return data
    limits = (None, None, None, None)
    flags = (runtime_placeholders, inline_placeholders, True)
    return _data_result(native(data, *flags, names, gettext_flags, True, *limits))


# Shared with the importers, which have a reader project its units' placeholders natively, as
# `_project_data_or_keep` would unit by unit, when this holds.
def _syntaxes_read_alike(syntaxes: object) -> bool:
    """Whether `syntaxes` give every unit the same known syntax names, so that the engine's
    options are one for the whole read: None, or a list or tuple of members and known names
    (any other iterable may read differently the next time, an unknown name is an error of
    the first unit projected)."""
    if syntaxes is None:
        return True
    if type(syntaxes) is not list and type(syntaxes) is not tuple:
        return False
    items: Sequence[object] = cast(Sequence[object], syntaxes)
    for item in items:
        if isinstance(item, PlaceholderSyntax):
            continue
        if type(item) is not str or item not in _SYNTAX_NAMES:
            return False
    return True


def _engine_keeps(data: Data, syntaxes: tuple[str, ...] | None) -> bool:
    """Whether the engine would give back a unit equal to `data`, of the same types, and raise
    nothing: the unit carries no inline tags, no text where detection could start, only
    values the conversion to native records takes as they are, and the syntaxes are known.
    False whenever in doubt: the engine decides then.

    Containers are read as plain objects, so an element of another type is a no, not an
    error of this test."""
    if syntaxes is not None:
        for name in syntaxes:
            if name not in _SYNTAX_NAMES:
                return False
    if type(data) is not Data or data.tags is not None or not _quick_text(data.source):
        return False
    target = data.target
    if target is not None and not _quick_text(target):
        return False
    targets: object = data.targets
    if type(targets) is not dict:
        return False
    for locale, item in targets.items():
        if not _plain_text(locale) or type(item) is not TargetData:
            return False
        text = item.text
        if item.tags is not None or (text is not None and not _quick_text(text)):
            return False
        if not _plain_record(item.status, item.plural, item.meta, item.comments, item.extensions):
            return False
    return (
        _plain_record(data.status, data.plural, data.meta, data.comments, data.extensions)
        and _plain_context(data.previous_context)
        and _plain_context(data.next_context)
    )


def _quick_text(text: object) -> bool:
    """A text of a slot: plain, not too long, without a candidate character."""
    if type(text) is not str or len(text) > _MAX_QUICK_TEXT_CHARACTERS:
        return False
    for character in _CANDIDATE_CHARACTERS:
        if character in text:
            return False
    return text.isascii() or _encodes(text)


def _plain_text(value: object) -> bool:
    """A str the conversion copies as it is: no subclass, no lone surrogate."""
    return type(value) is str and (value.isascii() or _encodes(value))


def _encodes(text: str) -> bool:
    try:
        text.encode()
    except UnicodeEncodeError:
        return False
    return True


def _optional_text(value: object) -> bool:
    return value is None or _plain_text(value)


def _optional_integer(value: object) -> bool:
    # A bool would come back as an int.
    return value is None or (
        type(value) is int and _MIN_NATIVE_INTEGER <= value <= _MAX_NATIVE_INTEGER
    )


def _plain_extensions(extensions: object) -> bool:
    if type(extensions) is not dict:
        return False
    for key, value in extensions.items():
        if not _plain_text(key) or not _plain_text(value):
            return False
    return True


def _plain_record(
    status: object, plural: object, meta: object, comments: object, extensions: object
) -> bool:
    """The fields a unit and a target share, as the conversion reads them."""
    if type(status) is not TranslationStatus or not _plain_extensions(extensions):
        return False
    if plural is not None:
        if type(plural) is not Plural:
            return False
        category: object = plural.category
        if category is not None and type(category) is not PluralCategory:
            return False
        if not (
            _plain_text(plural.variant)
            and _optional_integer(plural.count)
            and _plain_extensions(plural.extensions)
        ):
            return False
    if type(meta) is not Meta or not (
        _optional_integer(meta.usage_count)
        and _optional_integer(meta.max_length)
        and _optional_integer(meta.min_length)
        and _optional_text(meta.last_used)
        and _optional_text(meta.first_used)
        and _optional_text(meta.created)
        and _optional_text(meta.updated)
        and _plain_extensions(meta.extensions)
    ):
        return False
    if type(comments) is not list:
        return False
    for comment in comments:
        if type(comment) is not Comment or not (
            _plain_text(comment.context)
            and _optional_text(comment.timestamp)
            and _optional_text(comment.context_key)
            and _plain_extensions(comment.extensions)
            and _plain_origin(comment.origin)
        ):
            return False
    return True


def _plain_origin(origin: object) -> bool:
    return origin is None or (
        type(origin) is Origin
        and _optional_text(origin.system)
        and _optional_text(origin.project)
        and _optional_text(origin.creator_id)
        and _plain_extensions(origin.extensions)
    )


def _plain_context(context: object) -> bool:
    return context is None or (
        type(context) is AdjacentContext
        and _optional_text(context.unit_id)
        and _optional_text(context.source)
        and _optional_text(context.target)
        and _plain_extensions(context.extensions)
    )


def resolve_data(data: Data) -> Data:
    """A new unit with its projected tokens turned back into placeholders and inline codes."""
    native = native_attribute("resolve_data_placeholders")
    return _data_result(native(data))


def literalize_data(data: Data) -> Data:
    """A new unit with its projected placeholders kept as literal text."""
    native = native_attribute("literalize_data_placeholders")
    return _data_result(native(data))
