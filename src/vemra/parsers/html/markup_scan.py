"""The bytes of an HTML page on their way to lxml's parser, checked against the reader's limits.

libxml2's HTML parser spends time quadratic in the number of attributes of one tag, and cuts
an attribute value or a comment longer than its own limit without stopping. The page is
therefore scanned as it is fed: a small tokenizer over tags, attributes, comments and raw
text (after the HTML tokenizing rules, so that quotes, comments and `script` hide what they
hide from the parser too) counts the attributes of every tag and measures every value and
comment, and refuses the page before the parser sees a tag or a value that breaks a limit.

Inside `svg` and `math` a browser reads markup otherwise than the parser, which knows no
foreign content: a CDATA section there is text to a browser and a bogus comment to the parser,
which ends it at the first ">" and reads the rest as markup, and the content of a `script`,
`style`, `title` and the other elements the parser reads as raw text is markup to a browser.
So that both see the same page, the scan turns a CDATA section inside `svg` or `math` into the
escaped text it stands for before the parser sees it, and refuses a page whose raw-text element
inside `svg` or `math` holds what a browser would read as markup. Where the scan cannot tell
whether the browser has left `svg` or `math` (misnested HTML inside `foreignObject`, say), it
takes it to be still inside: that only makes more text of CDATA and refuses more pages.

The source also settles the page's encoding: a page that declares none (no byte order mark,
no meta charset, no XML declaration) and whose first bytes are valid UTF-8 with some non-ASCII
is read as UTF-8, where the parser would guess Latin-1.
"""

from __future__ import annotations

import codecs
import os
import re
from collections.abc import Callable
from typing import Any, Final

__all__ = ["MAX_PARSER_TEXT_BYTES", "HtmlMarkupScan", "HtmlSource"]

# The XML readers' limit on the attributes of one element.
_MAX_ATTRIBUTES: Final = 4096
# libxml2's own limit on one attribute value or comment (XML_MAX_TEXT_LENGTH), which it
# enforces by cutting the value.
MAX_PARSER_TEXT_BYTES: Final = 10000000
# How much of a page is read ahead to settle its encoding: at least the first, and up to the
# most bytes while they are all ASCII.
_ENCODING_SNIFF_BYTES: Final = 65536
_ASCII_SNIFF_BYTES: Final = 1048576
_READ_BYTES: Final = 65536

_WHITE: Final = b"\t\n\f\r "
# The longest name of a raw-text element ("plaintext"), and the bytes an end tag of one needs
# to be told apart from text.
_RAW_NAME_BYTES: Final = 9
_RAW_END_BYTES: Final = _RAW_NAME_BYTES + 3
# The longest tag name kept while svg or math content is followed; a longer one names no
# element that matters there, and stands as a name that no end tag has.
_TRACKED_NAME_BYTES: Final = 32
_LONG_NAME: Final = b"\0"
_CDATA_START: Final = b"<![CDATA["
_CDATA_END: Final = b"]]>"

# Foreign content: its roots, the elements inside it whose content a browser reads as HTML
# (every annotation-xml taken for one, whatever its encoding), the HTML elements that end it,
# and the HTML elements that never have content. The font element, which ends it only with
# some attributes, is taken not to.
_FOREIGN_ROOTS: Final = frozenset({b"svg", b"math"})
_INTEGRATION_POINTS: Final = frozenset(
    {b"foreignobject", b"desc", b"title", b"mi", b"mo", b"mn", b"ms", b"mtext", b"annotation-xml"}
)
_BREAKOUT: Final = frozenset(
    {
        b"b",
        b"big",
        b"blockquote",
        b"body",
        b"br",
        b"center",
        b"code",
        b"dd",
        b"div",
        b"dl",
        b"dt",
        b"em",
        b"embed",
        b"h1",
        b"h2",
        b"h3",
        b"h4",
        b"h5",
        b"h6",
        b"head",
        b"hr",
        b"i",
        b"img",
        b"li",
        b"listing",
        b"menu",
        b"meta",
        b"nobr",
        b"ol",
        b"p",
        b"pre",
        b"ruby",
        b"s",
        b"small",
        b"span",
        b"strong",
        b"strike",
        b"sub",
        b"sup",
        b"table",
        b"tt",
        b"u",
        b"ul",
        b"var",
    }
)
_VOID: Final = frozenset(
    {
        b"area",
        b"base",
        b"basefont",
        b"bgsound",
        b"br",
        b"col",
        b"embed",
        b"frame",
        b"hr",
        b"img",
        b"input",
        b"keygen",
        b"link",
        b"meta",
        b"param",
        b"source",
        b"track",
        b"wbr",
    }
)

_SEPARATORS: Final = re.compile(rb"[\t\n\f\r /]*+")
_WHITE_RUN: Final = re.compile(rb"[\t\n\f\r ]*+")
_NAME_RUN: Final = re.compile(rb"[^\t\n\f\r />=]*+")
_TAG_NAME_RUN: Final = re.compile(rb"[^\t\n\f\r />]*+")
_UNQUOTED_RUN: Final = re.compile(rb"[^\t\n\f\r >]*+")
_COMMENT_END: Final = re.compile(rb"--!?>")
_DECLARED: Final = re.compile(
    rb"<meta[\t\n\f\r /][^<>]*?charset|\A[\t\n\f\r ]*<\?xml[^<>]*?encoding", re.IGNORECASE
)
# A UTF-16 page is handed to the parser as UTF-8, as it is scanned; the codec drops the mark.
_BYTE_ORDER_MARKS: Final = (
    (codecs.BOM_UTF8, ""),
    (codecs.BOM_UTF16_LE, "utf-16"),
    (codecs.BOM_UTF16_BE, "utf-16"),
)

# Elements whose content the parser reads as text up to their end tag.
_RAW_TEXT: Final = frozenset(
    {b"style", b"xmp", b"iframe", b"noembed", b"noframes", b"textarea", b"title"}
)
_RAW_END: Final = {
    name: re.compile(rb"</" + name + rb"[\t\n\f\r />]", re.IGNORECASE)
    for name in _RAW_TEXT | {b"script"}
}
# Script text: "<!--" escapes it, and inside an escape "<script" hides the next "</script".
_SCRIPT_DATA: Final = re.compile(rb"<!--|</script[\t\n\f\r />]", re.IGNORECASE)
_SCRIPT_ESCAPED: Final = re.compile(
    rb"-->|</script[\t\n\f\r />]|<script[\t\n\f\r />]", re.IGNORECASE
)
_SCRIPT_DOUBLE_ESCAPED: Final = re.compile(rb"-->|</script[\t\n\f\r />]", re.IGNORECASE)
_DASHES_THEN_CLOSE: Final = re.compile(rb"-?>")
_DASH_RUN: Final = re.compile(rb"-*+")

# What the scan is inside of.
_TEXT: Final = 0
_TAG: Final = 1
_COMMENT: Final = 2
_BOGUS: Final = 3
_RAW: Final = 4
_SCRIPT: Final = 5
_SCRIPT_ESCAPE: Final = 6
_SCRIPT_DOUBLE_ESCAPE: Final = 7
_PLAIN_TEXT: Final = 8
_SCRIPT_ESCAPE_START: Final = 9
_CDATA: Final = 10

# Where inside a tag.
_TAG_NAME: Final = 0
_BEFORE_NAME: Final = 1
_NAME: Final = 2
_AFTER_NAME: Final = 3
_BEFORE_VALUE: Final = 4
_DOUBLE_QUOTED: Final = 5
_SINGLE_QUOTED: Final = 6
_UNQUOTED: Final = 7


class HtmlMarkupScan:
    """Counts the attributes of each tag and measures values and comments over the bytes of a
    page fed in pieces, in one pass: time linear in the input, memory a few bytes and the open
    elements of svg and math content; hands back the bytes for the parser."""

    _label: str
    _max_attributes: int
    _max_value_bytes: int
    _plain: re.Pattern[bytes]
    _mode: int
    _state: int
    _end_tag: bool
    _attributes: int
    _tag_name: bytes
    _raw_end: re.Pattern[bytes]
    _raw_name: bytes
    _self_closing: bool
    # The open elements from the outermost svg or math on, each with whether it is of foreign
    # content; empty outside.
    _frames: list[tuple[bytes, bool]]
    _cdata_return: int
    # What the parser is handed of the current buffer: pieces, and how far the buffer has
    # gone into them.
    _out: list[bytes]
    _copied: int
    _construct_start: int
    _construct_line: int
    _carry: bytes
    _offset: int
    _lines: int
    _counted_to: int
    _counted_lines: int

    def __init__(
        self,
        label: str,
        max_attributes: int = _MAX_ATTRIBUTES,
        max_value_bytes: int = MAX_PARSER_TEXT_BYTES,
    ) -> None:
        self._label = label
        self._max_attributes = max_attributes
        self._max_value_bytes = max_value_bytes
        self._plain = _plain_markup(max_attributes, max_value_bytes)
        self._mode = _TEXT
        self._state = _TAG_NAME
        self._end_tag = False
        self._attributes = 0
        self._tag_name = b""
        self._raw_end = _SCRIPT_DATA
        self._raw_name = b""
        self._self_closing = False
        self._frames = []
        self._cdata_return = _TEXT
        self._out = []
        self._copied = 0
        self._construct_start = 0
        # The line where the tag or comment being read began, for the errors.
        self._construct_line = 1
        self._carry = b""
        # The offset in the page of the first byte of the current buffer, and the lines that
        # end before it.
        self._offset = 0
        self._lines = 0
        # Lines are counted in the buffer only as far as a construct began, once.
        self._counted_to = 0
        self._counted_lines = 1

    def feed(self, chunk: bytes, final: bool = False) -> bytes:
        """Scans the next bytes of the page; `final` when no more follow. Returns the bytes for
        the parser as far as they are settled: the rest comes with a later call."""
        carry = self._carry
        buffer = carry + chunk if carry else chunk
        end = len(buffer)
        position = 0
        out = self._out
        self._copied = 0
        self._counted_to = 0
        self._counted_lines = self._lines + 1
        while position < end:
            mode = self._mode
            if mode == _TEXT:
                position = self._text(buffer, position, end, final)
            elif mode == _TAG:
                position = self._tag(buffer, position, end)
            elif mode == _COMMENT:
                position = self._comment(buffer, position, end, final)
            elif mode == _BOGUS:
                close = buffer.find(b">", position)
                if close < 0:
                    position = end
                else:
                    self._mode = _TEXT
                    position = close + 1
            elif mode == _PLAIN_TEXT:
                position = end
            elif mode == _CDATA:
                position = self._cdata(buffer, position, end, final)
            elif mode == _SCRIPT_ESCAPE_START:
                # Right after "<!--" in a script, dashes then ">" close the escape again.
                position = _match_end(_DASH_RUN, buffer, position)
                if position < end:
                    if buffer[position] == 62:  # ">"
                        self._mode = _SCRIPT
                        position += 1
                    else:
                        self._mode = _SCRIPT_ESCAPE
            else:
                position = self._raw(buffer, position, end, final)
            if position < 0:
                # The rest must wait for more bytes to be told apart.
                position = -position - 1
                break
        self._carry = buffer[position:]
        # Lines and offsets count the bytes consumed; the carried ones come again.
        self._lines += buffer.count(b"\n", 0, position)
        self._offset += position
        copied = self._copied
        if not out:
            return buffer[copied:position] if copied else buffer[:position]
        if copied < position:
            out.append(buffer[copied:position])
        settled = b"".join(out)
        out.clear()
        return settled

    def _text(self, buffer: bytes, position: int, end: int, final: bool) -> int:
        frames = self._frames
        while True:
            if frames:
                # Inside svg or math every tag counts: no run of them goes by at once.
                start = buffer.find(b"<", position)
                if start < 0:
                    return end
            else:
                start = _match_end(self._plain, buffer, position)
            if start >= end:
                return end
            # A "<" that starts what the plain run leaves to the steps below: raw text, a
            # comment or declaration, a tag over a limit or one that the buffer cuts.
            if start + 1 >= end:
                return end if final else -start - 1
            following = buffer[start + 1]
            if following == 47:  # "/"
                if start + 2 >= end:
                    return end if final else -start - 1
                name_start = start + 2
                third = buffer[name_start]
                if third == 62:  # "</>" is dropped
                    position = name_start + 1
                    continue
                if not _is_letter(third):
                    self._mode = _BOGUS
                    return name_start
                return self._begin_tag(buffer, name_start, end, True)
            if _is_letter(following):
                return self._begin_tag(buffer, start + 1, end, False)
            if following == 33:  # "!"
                if frames:
                    if start + len(_CDATA_START) > end and not final:
                        if _CDATA_START.startswith(buffer[start:end]):
                            return -start - 1
                    elif buffer.startswith(_CDATA_START, start):
                        return self._begin_cdata(buffer, start)
                if start + 4 > end and not final:
                    return -start - 1
                if buffer.startswith(b"!--", start + 1):
                    self._mode = _COMMENT
                    self._construct_start = self._offset + start + 4
                    self._construct_line = self._line_at(buffer, start)
                    return start + 4
                self._mode = _BOGUS
                return start + 2
            if following == 63:  # "?"
                self._mode = _BOGUS
                return start + 2
            position = start + 1

    def _begin_tag(self, buffer: bytes, position: int, end: int, end_tag: bool) -> int:
        self._mode = _TAG
        self._state = _TAG_NAME
        self._end_tag = end_tag
        self._attributes = 0
        self._tag_name = b""
        self._self_closing = False
        self._construct_line = self._line_at(buffer, position)
        return self._tag(buffer, position, end)

    def _tag(self, buffer: bytes, position: int, end: int) -> int:
        """Advances through one tag as far as the buffer goes; returns where it stopped."""
        while position < end:
            state = self._state
            if state == _BEFORE_NAME:
                run_end = _match_end(_SEPARATORS, buffer, position)
                if run_end > position:
                    # A "/" right before the ">" makes the tag self-closing.
                    self._self_closing = buffer[run_end - 1] == 47
                position = run_end
                if position >= end:
                    return end
                if buffer[position] == 62:  # ">"
                    return self._close_tag(position + 1)
                self._count_attribute()
                self._state = _NAME
                self._self_closing = False
                position += 1
            elif state == _NAME or state == _AFTER_NAME:
                pattern = _NAME_RUN if state == _NAME else _WHITE_RUN
                position = _match_end(pattern, buffer, position)
                if position >= end:
                    return end
                byte = buffer[position]
                if byte == 61:  # "="
                    self._state = _BEFORE_VALUE
                elif byte == 62:
                    return self._close_tag(position + 1)
                elif byte == 47:
                    self._state = _BEFORE_NAME
                    self._self_closing = True
                elif byte in _WHITE:
                    self._state = _AFTER_NAME
                else:
                    # After a name and white space, anything else starts the next one.
                    self._count_attribute()
                    self._state = _NAME
                position += 1
            elif state == _BEFORE_VALUE:
                position = _match_end(_WHITE_RUN, buffer, position)
                if position >= end:
                    return end
                byte = buffer[position]
                if byte == 62:
                    return self._close_tag(position + 1)
                self._construct_start = self._offset + position
                if byte == 34:  # '"'
                    self._state = _DOUBLE_QUOTED
                    self._construct_start += 1
                    position += 1
                elif byte == 39:  # "'"
                    self._state = _SINGLE_QUOTED
                    self._construct_start += 1
                    position += 1
                else:
                    self._state = _UNQUOTED
            elif state == _DOUBLE_QUOTED or state == _SINGLE_QUOTED:
                quote = b'"' if state == _DOUBLE_QUOTED else b"'"
                close = buffer.find(quote, position)
                stop = end if close < 0 else close
                self._check_value(self._offset + stop, "attribute value")
                if close < 0:
                    return end
                self._state = _BEFORE_NAME
                position = close + 1
            elif state == _UNQUOTED:
                stop = _match_end(_UNQUOTED_RUN, buffer, position)
                self._check_value(self._offset + stop, "attribute value")
                if stop >= end:
                    return end
                self._state = _BEFORE_NAME
                position = stop
            else:
                stop = _match_end(_TAG_NAME_RUN, buffer, position)
                if len(self._tag_name) <= _TRACKED_NAME_BYTES:
                    self._tag_name += buffer[
                        position : min(stop, position + _TRACKED_NAME_BYTES + 1)
                    ]
                if stop >= end:
                    return end
                self._state = _BEFORE_NAME
                position = stop
        return position

    def _close_tag(self, position: int) -> int:
        self._mode = _TEXT
        name = self._tag_name
        lowered = name.lower() if len(name) <= _TRACKED_NAME_BYTES else _LONG_NAME
        if self._frames or (not self._end_tag and lowered in _FOREIGN_ROOTS):
            self._follow_foreign(lowered)
        if not self._end_tag:
            if len(name) <= _RAW_NAME_BYTES:
                self._enter_raw_text(name, position)
        return position

    def _follow_foreign(self, name: bytes) -> None:
        """Keeps the open elements of svg and math content as a browser's tree builder does,
        never closing one sooner than it does: an end tag closes only what it plainly ends."""
        frames = self._frames
        if self._end_tag:
            if not frames:
                return
            top, foreign = frames[-1]
            if not foreign:
                if top == name:
                    frames.pop()
                return
            # An end tag in foreign content closes the nearest foreign element of its name,
            # unless an HTML element comes first.
            index = len(frames) - 1
            while index >= 0 and frames[index][1]:
                if frames[index][0] == name:
                    del frames[index:]
                    return
                index -= 1
            return
        if frames and frames[-1][1] and frames[-1][0] not in _INTEGRATION_POINTS:
            if name not in _BREAKOUT:
                if not self._self_closing:
                    frames.append((name, True))
                return
            # An HTML element that ends the foreign elements open up to HTML content.
            while frames and frames[-1][1] and frames[-1][0] not in _INTEGRATION_POINTS:
                frames.pop()
            if not frames:
                return
        if name in _FOREIGN_ROOTS:
            if not self._self_closing:
                frames.append((name, True))
        elif name not in _VOID:
            frames.append((name, False))

    def _enter_raw_text(self, name: bytes, position: int) -> bool:
        """Switches to raw text after the start tag of an element whose content the parser
        does not read as markup."""
        lowered = name.lower()
        self._raw_name = lowered
        if lowered == b"script":
            self._mode = _SCRIPT
        elif lowered == b"plaintext":
            self._mode = _PLAIN_TEXT
        elif lowered in _RAW_TEXT:
            self._mode = _RAW
            self._raw_end = _RAW_END[lowered]
        else:
            self._mode = _TEXT
            return False
        self._construct_start = self._offset + position
        return True

    def _count_attribute(self) -> None:
        self._attributes += 1
        if self._attributes > self._max_attributes:
            raise ValueError(
                self._where()
                + "HTML element has more than "
                + str(self._max_attributes)
                + " attributes"
            )

    def _check_value(self, stop: int, what: str) -> None:
        if stop - self._construct_start > self._max_value_bytes:
            raise ValueError(
                self._where()
                + "HTML "
                + what
                + " is longer than the limit of "
                + str(self._max_value_bytes)
                + " bytes"
            )

    def _comment(self, buffer: bytes, position: int, end: int, final: bool) -> int:
        if self._offset + position == self._construct_start:
            # "<!-->" and "<!--->" end at once.
            if end - position < 2 and not final:
                return -position - 1
            opening = _DASHES_THEN_CLOSE.match(buffer, position)
            if opening is not None:
                self._mode = _TEXT
                return opening.end()
        match = _COMMENT_END.search(buffer, position)
        stop = end if match is None else match.start()
        self._check_value(self._offset + stop, "comment")
        if match is None:
            # An end split over two pieces is found again with the last bytes.
            keep = max(position, end - 3)
            return end if final else -keep - 1
        self._mode = _TEXT
        return match.end()

    def _raw(self, buffer: bytes, position: int, end: int, final: bool) -> int:
        if self._frames:
            return self._foreign_raw(buffer, position, end, final)
        mode = self._mode
        if mode == _RAW:
            pattern = self._raw_end
        elif mode == _SCRIPT:
            pattern = _SCRIPT_DATA
        elif mode == _SCRIPT_ESCAPE:
            pattern = _SCRIPT_ESCAPED
        else:
            pattern = _SCRIPT_DOUBLE_ESCAPED
        match = pattern.search(buffer, position)
        if match is None:
            keep = max(position, end - _RAW_END_BYTES)
            return end if final else -keep - 1
        found: bytes = match.group(0)
        if found.startswith(b"</"):
            if mode == _SCRIPT_DOUBLE_ESCAPE:
                self._mode = _SCRIPT_ESCAPE
                return match.end() - 1
            return self._raw_end_tag(buffer, match.start())
        if found == b"-->":
            self._mode = _SCRIPT
            return match.end()
        if found == b"<!--":
            self._mode = _SCRIPT_ESCAPE_START
            return match.end()
        self._mode = _SCRIPT_DOUBLE_ESCAPE
        return match.end() - 1

    def _raw_end_tag(self, buffer: bytes, start: int) -> int:
        """The end tag of raw text at `start`, read as a tag from its name on."""
        self._mode = _TAG
        self._state = _TAG_NAME
        self._end_tag = True
        self._attributes = 0
        self._tag_name = b""
        self._construct_line = self._line_at(buffer, start)
        return start + 2

    def _foreign_raw(self, buffer: bytes, position: int, end: int, final: bool) -> int:
        """The content of an element the parser reads as raw text, inside svg or math, where a
        browser reads markup: CDATA sections become text, the end tag ends it, and anything
        else a browser would read as markup refuses the page."""
        name = self._raw_name
        need = max(len(_CDATA_START), len(name) + 3)
        while True:
            start = buffer.find(b"<", position)
            if start < 0:
                return end
            if start + need > end and not final:
                return -start - 1
            if buffer.startswith(_CDATA_START, start):
                return self._begin_cdata(buffer, start)
            if _RAW_END[name].match(buffer, start) is not None:
                return self._raw_end_tag(buffer, start)
            if start + 1 < end:
                following = buffer[start + 1]
                if _is_letter(following) or following in b"/!?":
                    self._construct_line = self._line_at(buffer, start)
                    raise ValueError(
                        self._where()
                        + "HTML document has markup in a "
                        + name.decode("ascii")
                        + " element inside svg or math, which the parser does not read as"
                        + " a browser does"
                    )
            position = start + 1

    def _begin_cdata(self, buffer: bytes, start: int) -> int:
        """Starts a CDATA section inside svg or math at `start`: its marks are dropped."""
        self._out.append(buffer[self._copied : start])
        self._copied = start + len(_CDATA_START)
        self._cdata_return = self._mode
        self._mode = _CDATA
        return self._copied

    def _cdata(self, buffer: bytes, position: int, end: int, final: bool) -> int:
        """The text of a CDATA section, escaped, up to its end."""
        close = buffer.find(_CDATA_END, position)
        if close < 0:
            # Its end may be split over two pieces: the last bytes wait for the next.
            stop = end if final else max(position, end - len(_CDATA_END) + 1)
            self._out.append(_escape_cdata(buffer[position:stop]))
            self._copied = stop
            return end if final else -stop - 1
        self._out.append(_escape_cdata(buffer[position:close]))
        self._copied = close + len(_CDATA_END)
        self._mode = self._cdata_return
        return self._copied

    def _line_at(self, buffer: bytes, position: int) -> int:
        """The line of a position in the buffer, no earlier than the last one asked for."""
        self._counted_lines += buffer.count(b"\n", self._counted_to, position)
        self._counted_to = position
        return self._counted_lines

    def _where(self) -> str:
        return self._label + ":" + str(self._construct_line) + ": "


_PLAIN_MARKUP: Final[dict[tuple[int, int], re.Pattern[bytes]]] = {}


def _plain_markup(max_attributes: int, max_value_bytes: int) -> re.Pattern[bytes]:
    """The pattern of a run of text and whole tags within the limits, none of them the start
    of raw text: most of a page goes by in one match. Tags are tokenized as the HTML rules
    do: a quote opens a value only after "=", "/" separates attributes, a name may start with
    "=", and a quoted value may be followed by the next name at once."""
    key = (max_attributes, max_value_bytes)
    pattern = _PLAIN_MARKUP.get(key)
    if pattern is None:
        value = str(max_value_bytes).encode()
        rest = str(max(max_value_bytes - 1, 0)).encode()
        attribute = (
            rb"[\t\n\f\r /]*+[^\t\n\f\r />][^\t\n\f\r />=]*+"
            rb"(?:[\t\n\f\r ]*+=[\t\n\f\r ]*+"
            rb"(?:\"[^\"]{0," + value + rb"}+\"|'[^']{0," + value + rb"}+'"
            rb"|[^\t\n\f\r >\"'][^\t\n\f\r >]{0," + rest + rb"}+(?=[\t\n\f\r >])|(?=>))"
            rb"|(?![\t\n\f\r ]*+=))"
        )
        tag = (
            rb"[A-Za-z][^\t\n\f\r />]*+(?:"
            + attribute
            + rb"){0,"
            + str(max_attributes).encode()
            + rb"}+[\t\n\f\r /]*+>"
        )
        # Raw text, and the roots of foreign content, which the scan follows tag by tag.
        raw = rb"(?i:script|style|xmp|iframe|noembed|noframes|textarea|title|plaintext|svg|math)"
        pattern = re.compile(
            rb"(?:[^<]++|<(?=[^A-Za-z/!?])|</"
            + tag
            + rb"|<(?!"
            + raw
            + rb"[\t\n\f\r />])"
            + tag
            + rb")*+"
        )
        _PLAIN_MARKUP[key] = pattern
    return pattern


def _escape_cdata(text: bytes) -> bytes:
    """The text of a CDATA section as the parser reads it back: its own characters."""
    return text.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")


def _match_end(pattern: re.Pattern[bytes], buffer: bytes, position: int) -> int:
    match = pattern.match(buffer, position)
    return position if match is None else int(match.end())


def _is_letter(byte: int) -> bool:
    return 65 <= byte <= 90 or 97 <= byte <= 122


class HtmlSource:
    """A page opened for one reading pass: its bytes handed to the parser through `read`,
    each piece scanned first, as the scan hands them back. Opens a path itself and closes it
    with the pass; a stream given instead is read, not closed."""

    label: str
    encoding: str | None
    _stream: Any
    _owned: bool
    _scan: HtmlMarkupScan
    # Bytes read ahead of the scan, and how far it has taken them.
    _pending: bytes
    _pending_at: int
    # Scanned bytes waiting for the parser, and how far it has taken them.
    _ready: bytes
    _ready_at: int
    _decoder: Any
    _transcode: bool
    # The stream has ended, and the parser has had everything.
    _ended: bool
    _finished: bool
    _stopped: Callable[[], bool] | None

    def __init__(self, source: Any, label: str) -> None:
        self.label = label
        self.encoding = None
        self._stopped = None
        self._owned = False
        if isinstance(source, (str, bytes, os.PathLike)):
            self._stream = open(source, "rb")  # closed by `close`
            self._owned = True
        elif hasattr(source, "read"):
            self._stream = source
        else:
            raise TypeError(
                "str, bytes, os.PathLike or a stream with read expected; got "
                + type(source).__name__
            )
        self._scan = HtmlMarkupScan(label)
        self._decoder = None
        self._transcode = False
        self._ended = False
        self._finished = False
        self._pending_at = 0
        self._ready = b""
        self._ready_at = 0
        try:
            self._pending = self._sniff()
        except BaseException:
            self.close()
            raise

    def __enter__(self) -> HtmlSource:
        return self

    def __exit__(self, exc_type: object, exc_value: object, traceback: object) -> None:
        self.close()

    def close(self) -> None:
        if self._owned:
            self._owned = False
            self._stream.close()

    def stop_when(self, stopped: Callable[[], bool]) -> None:
        """Ends the page early once `stopped` says so: a parser that stops at one of its own
        limits goes on taking bytes and dropping them, which on a device or a pipe that never
        ends is for ever."""
        self._stopped = stopped

    def _next_piece(self, size: int) -> bytes:
        data: object = self._stream.read(size)
        if not isinstance(data, bytes):
            raise TypeError("bytes object expected; got " + type(data).__name__)
        return data

    def _sniff(self) -> bytes:
        """Reads the first bytes of the page and settles how it is decoded and scanned."""
        pieces: list[bytes] = []
        held = 0
        ended = False
        ascii_only = True
        while held < _ENCODING_SNIFF_BYTES or (ascii_only and held < _ASCII_SNIFF_BYTES):
            piece = self._next_piece(_ENCODING_SNIFF_BYTES)
            if not piece:
                ended = True
                break
            pieces.append(piece)
            held += len(piece)
            ascii_only = ascii_only and piece.isascii()
        head = b"".join(pieces)
        self._ended = ended
        for mark, codec in _BYTE_ORDER_MARKS:
            if head.startswith(mark):
                if codec:
                    self._decoder = codecs.getincrementaldecoder(codec)("replace")
                    self._transcode = True
                    self.encoding = "utf-8"
                return head
        if ascii_only or _DECLARED.search(head) is not None:
            return head
        try:
            # A character cut by the end of a truncated page does not make it Latin-1.
            codecs.getincrementaldecoder("utf-8")().decode(head, False)
        except UnicodeDecodeError:
            return head
        # Valid UTF-8 so far, and no declaration says otherwise: the rest is checked as it
        # comes, by a decoder of its own that starts with these bytes again.
        self.encoding = "utf-8"
        self._decoder = codecs.getincrementaldecoder("utf-8")()
        return head

    def read(self, size: int = -1) -> bytes:
        stopped = self._stopped
        if stopped is not None and stopped():
            self._finished = True
            return b""
        wanted = size if size > 0 else _READ_BYTES
        ready = self._ready
        at = self._ready_at
        # A piece may settle nothing yet (the scan waits for the end of a construct): the
        # next one is scanned, until the page has ended.
        while at >= len(ready):
            if self._finished:
                return b""
            ready = self._ready = self._scan_next(wanted)
            at = 0
        # No more than was asked for, whatever was read ahead or the stream gave: the parser
        # turns a whole piece into events at once, and their elements live until the reader
        # has released them.
        data = ready[at : at + wanted]
        self._ready_at = at + len(data)
        return data

    def _scan_next(self, wanted: int) -> bytes:
        """Scans the next piece of the page, of at most `wanted` bytes, and returns what the
        scan settles of it."""
        pending = self._pending
        at = self._pending_at
        if at < len(pending):
            data = pending[at : at + wanted]
            self._pending_at = at + len(data)
        elif self._ended:
            data = b""
        else:
            data = self._next_piece(wanted)
        final = not data
        if final:
            self._ended = True
            self._finished = True
        return self._check(data, final)

    def _check(self, data: bytes, final: bool) -> bytes:
        decoder = self._decoder
        if decoder is None:
            return self._scan.feed(data, final)
        if self._transcode:
            text: str = decoder.decode(data, final)
            return self._scan.feed(text.encode("utf-8"), final)
        try:
            decoder.decode(data, False)
        except UnicodeDecodeError as error:
            raise ValueError(
                self.label
                + ": HTML document declares no charset, and is not valid UTF-8 although it "
                + "begins as UTF-8: "
                + str(error.reason)
            ) from None
        return self._scan.feed(data, final)
