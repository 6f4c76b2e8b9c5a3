"""The IDML reader against damaged packages and stories that refer to entities: a correct read
or a `ValueError` that names the package (and the story where there is one), nothing else."""

from __future__ import annotations

import zipfile
import zlib
from pathlib import Path

import pytest

from vemra.importers import import_idml
from vemra.parsers.idml.extraction import IdmlExtractor

from .conftest import PACKAGE_NAMESPACE, character_range, paragraph, story, text, write_package

BOLD = "CharacterStyle/Bold"


def story_with(body: str, declarations: str = "") -> bytes:
    doctype = f"<!DOCTYPE idPkg:Story [{declarations}]>\n" if declarations else ""
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        + doctype
        + f'<idPkg:Story xmlns:idPkg="{PACKAGE_NAMESPACE}" DOMVersion="8.0"><Story Self="u1">'
        + body
        + "</Story></idPkg:Story>"
    ).encode()


def read(path: str) -> list[tuple[str, str]]:
    return [(unit_id, unit.source) for unit_id, unit in IdmlExtractor(path)._extract()]


@pytest.mark.parametrize(
    ("content", "expected"),
    [
        ("before &amp; after", "before & after"),
        ("&lt;a&gt; &quot;q&quot; &apos;s&apos;", "<a> \"q\" 's'"),
        ("before &#65;&#x42; after", "before AB after"),
        ("&#x1F600; end", "\U0001f600 end"),
    ],
)
def test_xml_entities_keep_the_text_whole(tmp_path: Path, content: str, expected: str) -> None:
    path = write_package(
        tmp_path / "p.idml",
        [("Stories/Story_a.xml", story_with(paragraph(character_range(text(content)))))],
    )
    assert read(path) == [("Story_a:p0", expected)]


@pytest.mark.parametrize(
    ("declarations", "message"),
    [
        # No declaration: the parser refuses the reference.
        ("", "Stories/Story_a.xml:3: Entity 'e' not defined"),
        # Declared, and left unexpanded: the text around it would be cut.
        (
            '<!ENTITY e "expanded">',
            "Stories/Story_a.xml:4: IDML story refers to the entity &e;, which is neither one "
            "of XML's own nor a character reference",
        ),
        (
            '<!ENTITY e SYSTEM "{secret}">',
            "Stories/Story_a.xml:4: IDML story refers to the entity &e;, which is neither one "
            "of XML's own nor a character reference",
        ),
    ],
)
def test_other_entities_are_refused_naming_the_story(
    tmp_path: Path, declarations: str, message: str
) -> None:
    secret = tmp_path / "secret.txt"
    secret.write_text("do not read me")
    body = (
        paragraph(character_range(text("first")))
        + "\n"
        + (paragraph(character_range(text("before &e; after")), character_range(text("!"), BOLD)))
    )
    member = story_with(body, declarations.replace("{secret}", secret.as_uri()))
    path = write_package(tmp_path / "p.idml", [("Stories/Story_a.xml", member)])
    seen: list[str] = []
    with pytest.raises(ValueError) as caught:
        for _unit_id, unit in IdmlExtractor(path)._extract():
            seen.append(unit.source)
    assert str(caught.value) == path + ": " + message
    assert "do not read me" not in str(caught.value) and "do not read me" not in seen


def small_package(path: Path) -> str:
    return write_package(
        path,
        [
            (
                "designmap.xml",
                b'<?xml version="1.0"?><Document><idPkg:Story src="Stories/Story_a.xml"/>'
                b"</Document>",
            ),
            (
                "Stories/Story_a.xml",
                story(
                    paragraph(character_range(text("Hello ")), character_range(text("world"), BOLD))
                    + paragraph(character_range(text("Zwei &amp; drei") + "<Br/>" + text("vier")))
                ),
            ),
            ("Stories/Story_b.xml", story(paragraph(character_range(text("B"))), "u2")),
        ],
    )


# What the ZIP reader and its decompressor raise for a damaged archive; a member offset beyond
# the file's end is an OSError of the seek.
ZIP_DAMAGE = (zipfile.BadZipFile, zlib.error, EOFError, NotImplementedError, OSError)


@pytest.mark.parametrize("damage", ["cut", "flipped"])
def test_a_package_damaged_at_any_byte_reads_or_names_the_file(tmp_path: Path, damage: str) -> None:
    whole = Path(small_package(tmp_path / "whole.idml")).read_bytes()
    expected = read(str(tmp_path / "whole.idml"))
    assert expected == [
        ("Story_a:p0", "Hello world"),
        ("Story_a:p1", "Zwei & drei\nvier"),
        ("Story_b:p0", "B"),
    ]
    directory = whole.index(b"PK\x01\x02")
    path = tmp_path / "damaged.idml"
    refused = 0
    for position in range(len(whole)):
        if damage == "cut":
            path.write_bytes(whole[:position])
        else:
            path.write_bytes(
                whole[:position] + bytes([whole[position] ^ 0xFF]) + whole[position + 1 :]
            )
        try:
            units = read(str(path))
        except ZIP_DAMAGE as error:
            # The ZIP reader's own error, the package named in a note.
            assert error.__notes__[0].startswith(f"while reading {path}"), (position, error)
            refused += 1
            continue
        except ValueError as error:
            assert str(error).startswith(str(path) + ": "), (position, error)
            refused += 1
            continue
        # A byte the reader does not depend on: everything is read as before; or a story's
        # name in the directory, so that it is no story any more and is left out whole.
        assert units == [unit for unit in expected if unit in units], position
        if position < directory:
            assert units == expected, position
    assert refused > len(whole) // 2


def test_a_story_cut_at_any_byte_reads_or_names_the_story(tmp_path: Path) -> None:
    member = story(
        paragraph(character_range(text("Hello ")), character_range(text("world"), BOLD))
        + paragraph(character_range(text("Zwei &amp; drei")))
    )
    for size in range(len(member)):
        path = write_package(tmp_path / f"cut{size}.idml", [("Stories/Story_a.xml", member[:size])])
        # The story's root never closes: every cut is refused, named.
        with pytest.raises(ValueError) as caught:
            import_idml(path, progress=False)
        assert str(caught.value).startswith(path + ": Stories/Story_a.xml:"), size


@pytest.mark.parametrize(
    "body",
    [
        paragraph(character_range(text("&e; after"))),
        # Without the reference the paragraph would yield nothing, and the text be lost.
        paragraph(character_range(text(" &e; "))),
        paragraph(
            character_range(text("a"), BOLD), character_range("<Note>" + text("&e;") + "</Note>")
        ),
    ],
)
def test_a_reference_is_refused_wherever_it_stands(tmp_path: Path, body: str) -> None:
    member = story_with(body, '<!ENTITY e "expanded">')
    path = write_package(tmp_path / "p.idml", [("Stories/Story_a.xml", member)])
    with pytest.raises(ValueError, match="^" + path + ": Stories/Story_a.xml:3: .* &e;, "):
        read(path)
