"""Inline content: segments of text and typed inline codes.

A `Segment` is the text of a unit as `TextPart` and `CodePart` items plus a table of
`InlineCode`s, each keeping the form it had in its source markup (`NativeCode`). Segments are
built from the data model's legacy parts and tag maps, validated, and rendered into the markup
of a `TagSyntax`: HTML through an allow-list, TMX, XLIFF and IDML as their inline elements.
"""

from __future__ import annotations

import re
from collections.abc import Iterator, Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any, Final, cast

from vemra.compat import StrEnum
from vemra.data.structure import SegmentPart, TextPart
from vemra.data.tag_types import TieData, TieType


class TagSyntax(StrEnum):
    """A markup family that inline codes are read from and rendered into."""

    NATIVE = "native"
    HTML = "html"
    XLIFF_12 = "xliff-1.2"
    XLIFF_20 = "xliff-2.0"
    XLIFF_21 = "xliff-2.1"
    TMX_14 = "tmx-1.4"
    IDML = "idml"
    DOCX = "docx"
    PPTX = "pptx"


class InlineCodeKind(StrEnum):
    """The shape of an inline code: open, close or standalone, their isolated forms, or an
    annotation's open and close."""
    OPEN = "open"
    CLOSE = "close"
    STANDALONE = "standalone"
    ISOLATED_OPEN = "isolated-open"
    ISOLATED_CLOSE = "isolated-close"
    ANNOTATION_OPEN = "annotation-open"
    ANNOTATION_CLOSE = "annotation-close"


class InlineSemantic(StrEnum):
    """What an inline code means: generic, emphasis, strong, link, line break, image, variable or
    annotation."""
    GENERIC = "generic"
    EMPHASIS = "emphasis"
    STRONG = "strong"
    LINK = "link"
    LINE_BREAK = "line-break"
    IMAGE = "image"
    VARIABLE = "variable"
    ANNOTATION = "annotation"


class UnsupportedTagPolicy(StrEnum):
    """What rendering does with a code that the target markup cannot express."""

    ERROR = "error"
    PLACEHOLDER = "placeholder"
    DROP = "drop"


# Shared by the importers, the parallel TMX reader and the dictionary rows: the six projection
# keywords of one call travel inside the package as this one value, built where a public
# function takes them.
@dataclass(frozen=True, slots=True)
class _ProjectionOptions:
    """The tag and placeholder projection one caller asked for."""

    include_tags: bool = False
    tag_syntax: TagSyntax = TagSyntax.NATIVE
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR
    runtime_placeholders: bool = True
    inline_placeholders: bool = True
    # As the caller gave them: an iterable of syntaxes (members or names), or None.
    placeholder_syntaxes: Any = None

    def keywords(self) -> dict[str, Any]:
        """The options as the keywords that readers and entry points take."""
        return {
            "include_tags": self.include_tags,
            "tag_syntax": self.tag_syntax,
            "unsupported_tags": self.unsupported_tags,
            "runtime_placeholders": self.runtime_placeholders,
            "inline_placeholders": self.inline_placeholders,
            "placeholder_syntaxes": self.placeholder_syntaxes,
        }


class ConversionOutcome(StrEnum):
    """How one inline code fared in a conversion between markups: exact, made a placeholder, or
    dropped."""
    EXACT = "exact"
    PLACEHOLDER = "placeholder"
    DROPPED = "dropped"


class _Missing:
    """Marks an argument that was not given, so a fresh default is built."""


_NEW: Final = _Missing()


# The immutable records are frozen data classes whose initialisers are written out and set the
# slots directly, so that they compile to native code with a type check per field.


@dataclass(frozen=True, slots=True)
class TagAttribute:
    """One attribute of a code's native form."""

    namespace: str | None
    name: str
    value: str

    def __init__(self, namespace: str | None, name: str, value: str) -> None:
        object.__setattr__(self, "namespace", namespace)
        object.__setattr__(self, "name", name)
        object.__setattr__(self, "value", value)

    def __reduce__(self) -> tuple[Any, ...]:
        return (TagAttribute, (self.namespace, self.name, self.value))


@dataclass(frozen=True, slots=True)
class NativeCode:
    """The form a code has in the markup it was read from."""

    syntax: TagSyntax
    name: str
    namespace: str | None = None
    attributes: tuple[TagAttribute, ...] = ()
    payload: str | None = None
    equivalent_text: str | None = None

    def __init__(
        self,
        syntax: TagSyntax,
        name: str,
        namespace: str | None = None,
        attributes: tuple[TagAttribute, ...] = (),
        payload: str | None = None,
        equivalent_text: str | None = None,
    ) -> None:
        object.__setattr__(self, "syntax", syntax)
        object.__setattr__(self, "name", name)
        object.__setattr__(self, "namespace", namespace)
        object.__setattr__(self, "attributes", attributes)
        object.__setattr__(self, "payload", payload)
        object.__setattr__(self, "equivalent_text", equivalent_text)

    def __reduce__(self) -> tuple[Any, ...]:
        return (
            NativeCode,
            (
                self.syntax,
                self.name,
                self.namespace,
                self.attributes,
                self.payload,
                self.equivalent_text,
            ),
        )


@dataclass(frozen=True, slots=True)
class InlineCode:
    """One inline code of a segment."""

    id: str
    kind: InlineCodeKind
    semantic: InlineSemantic
    pair_id: str | None
    alignment_id: str | None
    text_offset: int
    order: int
    native: NativeCode

    def __init__(
        self,
        id: str,
        kind: InlineCodeKind,
        semantic: InlineSemantic,
        pair_id: str | None,
        alignment_id: str | None,
        text_offset: int,
        order: int,
        native: NativeCode,
    ) -> None:
        object.__setattr__(self, "id", id)
        object.__setattr__(self, "kind", kind)
        object.__setattr__(self, "semantic", semantic)
        object.__setattr__(self, "pair_id", pair_id)
        object.__setattr__(self, "alignment_id", alignment_id)
        object.__setattr__(self, "text_offset", text_offset)
        object.__setattr__(self, "order", order)
        object.__setattr__(self, "native", native)

    def __reduce__(self) -> tuple[Any, ...]:
        return (
            InlineCode,
            (
                self.id,
                self.kind,
                self.semantic,
                self.pair_id,
                self.alignment_id,
                self.text_offset,
                self.order,
                self.native,
            ),
        )


@dataclass(frozen=True, slots=True)
class ConversionDiagnostic:
    """A note on how one code fared when converted between syntaxes."""

    code_id: str
    source_syntax: TagSyntax
    destination_syntax: TagSyntax
    outcome: ConversionOutcome
    message: str

    def __init__(
        self,
        code_id: str,
        source_syntax: TagSyntax,
        destination_syntax: TagSyntax,
        outcome: ConversionOutcome,
        message: str,
    ) -> None:
        object.__setattr__(self, "code_id", code_id)
        object.__setattr__(self, "source_syntax", source_syntax)
        object.__setattr__(self, "destination_syntax", destination_syntax)
        object.__setattr__(self, "outcome", outcome)
        object.__setattr__(self, "message", message)

    def __reduce__(self) -> tuple[Any, ...]:
        return (
            ConversionDiagnostic,
            (
                self.code_id,
                self.source_syntax,
                self.destination_syntax,
                self.outcome,
                self.message,
            ),
        )


@dataclass(frozen=True, slots=True)
class ConversionReport:
    """The diagnostics of one conversion between markups; `is_exact` when there are none."""
    diagnostics: tuple[ConversionDiagnostic, ...] = ()

    def __init__(self, diagnostics: tuple[ConversionDiagnostic, ...] = ()) -> None:
        object.__setattr__(self, "diagnostics", diagnostics)

    @property
    def is_exact(self) -> bool:
        return not self.diagnostics

    def __reduce__(self) -> tuple[Any, ...]:
        return (ConversionReport, (self.diagnostics,))


class TagIntegrityError(ValueError):
    """Inline codes that do not agree with their parts, or that a markup cannot express."""


@dataclass(slots=True)
class Segment:
    """A text as parts in reading order, with the inline codes its `CodePart`s name."""

    parts: list[SegmentPart] = field(default_factory=list)
    codes: dict[str, InlineCode] = field(default_factory=dict)

    def __init__(self, parts: object = _NEW, codes: object = _NEW) -> None:
        self.parts = [] if parts is _NEW else cast(list[SegmentPart], parts)
        self.codes = {} if codes is _NEW else cast(dict[str, InlineCode], codes)

    def __reduce__(self) -> tuple[Any, ...]:
        return (Segment, (self.parts, self.codes))

    @property
    def plain_text(self) -> str:
        """The text a reader sees: text parts, and each code's equivalent text where it has one."""
        pieces: list[str] = []
        codes = self.codes
        for part in self.parts:
            if isinstance(part, TextPart):
                pieces.append(part.value)
                continue
            code = codes.get(part.ref)
            if code is not None:
                equivalent = code.native.equivalent_text
                if equivalent is not None:
                    pieces.append(equivalent)
        return "".join(pieces)

    def validate(self) -> None:
        """Raise `TagIntegrityError` at the first disagreement between parts and codes."""
        referenced: set[str] = set()
        pairs: dict[str, set[InlineCodeKind]] = {}
        codes = self.codes
        for part in self.parts:
            if isinstance(part, TextPart):
                continue
            ref = part.ref
            if ref in referenced:
                raise TagIntegrityError(f"Inline code {ref!r} is referenced more than once")
            code = codes.get(ref)
            if code is None:
                raise TagIntegrityError(f"Inline code reference {ref!r} is dangling")
            referenced.add(ref)
            pair_id = code.pair_id
            if pair_id is not None:
                kinds = pairs.get(pair_id)
                if kinds is None:
                    pairs[pair_id] = {code.kind}
                else:
                    kinds.add(code.kind)
        # Every id in `referenced` was found in `codes`, so equal sizes mean all are used.
        if len(referenced) != len(codes):
            unreferenced = sorted(key for key in codes if key not in referenced)
            raise TagIntegrityError(
                "Inline codes are not referenced by parts: " + ", ".join(unreferenced)
            )
        for pair_id, kinds in pairs.items():
            if len(kinds) == 1 and (InlineCodeKind.OPEN in kinds or InlineCodeKind.CLOSE in kinds):
                raise TagIntegrityError(f"Inline pair {pair_id!r} is incomplete")


# Legacy parts and tag maps.

# Shared with the pre-export projection (export_projection.py).
_TOKEN_ATTRIBUTE: Final = "vemra.placeholder.token"
_PROJECTION_PREFIX: Final = "vemra.placeholder."


def _string_attribute(attributes: dict[str, Any], name: str) -> str | None:
    """The attribute `name` of a tag, None when it is absent; a present value must be a str."""
    if name not in attributes:
        return None
    text: str = attributes[name]
    return text


def legacy_parts_match_text(
    text: str, parts: Sequence[SegmentPart], tag_map: Mapping[str, TieData] | None = None
) -> bool:
    """Whether `parts` still spell `text`.

    Ordinary codes take no room in the text; a projected placeholder stands as its token.
    """
    pieces: list[str] = []
    for part in parts:
        if isinstance(part, TextPart):
            pieces.append(part.value)
        elif tag_map is not None:
            entry = tag_map.get(part.ref)
            if entry is not None:
                token = _string_attribute(entry.attributes, _TOKEN_ATTRIBUTE)
                if token is not None:
                    pieces.append(token)
    return "".join(pieces) == text


def segment_from_legacy(
    text: str,
    parts: Sequence[SegmentPart],
    tag_map: Mapping[str, TieData],
    *,
    syntax: TagSyntax,
) -> Segment:
    """The validated segment of a legacy text, or the plain text when its parts are stale."""
    if len(parts) == 0:
        return _plain_segment(text)
    if not isinstance(tag_map, dict) and not isinstance(tag_map, Mapping):
        got = "None" if tag_map is None else type(tag_map).__name__
        raise TypeError(f"Mapping object expected; got {got}")
    if not legacy_parts_match_text(text, parts, tag_map):
        return _plain_segment(text)
    codes: dict[str, InlineCode] = {}
    for key, entry in tag_map.items():
        codes[key] = _inline_code(entry, syntax)
    segment = Segment(list(parts), codes)
    segment.validate()
    return segment


def _plain_segment(text: str) -> Segment:
    parts: list[SegmentPart] = [TextPart(text)] if text else []
    return Segment(parts, {})


def _inline_code(code: TieData, syntax: TagSyntax) -> InlineCode:
    attributes = code.attributes
    alignment_id = _string_attribute(attributes, "xid")
    if not alignment_id:
        alignment_id = _string_attribute(attributes, "i")
    name = code.original_name
    if not name:
        name = _default_name(code.type)
    native_attributes: list[TagAttribute] = []
    for key, value in attributes.items():
        if not key.startswith(_PROJECTION_PREFIX):
            native_attributes.append(TagAttribute(None, key, value))
    native = NativeCode(
        syntax,
        name,
        attributes=tuple(native_attributes),
        payload=code.original_text,
        equivalent_text=_string_attribute(attributes, "equiv-text"),
    )
    return InlineCode(
        code.id,
        _kind(code.type),
        _semantic(code.type),
        code.pair_id,
        alignment_id,
        code.position,
        code.order,
        native,
    )


# The tie-type helpers read the member as the plain string it is, so that the compiled code
# tests it with native string operations.


def _kind(tie_type: TieType) -> InlineCodeKind:
    value: str = tie_type
    if value.endswith(".open"):
        return InlineCodeKind.OPEN
    if value.endswith(".close"):
        return InlineCodeKind.CLOSE
    return InlineCodeKind.STANDALONE


def _semantic(tie_type: TieType) -> InlineSemantic:
    value: str = tie_type
    if value.startswith("b.") or value.startswith("strong."):
        return InlineSemantic.STRONG
    if value.startswith("i.") or value.startswith("em."):
        return InlineSemantic.EMPHASIS
    if value.startswith("a."):
        return InlineSemantic.LINK
    if tie_type is TieType.BR:
        return InlineSemantic.LINE_BREAK
    if tie_type is TieType.IMG:
        return InlineSemantic.IMAGE
    if value.startswith("var."):
        return InlineSemantic.VARIABLE
    return InlineSemantic.GENERIC


def _default_name(tie_type: TieType) -> str:
    value: str = tie_type
    dot = value.find(".")
    return "ph" if dot < 0 else value[:dot]


# Rendering.

# Shared with the pre-export projection (export_projection.py), which unescapes what these
# escaped.
_ESCAPED_TEXT_SYNTAXES: Final = frozenset(
    {
        TagSyntax.HTML,
        TagSyntax.TMX_14,
        TagSyntax.XLIFF_12,
        TagSyntax.XLIFF_20,
        TagSyntax.XLIFF_21,
    }
)


# The standard HTML escape (that of `html.escape`), written out so that it compiles and
# returns most texts, which need no escaping, after one scan.


# Shared with data/dict_projection.py and the XLSX writer (exporters/xlsx.py).
def _escape(value: str) -> str:
    """The ampersand and both angle brackets as character references."""
    if "&" not in value and "<" not in value and ">" not in value:
        return value
    return value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


# Shared with the pre-export projection (export_projection.py), which reads rendered texts
# back.
def _unescape(value: str) -> str:
    """What `_escape` escaped, back as the characters it stands for."""
    if "&" not in value:
        return value
    return value.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")


# Shared with data/dict_projection.py.
def _escape_quoted(value: str) -> str:
    """As `_escape`, and the double quote and the apostrophe as well."""
    if '"' not in value and "'" not in value:
        return _escape(value)
    return _escape(value).replace('"', "&quot;").replace("'", "&#x27;")


def iter_rendered(
    segment: Segment,
    syntax: TagSyntax,
    *,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    native_syntax: TagSyntax,
) -> Iterator[str]:
    """The segment in the markup of `syntax`, one string per part; validates on first use."""
    segment.validate()
    destination = native_syntax if syntax is TagSyntax.NATIVE else syntax
    codes = segment.codes
    for part in segment.parts:
        if isinstance(part, TextPart):
            yield _escape_text(part.value, destination)
        else:
            yield _render_code(codes[part.ref], destination, unsupported_tags)


def render_segment(
    segment: Segment,
    syntax: TagSyntax,
    *,
    unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
    native_syntax: TagSyntax,
) -> str:
    """The whole segment in the markup of `syntax`."""
    return "".join(
        iter_rendered(
            segment, syntax, unsupported_tags=unsupported_tags, native_syntax=native_syntax
        )
    )


def _escape_text(value: str, syntax: TagSyntax) -> str:
    return _escape(value) if syntax in _ESCAPED_TEXT_SYNTAXES else value


def _render_code(
    code: InlineCode, syntax: TagSyntax, unsupported_tags: UnsupportedTagPolicy
) -> str:
    native = code.native
    payload = native.payload
    # A code read in the destination's own markup is written back exactly as it was read.
    if native.syntax is syntax and payload is not None:
        return payload
    if syntax is TagSyntax.HTML:
        return _render_html(code, unsupported_tags)
    if syntax is TagSyntax.TMX_14:
        return _render_tmx(code)
    if syntax is TagSyntax.XLIFF_12:
        return _render_xliff_12(code)
    if syntax is TagSyntax.XLIFF_20 or syntax is TagSyntax.XLIFF_21:
        return _render_xliff_2(code)
    if syntax is TagSyntax.IDML:
        return _render_idml(code)
    return _unsupported(code, syntax, unsupported_tags)


def _xml_attributes(code: InlineCode) -> str:
    text = ' id="' + _escape_quoted(code.id) + '"'
    if code.pair_id is not None:
        text += ' rid="' + _escape_quoted(code.pair_id) + '"'
    equivalent = code.native.equivalent_text
    if equivalent is not None:
        text += ' equiv-text="' + _escape_quoted(equivalent) + '"'
    return text


def _render_tmx(code: InlineCode) -> str:
    kind = code.kind
    if kind is InlineCodeKind.OPEN:
        element = "bpt"
    elif kind is InlineCodeKind.CLOSE:
        element = "ept"
    else:
        element = "ph"
    payload = code.native.payload
    content = _escape(payload) if payload else ""
    return "<" + element + _xml_attributes(code) + ">" + content + "</" + element + ">"


def _render_xliff_12(code: InlineCode) -> str:
    # XLIFF 1.2 shares the inline elements of TMX 1.4.
    return _render_tmx(code)


def _render_xliff_2(code: InlineCode) -> str:
    kind = code.kind
    if kind is InlineCodeKind.OPEN:
        element = "sc"
    elif kind is InlineCodeKind.CLOSE:
        element = "ec"
    else:
        element = "ph"
    return "<" + element + _xml_attributes(code) + "/>"


def _render_idml(code: InlineCode) -> str:
    kind = code.kind
    if kind is InlineCodeKind.CLOSE:
        return "</CharacterStyleRange>"
    styles: list[str] = []
    for attribute in code.native.attributes:
        if attribute.name == "style":
            styles.append(
                " " + _escape_quoted(attribute.name) + '="' + _escape_quoted(attribute.value) + '"'
            )
    closing = "/>" if kind is InlineCodeKind.STANDALONE else ">"
    return "<CharacterStyleRange" + "".join(styles) + closing


def _unsupported(code: InlineCode, syntax: TagSyntax, policy: UnsupportedTagPolicy) -> str:
    if policy is UnsupportedTagPolicy.DROP:
        return ""
    if policy is UnsupportedTagPolicy.PLACEHOLDER:
        return '&lt;vemra-code id="' + _escape_quoted(code.id) + '"/&gt;'
    raise TagIntegrityError(
        f"Inline code {code.id!r} ({code.native.name!r}) cannot be represented as {syntax.value}"
    )


# HTML: only allow-listed inline elements, only harmless attributes.

_HTML_NAMES_BY_SEMANTIC: Final[dict[InlineSemantic, str]] = {
    InlineSemantic.STRONG: "strong",
    InlineSemantic.EMPHASIS: "em",
    InlineSemantic.LINK: "a",
    InlineSemantic.LINE_BREAK: "br",
    InlineSemantic.IMAGE: "img",
    InlineSemantic.VARIABLE: "var",
}

_ALLOWED_HTML_NAMES: Final = frozenset(
    {
        "abbr",
        "b",
        "bdi",
        "bdo",
        "cite",
        "code",
        "data",
        "dfn",
        "i",
        "kbd",
        "mark",
        "q",
        "rp",
        "rt",
        "ruby",
        "s",
        "samp",
        "small",
        "span",
        "sub",
        "sup",
        "time",
        "u",
        "wbr",
    }
)

# Interchange elements whose payload is the markup they stand for.
_WRAPPER_NAMES: Final = frozenset({"bpt", "bx", "ec", "ept", "ex", "it", "ph", "sc", "ut", "x"})

_PAYLOAD_TAG: Final = re.compile(r"\s*</?([A-Za-z][A-Za-z0-9:-]*)[^>]*>\s*")

_URL_ATTRIBUTES: Final = frozenset({"href", "src"})
_UNSAFE_URL_PREFIXES: Final = ("javascript:", "vbscript:", "data:text/html")

# Browsers drop leading C0 controls and spaces before they read a URL's scheme.
_URL_LEADING_JUNK: Final = "".join(chr(point) for point in range(0x21))

# Characters that cannot stand in an HTML attribute name: written out, they would end the
# name and start another attribute (controls, space, quotes, ">", "/", "=").
_INVALID_ATTRIBUTE_NAME: Final = re.compile(r"[\x00-\x20\x7f-\x9f\"'>/=]")


def _render_html(code: InlineCode, policy: UnsupportedTagPolicy) -> str:
    name = _safe_html_name(code)
    if not name:
        return _unsupported(code, TagSyntax.HTML, policy)
    if code.kind is InlineCodeKind.CLOSE:
        return "</" + name + ">"
    native = code.native
    attributes = _html_attributes(native.attributes) if native.syntax is TagSyntax.HTML else ""
    return "<" + name + attributes + ">"


def _safe_html_name(code: InlineCode) -> str:
    name = _HTML_NAMES_BY_SEMANTIC.get(code.semantic)
    if name is not None:
        return name
    native = code.native
    name = native.name.lower()
    if name in _WRAPPER_NAMES:
        match = _PAYLOAD_TAG.fullmatch(native.payload or "")
        if match is not None:
            name = match.group(1).lower()
    return name if name in _ALLOWED_HTML_NAMES else ""


def _html_attributes(attributes: tuple[TagAttribute, ...]) -> str:
    pieces: list[str] = []
    for attribute in attributes:
        name = attribute.name.lower()
        if name.startswith("on") or name == "style" or name.startswith("xmlns"):
            continue
        if not name or _INVALID_ATTRIBUTE_NAME.search(name) is not None:
            continue
        if name in _URL_ATTRIBUTES and _unsafe_url(attribute.value):
            continue
        pieces.append(" " + _escape_quoted(name) + '="' + _escape_quoted(attribute.value) + '"')
    return "".join(pieces)


def _unsafe_url(value: str) -> bool:
    compact = "".join(value.lower().split()).lstrip(_URL_LEADING_JUNK)
    return compact.startswith(_UNSAFE_URL_PREFIXES)


# The markups the tag step renders into: a code rendered for any of them, from any reader's
# syntax, reads back as that code.
_RENDERED_SYNTAXES: Final = (
    TagSyntax.TMX_14,
    TagSyntax.XLIFF_20,
    TagSyntax.HTML,
    TagSyntax.IDML,
    TagSyntax.DOCX,
)


# Shared with the pre-export projection (export_projection.py).
def _rendered_forms(code: TieData) -> list[str]:
    """Every text the tag step can have put in a unit's text for `code`: its own payload (a
    code rendered in the markup it was read in) and its rendering in each markup, the
    unsupported placeholder included; never the empty text."""
    forms: list[str] = []
    payload = code.original_text
    if payload:
        forms.append(payload)
    for native_syntax in (TagSyntax.NATIVE, TagSyntax.HTML):
        inline = _inline_code(code, native_syntax)
        for syntax in _RENDERED_SYNTAXES:
            form = _render_code(inline, syntax, UnsupportedTagPolicy.PLACEHOLDER)
            if form and form not in forms:
                forms.append(form)
    return forms
