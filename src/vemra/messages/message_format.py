"""Message patterns: a subset of the ICU message syntax, parsed into nodes and formatted.

A pattern is literal text with apostrophe quoting, arguments ("{name}", "{name, type, style}")
and choice arguments ("select", "plural", "selectordinal") whose options are messages again.
Parser and formatter keep their own stacks instead of recursing, so a pattern nested as deep as
the caller's nesting limit allows is parsed, and formatted, without a recursion error.
"""

from __future__ import annotations

import functools
import re
from collections.abc import Mapping
from dataclasses import dataclass
from decimal import MAX_EMAX, MIN_EMIN, Context, Decimal
from typing import Any, Final, TypeAlias, final

from vemra.compat import StrEnum
from vemra.core.checks import type_name
from vemra.messages.gettext_plural import _int_text
from vemra.messages.plural_rules import PluralType, _integral_text, plural_category

__all__ = [
    "ArgumentNode",
    "Message",
    "MessageFormatError",
    "MessageNode",
    "MessageOption",
    "MessageParser",
    "MessageValue",
    "PoundNode",
    "SelectNode",
    "SelectorKind",
    "TextNode",
    "format_message",
    "parse_message",
]


class MessageFormatError(ValueError):
    """A malformed message pattern, or a message that cannot be formatted."""


class SelectorKind(StrEnum):
    SELECT = "select"
    PLURAL = "plural"
    SELECT_ORDINAL = "selectordinal"


_SELECTOR_VALUES: Final = frozenset(kind.value for kind in SelectorKind)
_SELECT: Final = SelectorKind.SELECT
_SELECT_ORDINAL: Final = SelectorKind.SELECT_ORDINAL
_CARDINAL: Final = PluralType.CARDINAL
_ORDINAL: Final = PluralType.ORDINAL
_NO_OFFSET: Final = Decimal(0)


@final
@dataclass(frozen=True, slots=True)
class TextNode:
    value: str


@final
@dataclass(frozen=True, slots=True)
class ArgumentNode:
    name: str
    format_type: str | None = None
    style: str | None = None


@final
@dataclass(frozen=True, slots=True)
class PoundNode:
    pass


@final
@dataclass(frozen=True, slots=True)
class MessageOption:
    selector: str
    message: Message


@final
@dataclass(frozen=True, slots=True)
class SelectNode:
    name: str
    kind: SelectorKind
    offset: Any
    options: tuple[MessageOption, ...]


MessageNode: TypeAlias = TextNode | ArgumentNode | PoundNode | SelectNode
Message: TypeAlias = tuple[MessageNode, ...]
MessageValue: TypeAlias = str | int | float | Decimal | bool

_ARGUMENT_DELIMITERS: Final = frozenset({",", "}"})
_OFFSET: Final = "offset:"

# Literal text runs up to the next character that can mean something: a brace, an apostrophe,
# and "#" inside plural options.
_PLAIN: Final = re.compile(r"[^{}']+")
_PLAIN_IN_PLURAL: Final = re.compile(r"[^{}'#]+")


@final
class _MessageFrame:
    """A message being parsed: its nodes so far and the literal text not yet made a node."""

    def __init__(self, depth: int, in_plural: bool, terminator: str | None) -> None:
        self.depth = depth
        self.in_plural = in_plural
        self.terminator = terminator
        self.nodes: list[MessageNode] = []
        self.text: list[str] = []


@final
class _SelectFrame:
    """A choice argument being parsed: its options so far and the selector being read."""

    def __init__(self, name: str, kind: SelectorKind, depth: int, offset: Any) -> None:
        self.name = name
        self.kind = kind
        self.depth = depth
        self.offset: Any = offset
        self.options: list[MessageOption] = []
        self.selector = ""


def _plain_pattern(terminator: str | None, in_plural: bool) -> re.Pattern[str] | None:
    """The pattern of a literal run, or None when an unusual terminator needs the slow path."""
    if terminator is None or terminator == "}":
        return _PLAIN_IN_PLURAL if in_plural else _PLAIN
    return None


@final
class MessageParser:
    """Parser of one message pattern; `parse()` returns its nodes."""

    def __init__(
        self, pattern: str, *, maximum_nesting: int = 64, maximum_length: int = 1000000
    ) -> None:
        if len(pattern) > maximum_length:
            raise MessageFormatError(
                f"Message pattern exceeds {_int_text(maximum_length)} characters"
            )
        if maximum_nesting < 1:
            raise ValueError("maximum_nesting must be at least 1")
        self._pattern: str = pattern
        self._position: int = 0
        self._maximum_nesting: int = maximum_nesting

    def parse(self) -> Message:
        message = self._parse_message(0, False, None)
        if self._position < len(self._pattern):
            raise MessageFormatError(f"Unexpected trailing input at character {self._position}")
        return message

    def _parse_message(self, depth: int, in_plural: bool, terminator: str | None) -> Message:
        result = self._drive([self._open_message(depth, in_plural, terminator)])
        assert isinstance(result, tuple)
        return result

    def _parse_argument(self, depth: int) -> ArgumentNode | SelectNode:
        head = self._argument_head(depth)
        if isinstance(head, ArgumentNode):
            return head
        result = self._drive([head])
        assert isinstance(result, SelectNode)
        return result

    def _parse_select(self, name: str, kind: SelectorKind, depth: int) -> SelectNode:
        result = self._drive([self._open_select(name, kind, depth)])
        assert isinstance(result, SelectNode)
        return result

    def _parse_apostrophe(self, in_plural: bool) -> str:
        pattern = self._pattern
        end = len(pattern)
        self._position += 1
        position = self._position
        if position < end and pattern[position] == "'":
            self._position = position + 1
            return "'"
        if position >= end:
            return "'"
        first = pattern[position]
        if not (first == "{" or first == "}" or (in_plural and first == "#")):
            return "'"
        pieces: list[str] = []
        while True:
            quote = pattern.find("'", position)
            if quote < 0:
                pieces.append(pattern[position:])
                self._position = end
                break
            pieces.append(pattern[position:quote])
            if quote + 1 < end and pattern[quote + 1] == "'":
                pieces.append("'")
                position = quote + 2
                continue
            self._position = quote + 1
            break
        return "".join(pieces)

    def _read_balanced_style(self) -> str:
        pattern = self._pattern
        start = self._position
        position = start
        level = 0
        end = len(pattern)
        while position < end:
            character = pattern[position]
            if character == "{":
                level += 1
            elif character == "}":
                if level == 0:
                    self._position = position + 1
                    return pattern[start:position]
                level -= 1
            position += 1
        self._position = end
        raise MessageFormatError("Unterminated argument style")

    def _read_until(self, delimiters: set[str] | frozenset[str]) -> str:
        pattern = self._pattern
        start = self._position
        position = start
        end = len(pattern)
        while position < end and pattern[position] not in delimiters:
            position += 1
        self._position = position
        if position >= end:
            raise MessageFormatError("Unterminated argument")
        return pattern[start:position]

    def _read_until_space_or(self, delimiter: str) -> str:
        pattern = self._pattern
        start = self._position
        position = start
        end = len(pattern)
        while position < end:
            character = pattern[position]
            if character == delimiter or character.isspace():
                break
            position += 1
        self._position = position
        if position == start:
            raise MessageFormatError(f"Expected token at character {position}")
        return pattern[start:position]

    def _expect(self, value: str) -> None:
        if self._peek() != value:
            raise MessageFormatError(f"Expected {value!r} at character {self._position}")
        self._position += 1

    def _peek(self) -> str | None:
        if self._position < len(self._pattern):
            return self._pattern[self._position]
        return None

    def _skip_space(self) -> None:
        pattern = self._pattern
        position = self._position
        end = len(pattern)
        while position < end and pattern[position].isspace():
            position += 1
        self._position = position

    def _flush_text(self, nodes: list[MessageNode], text: list[str]) -> None:
        if text:
            nodes.append(TextNode("".join(text)))
            text.clear()

    # The grammar runs on an explicit stack: a message frame scans text until an argument opens
    # a choice (pushing its frame) or the message ends; a choice frame reads options, pushing a
    # message frame for each, until its closing brace.

    def _drive(self, stack: list[_MessageFrame | _SelectFrame]) -> object:
        while True:
            top = stack[-1]
            if isinstance(top, _MessageFrame):
                opened = self._scan_message(top)
                if opened is not None:
                    stack.append(opened)
                    continue
                message: Message = tuple(top.nodes)
                stack.pop()
                if not stack:
                    return message
                owner = stack[-1]
                assert isinstance(owner, _SelectFrame)
                self._expect("}")
                owner.options.append(MessageOption(owner.selector, message))
            else:
                option = self._scan_select(top)
                if option is not None:
                    stack.append(option)
                    continue
                node = SelectNode(top.name, top.kind, top.offset, tuple(top.options))
                stack.pop()
                if not stack:
                    return node
                parent = stack[-1]
                assert isinstance(parent, _MessageFrame)
                parent.nodes.append(node)

    def _open_message(self, depth: int, in_plural: bool, terminator: str | None) -> _MessageFrame:
        if depth > self._maximum_nesting:
            raise MessageFormatError(f"Message nesting exceeds {_int_text(self._maximum_nesting)}")
        return _MessageFrame(depth, in_plural, terminator)

    def _scan_message(self, frame: _MessageFrame) -> _SelectFrame | None:
        """Reads the message of `frame` to its end, or until a choice argument begins."""
        pattern = self._pattern
        end = len(pattern)
        terminator = frame.terminator
        in_plural = frame.in_plural
        plain = _plain_pattern(terminator, in_plural)
        nodes = frame.nodes
        text = frame.text
        while self._position < end:
            position = self._position
            character = pattern[position]
            if terminator is not None and character == terminator:
                break
            if character == "{":
                self._flush_text(nodes, text)
                head = self._argument_head(frame.depth + 1)
                if isinstance(head, ArgumentNode):
                    nodes.append(head)
                    continue
                return head
            if character == "}" and terminator is None:
                raise MessageFormatError(f"Unmatched closing brace at character {position}")
            if character == "#" and in_plural:
                self._flush_text(nodes, text)
                nodes.append(PoundNode())
                self._position = position + 1
                continue
            if character == "'":
                text.append(self._parse_apostrophe(in_plural))
                continue
            run = plain.match(pattern, position) if plain is not None else None
            if run is None:
                text.append(character)
                self._position = position + 1
            else:
                text.append(run.group())
                self._position = run.end()
        self._flush_text(nodes, text)
        return None

    def _argument_head(self, depth: int) -> ArgumentNode | _SelectFrame:
        """Reads an argument up to its end, or up to the options of a choice argument."""
        self._expect("{")
        name = self._read_until(_ARGUMENT_DELIMITERS).strip()
        if not name:
            raise MessageFormatError(f"Empty argument name at character {self._position}")
        if self._peek() == "}":
            self._position += 1
            return ArgumentNode(name)
        self._expect(",")
        format_type = self._read_until(_ARGUMENT_DELIMITERS).strip()
        if self._peek() == "}":
            self._position += 1
            return ArgumentNode(name, format_type)
        self._expect(",")
        if format_type in _SELECTOR_VALUES:
            return self._open_select(name, SelectorKind(format_type), depth)
        style = self._read_balanced_style().strip()
        return ArgumentNode(name, format_type, style)

    def _open_select(self, name: str, kind: SelectorKind, depth: int) -> _SelectFrame:
        self._skip_space()
        offset: Any = _NO_OFFSET
        if kind is not _SELECT and self._pattern.startswith(_OFFSET, self._position):
            self._position += len(_OFFSET)
            self._skip_space()
            token = self._read_until_space_or("{")
            try:
                offset = Decimal(token)
            except (ArithmeticError, ValueError) as error:
                raise MessageFormatError(f"Invalid plural offset {token!r}") from error
        return _SelectFrame(name, kind, depth, offset)

    def _scan_select(self, frame: _SelectFrame) -> _MessageFrame | None:
        """Reads the next option's selector and opens its message; None at the closing brace."""
        self._skip_space()
        if self._peek() == "}":
            self._position += 1
            if not any(option.selector == "other" for option in frame.options):
                raise MessageFormatError(
                    f"{frame.kind.value} argument {frame.name!r} requires an 'other' option"
                )
            return None
        frame.selector = self._read_until_space_or("{")
        self._skip_space()
        self._expect("{")
        return self._open_message(frame.depth, frame.kind is not _SELECT, "}")


def parse_message(
    pattern: str, *, maximum_nesting: int = 64, maximum_length: int = 1000000
) -> Message:
    """Parses a message pattern into its nodes."""
    parser = MessageParser(pattern, maximum_nesting=maximum_nesting, maximum_length=maximum_length)
    return parser.parse()


@functools.lru_cache(maxsize=1024)
def _parse_default_message(pattern: str) -> Message:
    return MessageParser(pattern).parse()


def _argument(arguments: Mapping[str, object], name: str) -> object:
    try:
        return arguments[name]
    except KeyError:
        raise MessageFormatError(f"Missing message argument {name!r}") from None


def _number(value: object, name: str) -> Decimal:
    if not isinstance(value, bool):
        if isinstance(value, Decimal):
            return value if type(value) is Decimal else Decimal(value)
        if isinstance(value, int):
            return Decimal(value)
        if isinstance(value, float):
            return Decimal(float.__repr__(value))
        if isinstance(value, str):
            try:
                return Decimal(value)
            except (ArithmeticError, ValueError):
                pass
    raise MessageFormatError(f"Plural argument {name!r} must be numeric")


def _format_decimal(value: Decimal) -> str:
    if value.is_nan():
        return "-NaN" if value.is_signed() else "NaN"
    if value == value.to_integral_value():
        return _integral_text(value)
    return format(value, "f")


# Shared with export_projection, parsers/json_i18n/streaming.py and db/operations.py.
def _type_name(value: object) -> str:
    """A value's type as argument-check errors name it (the translation memory's checks
    import it)."""
    return type_name(value)


def _format_value(value: object) -> str:
    if isinstance(value, Decimal):
        return _format_decimal(value)
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return value
    if isinstance(value, int):
        return _int_text(int(value))
    if isinstance(value, float):
        return float.__repr__(value)
    raise TypeError(
        f"union[str, int, float, decimal.Decimal, bool] object expected; got {_type_name(value)}"
    )


# The number less the offset is computed exactly: a count with more digits than a decimal
# context keeps must still select, and print, as itself. Past this many digits the exact result
# would be unreasonably large, and the calling thread's context takes over.
_MAX_EXACT_DIGITS: Final = 10_000_000
_EXACT: Final = Context(prec=1000, Emax=MAX_EMAX, Emin=MIN_EMIN)


def _minus_offset(number: Decimal, offset: Any) -> Decimal:
    if isinstance(offset, Decimal) and number.is_finite() and offset.is_finite():
        low = min(number.as_tuple().exponent, offset.as_tuple().exponent)
        assert isinstance(low, int)
        width = max(number.adjusted(), offset.adjusted()) - low + 2
        if width <= 1000:
            return _EXACT.subtract(number, offset)
        if width <= _MAX_EXACT_DIGITS:
            return Context(prec=width, Emax=MAX_EMAX, Emin=MIN_EMIN).subtract(number, offset)
    difference: Decimal = number - offset
    return difference


def _option(options: tuple[MessageOption, ...], selector: str) -> Message | None:
    """The message of the last option with `selector`, if any."""
    for index in range(len(options) - 1, -1, -1):
        option = options[index]
        if option.selector == selector:
            return option.message
    return None


def _other(options: tuple[MessageOption, ...]) -> Message:
    message = _option(options, "other")
    if message is None:
        raise KeyError("other")
    return message


def _choose(
    node: SelectNode, arguments: Mapping[str, object], locale: str
) -> tuple[Message, object]:
    """The option a choice argument takes, and the number its "#" stands for (None for select)."""
    value = _argument(arguments, node.name)
    options = node.options
    if node.kind is _SELECT:
        key = str(value)
        other = _other(options)
        chosen = _option(options, key)
        return (other if chosen is None else chosen), None
    plural_type = _ORDINAL if node.kind is _SELECT_ORDINAL else _CARDINAL
    adjusted: object
    if type(value) is int and node.offset is _NO_OFFSET:
        # A plain count: the decimal of its digits, less nothing, is the count itself.
        adjusted = value
        exact = _option(options, "=" + _int_text(value))
    else:
        number = _number(value, node.name)
        exact = _option(options, "=" + _format_decimal(number))
        adjusted = _minus_offset(number, node.offset)
    if exact is not None:
        return exact, adjusted
    category = plural_category(locale, adjusted, plural_type)
    other = _other(options)
    chosen = _option(options, category.value)
    return (other if chosen is None else chosen), adjusted


def _pound_text(pound_value: object) -> str:
    if pound_value is None:
        return "#"
    if isinstance(pound_value, int):
        return _int_text(pound_value)
    assert isinstance(pound_value, Decimal)
    return _format_decimal(pound_value)


def _format_nodes(
    message: tuple[MessageNode, ...],
    arguments: Mapping[str, object],
    locale: str,
    pound_value: Decimal | int | None,
) -> str:
    """The text of `message`; a chosen option is formatted in place of its choice argument."""
    parts: list[str] = []
    waiting: list[tuple[tuple[MessageNode, ...], int, object]] = []
    current = message
    index = 0
    pound: object = pound_value
    while True:
        if index < len(current):
            node: MessageNode = current[index]
            index += 1
            if isinstance(node, TextNode):
                parts.append(node.value)
            elif isinstance(node, ArgumentNode):
                parts.append(_format_value(_argument(arguments, node.name)))
            elif isinstance(node, SelectNode):
                chosen, chosen_pound = _choose(node, arguments, locale)
                waiting.append((current, index, pound))
                current = chosen
                index = 0
                pound = chosen_pound
            else:
                parts.append(_pound_text(pound))
        elif waiting:
            current, index, pound = waiting.pop()
        else:
            return "".join(parts)


def _format_select(node: SelectNode, arguments: Mapping[str, object], locale: str) -> str:
    chosen, pound = _choose(node, arguments, locale)
    assert pound is None or isinstance(pound, (Decimal, int))
    return _format_nodes(chosen, arguments, locale, pound)


def format_message(
    message: tuple[MessageNode, ...] | str,
    arguments: Mapping[str, MessageValue],
    *,
    locale: str,
) -> str:
    """Formats a message (nodes, or a pattern parsed through a shared cache) with `arguments`;
    `locale` chooses the CLDR plural rules of plural and selectordinal arguments."""
    nodes = _parse_default_message(message) if isinstance(message, str) else message
    return _format_nodes(nodes, arguments, locale, None)
