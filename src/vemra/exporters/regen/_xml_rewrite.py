"""The streaming XML rewrite: an original read record by record and written out with each
record as its engine rewrites it, everything around the records as the original has it."""

from __future__ import annotations

import re
import threading
from collections.abc import Callable, Generator, Iterator
from pathlib import Path
from types import TracebackType
from typing import Any, BinaryIO, Protocol, cast

from lxml import etree

import vemra.exporters.regen._limits as _limits
from vemra.core.checks import wrong_type as _wrong_type
from vemra.exporters.regen._base import XML_NS
from vemra.io.atomic import atomic_output_path, raise_if_cancelled
from vemra.parsers.tmx.xml_utils import local_name


class _XmlElementContext(Protocol):
    def __enter__(self) -> object: ...

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> object: ...


class _XmlWriter(Protocol):
    def element(
        self, tag: str, attrib: dict[str, str], nsmap: dict[str | None, str] | None = None
    ) -> _XmlElementContext: ...

    def write(
        self, content: Any, *, with_tail: bool = True, pretty_print: bool = False
    ) -> None: ...

    def write_declaration(self) -> None: ...

    def write_doctype(self, doctype: str) -> None: ...


class _BinaryReader(Protocol):
    def read(self, size: int = -1, /) -> bytes: ...


class _BinaryWriter(Protocol):
    def write(self, value: bytes, /) -> int: ...


class _Closable(Protocol):
    def close(self) -> None: ...


_XML_PREFIX = "{" + XML_NS + "}"
_XML_NESTING_MESSAGE = "XML event stream is not properly nested"


# The namespace declarations at the front of a serialised start tag: the element's own and
# those its ancestors' bindings add when it is serialised out of its document.
_LEADING_DECLARATIONS = re.compile(rb'<[^\s/>]+((?: xmlns(?::[^\s="]+)?="[^"]*")+)')


class _XmlOutputFrame:
    """One open element outside records: its start tag is written, its end tag waits.
    `nsmap` is the element's bindings in the input, which are also those in scope in the
    output: every name is written with the prefix it has in the input."""

    context: _XmlElementContext
    element: Any
    text_written: bool
    nsmap: dict[str | None, str]

    def __init__(
        self, element: Any, context: _XmlElementContext, nsmap: dict[str | None, str]
    ) -> None:
        self.context = context
        self.element = element
        self.text_written = False
        self.nsmap = nsmap


def _stream_xml_rewrite(
    source: Path,
    output: Path,
    *,
    record_name: str,
    rewrite_record: Callable[[Any], object],
    on_start: Callable[[Any], object] | None = None,
    on_end: Callable[[Any], object] | None = None,
    cancellation: threading.Event | None = None,
) -> None:
    """Rewrites the XML file `source` into `output` through atomic output (see
    `_stream_xml_rewrite_stream`); the original is closed before the output is committed."""
    if not isinstance(record_name, str):
        raise _wrong_type("str", record_name)
    with atomic_output_path(output, "wb", cancellation=cancellation) as stream:
        with source.open("rb") as original:
            _stream_xml_rewrite_stream(
                original,
                # The file object itself, where the stream is a wrapper around one: every write
                # through a wrapper costs a call of its own.
                cast(_BinaryWriter, getattr(stream, "file", stream)),
                record_name=record_name,
                rewrite_record=rewrite_record,
                on_start=on_start,
                on_end=on_end,
                cancellation=cancellation,
            )


def _stream_xml_rewrite_stream(
    input_stream: _BinaryReader | BinaryIO,
    output_stream: _BinaryWriter,
    *,
    record_name: str,
    rewrite_record: Callable[[Any], object],
    on_start: Callable[[Any], object] | None = None,
    on_end: Callable[[Any], object] | None = None,
    cancellation: threading.Event | None,
) -> None:
    """Copies an XML document event by event: every element outside the elements named
    `record_name` (by local name) is written as it is met, every record is collected whole,
    handed to `rewrite_record` and then written. Only the open ancestors, one record and the
    one node whose tail is still arriving are held.

    A node's tail is written at the next event at its level, never at its own end: the parser
    reads its input in pieces and may hand over the rest of a tail after the node's end event.
    Internal entities are expanded by the parser; external and undeclared ones are refused
    with its syntax error, so no entity reference can be dropped."""
    if not isinstance(record_name, str):
        raise _wrong_type("str", record_name)
    frames: list[_XmlOutputFrame] = []
    epilog: list[bytes] = []
    epilog_size = 0
    record_depth = 0
    record_elements = 0
    record_characters = 0
    root_seen = False
    # The last node written at the innermost open level, whose tail is not yet written.
    pending: Any = None
    parse: Any = etree.iterparse
    events: Iterator[tuple[str, Any]] = parse(
        input_stream,
        events=("start", "end", "comment", "pi"),
        no_network=True,
        resolve_entities="internal",
        load_dtd=False,
        huge_tree=False,
        remove_blank_text=False,
    )
    with etree.xmlfile(cast(Any, output_stream), encoding="UTF-8", buffered=False) as xml_file:
        writer = cast(_XmlWriter, xml_file)
        writer.write_declaration()
        for event, node in events:
            raise_if_cancelled(cancellation)
            if record_depth > 0:
                if event == "start":
                    record_depth += 1
                    record_elements += 1
                    record_characters += _attribute_characters(node)
                elif event == "end":
                    record_characters += _content_characters(node)
                    record_depth -= 1
                else:
                    record_elements += 1
                    text = node.text
                    if text is not None:
                        record_characters += len(text)
                _validate_xml_record_size(record_elements, record_characters)
                if record_depth == 0:
                    rewrite_record(node)
                    _write_record(writer, output_stream, node, frames[-1] if frames else None)
                    pending = node
                continue
            if event == "start":
                if frames:
                    _write_frame_text(writer, frames[-1])
                if pending is not None:
                    _flush_pending(writer, pending)
                    pending = None
                if local_name(node.tag) == record_name:
                    record_depth = 1
                    record_elements = 1
                    record_characters = _attribute_characters(node)
                    _validate_xml_record_size(1, record_characters)
                    continue
                if not frames:
                    if root_seen:
                        raise ValueError("XML document contains multiple roots")
                    root_seen = True
                    doctype: object = getattr(node.getroottree().docinfo, "doctype", "")
                    if isinstance(doctype, str) and doctype:
                        writer.write_doctype(doctype)
                if on_start is not None:
                    on_start(node)
                nsmap: dict[str | None, str] = node.nsmap
                context = _open_element(writer, node, nsmap, frames[-1].nsmap if frames else {})
                frames.append(_XmlOutputFrame(node, context, nsmap))
            elif event == "end":
                if not frames or frames[-1].element is not node:
                    raise ValueError(_XML_NESTING_MESSAGE)
                frame = frames.pop()
                _write_frame_text(writer, frame)
                if pending is not None:
                    _flush_pending(writer, pending)
                frame.context.__exit__(None, None, None)
                if on_end is not None:
                    on_end(node)
                pending = node
            elif frames or not root_seen:
                if frames:
                    _write_frame_text(writer, frames[-1])
                if pending is not None:
                    _flush_pending(writer, pending)
                writer.write(node, with_tail=False)
                pending = node
            else:
                if pending is not None:
                    _flush_pending(writer, pending)
                    pending = None
                item = etree.tostring(node, encoding="UTF-8", with_tail=True)
                epilog_size += len(item)
                if epilog_size > _limits._MAX_XML_EPILOG_BYTES:
                    raise ValueError("XML epilog exceeds its regeneration size limit")
                epilog.append(item)
                _clear_emitted_element(node)
        if pending is not None:
            _flush_pending(writer, pending)
            pending = None
    for item in epilog:
        raise_if_cancelled(cancellation)
        output_stream.write(item)
    if record_depth != 0 or frames:
        raise ValueError("XML document ended before all elements were closed")
    if not root_seen:
        raise ValueError("XML document does not contain a root element")


def _flush_pending(writer: _XmlWriter, node: Any) -> None:
    """Writes the tail of a node that has been written, complete now, and empties it."""
    _write_tail(writer, node.tail)
    _clear_emitted_element(node)


def _attribute_characters(element: Any) -> int:
    count = 0
    for name, value in element.attrib.items():
        count += len(name) + len(value)
    return count


def _content_characters(element: Any) -> int:
    """The characters of an element's text and of its children's tails, all complete at its
    end event (its own tail may still be arriving, and lies outside it)."""
    text = element.text
    count = len(text) if text is not None else 0
    for child in element:
        tail = child.tail
        if tail is not None:
            count += len(tail)
    return count


def _validate_xml_record_size(elements: int, characters: int) -> None:
    limit = _limits._MAX_XML_RECORD_ELEMENTS
    if elements > limit:
        raise ValueError("XML record has more than " + str(limit) + " elements")
    if characters > _limits._MAX_XML_RECORD_CHARACTERS:
        raise ValueError("XML record exceeds its regeneration text limit")


def _write_frame_text(writer: _XmlWriter, frame: _XmlOutputFrame) -> None:
    if frame.text_written:
        return
    text = frame.element.text
    if text is not None:
        writer.write(text)
    frame.text_written = True


def _write_completed_element(writer: _XmlWriter, element: Any) -> None:
    _write_element_without_tail(writer, element)
    _write_tail(writer, element.tail)


def _write_record(
    writer: _XmlWriter,
    output_stream: _BinaryWriter,
    element: Any,
    parent: _XmlOutputFrame | None,
) -> None:
    """Writes a rewritten record without its tail. In the scope of no namespace binding the
    library's serialiser writes what the element-by-element walk would (each element's own
    declarations where they stand), in one call. Within bindings it repeats on the record every
    declaration of the record's ancestors; the record is then serialised whole, those leading
    declarations are cut and the ones the walk would write put in their place, provided none
    stands deeper (both write every name with its input prefix)."""
    nsmap: dict[str | None, str] = element.nsmap
    if not nsmap:
        writer.write(element, with_tail=False)
        return
    if parent is not None:
        inherited = parent.nsmap
        declarations = b""
        if nsmap != inherited:
            declared = _declaration_bytes(_new_bindings(nsmap, inherited))
            if declared is None:
                _write_element_without_tail(writer, element)
                return
            declarations = declared
        # The walk opens and closes an empty element in two tags; so does the serialiser once
        # the element has an (empty) text.
        for descendant in element.iter(etree.Element):
            if descendant.text is None and len(descendant) == 0:
                descendant.text = ""
        data: bytes = etree.tostring(element, encoding="UTF-8", with_tail=False)
        match = _LEADING_DECLARATIONS.match(data)
        if match is not None:
            start, end = match.span(1)
            data = data[:start] + data[end:]
            if b"xmlns" not in data:
                if declarations:
                    data = data[:start] + declarations + data[start:]
                output_stream.write(data)
                return
    _write_element_without_tail(writer, element)


# What the writer escapes in an attribute value; a declaration holding one is left to it.
_ESCAPED_IN_ATTRIBUTES = re.compile(r'[&<>"\t\n\r]')


def _declaration_bytes(declared: dict[str | None, str] | None) -> bytes | None:
    """The declarations the walk writes for `declared`, as the writer writes them; None where
    a namespace name needs escaping."""
    parts: list[str] = []
    for name, namespace in _ordered_declarations(declared):
        if _ESCAPED_IN_ATTRIBUTES.search(namespace) is not None:
            return None
        parts.append(" " + name + '="' + namespace + '"')
    return "".join(parts).encode("utf-8")


def _write_element_without_tail(writer: _XmlWriter, element: Any) -> None:
    tag = element.tag
    if not isinstance(tag, str):
        writer.write(element, with_tail=False)
        return
    parent = element.getparent()
    _write_subtree(writer, element, parent.nsmap if parent is not None else {})


def _write_subtree(writer: _XmlWriter, element: Any, inherited: dict[str | None, str]) -> None:
    """`_write_element_without_tail` with the parent's bindings handed down, so that each
    element's bindings are looked up once."""
    own: dict[str | None, str] = element.nsmap
    context = _open_element(writer, element, own, inherited)
    text = element.text
    if text is not None:
        writer.write(text)
    for child in element:
        if isinstance(child.tag, str):
            _write_subtree(writer, child, own)
        else:
            writer.write(child, with_tail=False)
        tail = child.tail
        if tail is not None:
            writer.write(tail)
    context.__exit__(None, None, None)


def _write_tail(writer: _XmlWriter, tail: str | None) -> None:
    if tail is not None:
        writer.write(tail)


def _new_bindings(
    own: dict[str | None, str], inherited: dict[str | None, str]
) -> dict[str | None, str] | None:
    """The bindings of `own` that `inherited` does not have: those an element declares."""
    kept: dict[str | None, str] = {}
    for prefix, namespace in own.items():
        if namespace != XML_NS and inherited.get(prefix) != namespace:
            kept[prefix] = namespace
    return kept if kept else None


def _open_element(
    writer: _XmlWriter,
    element: Any,
    own: dict[str | None, str],
    inherited: dict[str | None, str],
) -> _XmlElementContext:
    """Writes the start tag of `element`, whose bindings are `own` inside `inherited`, and
    returns the context that writes its end tag. Names go to the writer already qualified,
    with their input prefixes, and declarations as attributes: its own prefix choice keys on
    the namespace alone, so it would merge two prefixes bound to one namespace and keep a
    prefix an inner element has rebound."""
    attributes: dict[str, str] = {}
    for declaration, namespace in _ordered_declarations(_new_bindings(own, inherited)):
        attributes[declaration] = namespace
    index = 0
    for name, value in element.attrib.items():
        index += 1
        key: str = name.decode("utf-8") if isinstance(name, bytes) else name
        text: str = value.decode("utf-8") if isinstance(value, bytes) else value
        if key.startswith("{"):
            key = _qualified_attribute_name(element, index, key, own)
        attributes[key] = text
    context = writer.element(_qualified_tag(element), attributes)
    context.__enter__()
    return context


def _ordered_declarations(declared: dict[str | None, str] | None) -> list[tuple[str, str]]:
    """The attribute names and values of the declarations `declared`, in the order the writer
    gives them: the default namespace, then by prefix."""
    if declared is None:
        return []
    ordered: list[tuple[str, str]] = []
    default = declared.get(None)
    if default is not None:
        ordered.append(("xmlns", default))
    for prefix in sorted(prefix for prefix in declared if prefix is not None):
        ordered.append(("xmlns:" + prefix, declared[prefix]))
    return ordered


def _qualified_tag(element: Any) -> str:
    tag: str = element.tag
    if not tag.startswith("{"):
        return tag
    end = tag.index("}")
    if tag.startswith(_XML_PREFIX):
        return "xml:" + tag[end + 1 :]
    prefix: str | None = element.prefix
    return prefix + ":" + tag[end + 1 :] if prefix else tag[end + 1 :]


def _qualified_attribute_name(
    element: Any, index: int, key: str, own: dict[str | None, str]
) -> str:
    """The prefixed name of the `index`-th attribute (from 1), whose expanded name is `key`:
    through the one prefix bound to its namespace, or where several are, the one it uses."""
    if key.startswith(_XML_PREFIX):
        return "xml:" + key[len(_XML_PREFIX) :]
    end = key.index("}")
    namespace = key[1:end]
    found: str | None = None
    for prefix, bound in own.items():
        if prefix is not None and bound == namespace:
            if found is not None:
                found = None
                break
            found = prefix
    if found is not None:
        return found + ":" + key[end + 1 :]
    qualified: object = element.xpath("name(@*[$index])", index=index)
    return str(qualified)


def _clear_emitted_element(element: Any) -> None:
    """Empties a node that has been written and deletes its earlier siblings."""
    element.clear()
    parent = element.getparent()
    if parent is not None:
        while element.getprevious() is not None:
            del parent[0]


def _iter_direct_children(parent: Any, name: str) -> Generator[Any, Any]:
    if not isinstance(name, str):
        raise _wrong_type("str", name)
    for child in parent:
        if local_name(child.tag) == name:
            yield child
