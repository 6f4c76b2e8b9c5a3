from __future__ import annotations

import io
from typing import Any

import pytest
from lxml import etree

from vemra.parsers.tmx import xml_utils
from vemra.parsers.tmx.xml_utils import (
    clear_element,
    element_children,
    find_child,
    is_tag,
    iterparse_safe,
    local_name,
    qualified_name,
    xml_namespace_data,
)


def parse(text: str) -> Any:
    return etree.fromstring(text.encode(), etree.XMLParser(resolve_entities=False))


@pytest.mark.parametrize(
    ("tag", "expected"),
    [
        ("{urn:a}tu", "tu"),
        ("{urn:a}x}tu", "tu"),
        ("tu", "tu"),
        ("x:tu", "x:tu"),
        ("", ""),
        ("{urn:a}", ""),
        ("{urn:a", "{urn:a"),
        ("{http://www.w3.org/XML/1998/namespace}lang", "lang"),
        (etree.Comment, ""),
        (None, ""),
        (b"{urn:a}tu", ""),
    ],
)
def test_local_name(tag: object, expected: str) -> None:
    assert local_name(tag) == expected


def test_local_name_of_nodes_without_a_name() -> None:
    root = parse('<!DOCTYPE r [<!ENTITY e "x">]><r><!--c--><?pi x?>&e;</r>')
    assert [local_name(child.tag) for child in root] == ["", "", ""]


@pytest.mark.parametrize(
    ("xml", "local", "expected"),
    [
        ("<tu/>", "tu", True),
        ('<tu xmlns="urn:tmx"/>', "tu", True),
        ('<x:tu xmlns:x="urn:x"/>', "tu", True),
        ("<ptu/>", "tu", False),
        ('<ptu xmlns="urn:tmx"/>', "tu", False),
        ("<TU/>", "tu", False),
        ("<tu/>", "TU", False),
        ("<tu/>", "", False),
    ],
)
def test_is_tag(xml: str, local: str, expected: bool) -> None:
    assert is_tag(parse(xml), local) is expected


@pytest.mark.parametrize(
    ("xml", "expected"),
    [
        ("<ph/>", "ph"),
        ('<ph xmlns="urn:x"/>', "ph"),
        ('<x:ph xmlns:x="urn:x"/>', "x:ph"),
        ('<r xmlns:x="urn:x"><x:ph/></r>', "x:ph"),
    ],
)
def test_qualified_name(xml: str, expected: str) -> None:
    root = parse(xml)
    element = root if len(root) == 0 else root[0]
    assert qualified_name(element) == expected


@pytest.mark.compiled
@pytest.mark.parametrize("function", [qualified_name, lambda element: is_tag(element, "c")])
def test_name_tests_refuse_nodes_whose_tag_is_no_string(function: Any) -> None:
    comment = parse("<r><!--c--></r>")[0]
    with pytest.raises(TypeError, match="^str object expected; got "):
        function(comment)


@pytest.mark.compiled
def test_is_tag_wants_a_string_name() -> None:
    with pytest.raises(TypeError, match="^str object expected; got bytes$"):
        is_tag(parse("<tu/>"), b"tu")  # type: ignore[arg-type]


PREFIXED = '<r xmlns:x="urn:x" xmlns:y="urn:y" xmlns="urn:d">{}</r>'


@pytest.mark.parametrize(
    ("inner", "expected"),
    [
        ("<ph/>", ""),
        ('<ph a="1"/>', ""),
        ("<x:ph/>", "vemra:xml-namespaces\nx=urn:x"),
        ('<ph xml:lang="de"/>', ""),
        ('<ph y:a="1"/>', "vemra:xml-namespaces\ny=urn:y"),
        # Lines follow the namespace map, whatever the order of the attributes.
        ('<ph y:a="1" x:b="2"/>', "vemra:xml-namespaces\nx=urn:x\ny=urn:y"),
        ('<y:ph x:b="2"/>', "vemra:xml-namespaces\nx=urn:x\ny=urn:y"),
        # An attribute's namespace with no prefix in scope records nothing.
        ('<ph xmlns:z="urn:z" z:a="1"/>', "vemra:xml-namespaces\nz=urn:z"),
    ],
)
def test_xml_namespace_data(inner: str, expected: str) -> None:
    element = parse(PREFIXED.format(inner))[0]
    assert xml_namespace_data(element) == expected


def test_xml_namespace_data_takes_the_first_prefix_bound_to_an_attribute_namespace() -> None:
    element = parse('<r xmlns:a="urn:same" xmlns:b="urn:same"><ph b:k="1"/></r>')[0]
    first = next(prefix for prefix, uri in element.nsmap.items() if uri == "urn:same")
    assert xml_namespace_data(element) == f"vemra:xml-namespaces\n{first}=urn:same"


def test_xml_namespace_data_of_a_declared_xml_namespace() -> None:
    element = parse('<r xmlns:xml="http://www.w3.org/XML/1998/namespace"><ph xml:lang="de"/></r>')[
        0
    ]
    # lxml never lists the implicit xml prefix in a namespace map, declared or not.
    assert xml_namespace_data(element) == ""


@pytest.mark.compiled
def test_xml_namespace_data_checks_the_namespace_map() -> None:
    class Fake:
        prefix = None
        nsmap = [("x", "urn:x")]
        attrib: dict[str, str] = {}

    with pytest.raises(TypeError, match="^dict object expected; got list$"):
        xml_namespace_data(Fake())  # type: ignore[arg-type]

    class BadUri(Fake):
        nsmap = {"x": 5}  # type: ignore[assignment]
        attrib = {"{urn:x}a": "1"}

    with pytest.raises(TypeError, match="^str object expected; got int$"):
        xml_namespace_data(BadUri())  # type: ignore[arg-type]


def test_xml_namespace_data_decodes_attribute_names_given_as_bytes() -> None:
    class Fake:
        prefix = None
        nsmap = {None: "urn:d", "x": "urn:x"}
        attrib = {b"{urn:x}a": "1"}

    assert xml_namespace_data(Fake()) == "vemra:xml-namespaces\nx=urn:x"  # type: ignore[arg-type]

    class Broken(Fake):
        attrib = {b"{urn:\xff}a": "1"}

    with pytest.raises(UnicodeDecodeError):
        xml_namespace_data(Broken())  # type: ignore[arg-type]


MIXED = '<!DOCTYPE r [<!ENTITY e "x">]><r><a/><!--c--><?pi x?>&e;<b/><n:a xmlns:n="urn:n"/></r>'


def test_element_children() -> None:
    root = parse(MIXED)
    everything = list(element_children(root))
    assert len(everything) == 6
    assert [qualified_name(child) for child in element_children(root, "a")] == ["a", "n:a"]
    assert list(element_children(root, "A")) == []
    assert list(element_children(root, "")) == []


def test_element_children_can_stop_early() -> None:
    root = parse("<r><a/><a/></r>")
    children = element_children(root, "a")
    assert next(children) is root[0]
    children.close()
    assert list(children) == []


def test_find_child() -> None:
    root = parse('<r><!--c--><b n="1"/><b n="2"/></r>')
    assert find_child(root, "b").get("n") == "1"
    assert find_child(root, "c") is None
    assert find_child(parse("<r/>"), "b") is None


@pytest.mark.compiled
@pytest.mark.parametrize(
    "call", [lambda root: find_child(root, None), lambda root: list(element_children(root, 1))]
)
def test_child_names_must_be_text(call: Any) -> None:
    with pytest.raises(TypeError, match="^str"):
        call(parse("<r/>"))


def test_clear_element_drops_the_siblings_before_it() -> None:
    root = parse('<r><a x="1">t<i/></a>tail<b/><c y="2">text<i/></c><d/></r>')
    third = root[2]
    clear_element(third)
    assert [child.tag for child in root] == ["c", "d"]
    assert third.attrib == {} and third.text is None and len(third) == 0 and third.tail is None
    assert root[0] is third


def test_clear_element_on_the_root_only_clears_it() -> None:
    root = parse('<r a="1">x<b/></r>')
    clear_element(root)
    assert root.attrib == {} and root.text is None and len(root) == 0


def test_streaming_with_clear_element_keeps_one_record() -> None:
    records = "".join(f'<tu n="{i}"><seg>{i}</seg></tu>' for i in range(1000))
    source = io.BytesIO(f"<tmx><body>{records}</body></tmx>".encode())
    seen = []
    body = None
    for _event, element in iterparse_safe(source, ("end",), tag="tu"):
        seen.append(element.get("n"))
        clear_element(element)
        body = element.getparent()
        assert body[0] is element
    assert seen == [str(i) for i in range(1000)]
    assert body is not None and len(body) == 1


@pytest.mark.parametrize(
    ("tag", "expected"),
    [
        (None, ["tmx", "body", "tu", "tu"]),
        ("tu", ["tu", "tu"]),
        (("body", "tu"), ["body", "tu", "tu"]),
        ("{urn:x}tu", []),
    ],
)
def test_iterparse_safe_tag_filter(tag: Any, expected: list[str]) -> None:
    source = io.BytesIO(b"<tmx><body><tu/><tu/></body></tmx>")
    assert [element.tag for _, element in iterparse_safe(source, ("start",), tag=tag)] == expected


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("events", "tag", "message"),
    [
        (["start"], None, "tuple object expected; got list"),
        (("start",), ["tu"], "union[str, tuple, None] object expected; got list"),
        (("start",), 5, "union[str, tuple, None] object expected; got int"),
    ],
)
def test_iterparse_safe_argument_types(events: Any, tag: Any, message: str) -> None:
    with pytest.raises(TypeError) as info:
        iterparse_safe(io.BytesIO(b"<r/>"), events, tag)
    assert str(info.value) == message


def test_iterparse_safe_is_lazy_and_raises_syntax_errors_while_iterating() -> None:
    events = iterparse_safe(io.BytesIO(b"<r><a></r>"), ("end",))
    with pytest.raises(etree.XMLSyntaxError):
        list(events)


def test_iterparse_safe_keeps_comments_and_processing_instructions() -> None:
    source = io.BytesIO(b"<r><!--c--><?pi x?>  <a/></r>")
    root = [element for _, element in iterparse_safe(source, ("end",))][-1]
    assert [type(child).__name__ for child in root] == [
        "_Comment",
        "_ProcessingInstruction",
        "_Element",
    ]
    assert root[1].tail == "  "


def test_iterparse_safe_leaves_entity_references_in_the_tree() -> None:
    source = io.BytesIO(b'<!DOCTYPE r [<!ENTITY e "expanded">]><r>a&amp;b&#65;&e;</r>')
    root = [element for _, element in iterparse_safe(source, ("end",))][-1]
    assert root.text == "a&bA"
    assert [child.text for child in root] == ["&e;"]
    assert "expanded" not in etree.tostring(root, encoding="unicode")


def test_prefix_protocol_cannot_be_instantiated() -> None:
    with pytest.raises(TypeError):
        xml_utils._ElementWithNullablePrefix()  # type: ignore[misc]


@pytest.mark.parametrize(("prefix", "expected"), [("x", "x"), (None, ""), ("", "")])
def test_element_prefix(prefix: object, expected: str) -> None:
    class Holder:
        pass

    holder = Holder()
    holder.prefix = prefix  # type: ignore[attr-defined]
    assert xml_utils._element_prefix(holder) == expected  # type: ignore[arg-type]


def test_namespace_data_prefix_constant() -> None:
    assert xml_utils._XML_NAMESPACE_DATA_PREFIX == "vemra:xml-namespaces\n"
    assert len(xml_utils._XML_NAMESPACE_DATA_PREFIX) == 21
