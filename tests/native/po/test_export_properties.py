"""Generated PO catalogues read natively, written by export_base_po and read again keep every
unit, and writing what was read back is byte for byte what was written the first time."""

from __future__ import annotations

from pathlib import Path
from tempfile import TemporaryDirectory

import polib
from hypothesis import given, settings
from hypothesis import strategies as st

from vemra import _travex

# PO strings: escapes, quotes, line breaks and non-ASCII favoured; no NUL, which PO cannot hold.
PO_TEXT = st.text(
    alphabet=st.one_of(
        st.sampled_from('"\\\t\n\r\a\b\v\f #:,|~%'),
        st.characters(blacklist_categories=("Cs",), min_codepoint=0x01),
    ),
    max_size=24,
)
WORD = st.text(alphabet=st.sampled_from("abcxyz-_0123456789"), min_size=1, max_size=8)
# Comment lines: no line breaks inside, as the reader sees one comment per line.
COMMENT = st.text(
    alphabet=st.characters(blacklist_categories=("Cs",), blacklist_characters="\n\r\x00"),
    max_size=16,
)
REFERENCE = st.tuples(WORD, st.one_of(st.just(""), st.integers(1, 999).map(str)))

ENTRY = st.fixed_dictionaries(
    {
        "msgid": PO_TEXT.filter(lambda text: text != ""),
        "msgstr": PO_TEXT,
        "msgctxt": st.none() | PO_TEXT,
        "plural": st.none() | st.tuples(PO_TEXT, st.lists(PO_TEXT, min_size=1, max_size=3)),
        "flags": st.lists(WORD, max_size=2, unique=True),
        "fuzzy": st.booleans(),
        "translator": st.lists(COMMENT.map(str.strip).filter(bool), max_size=2),
        "extracted": st.lists(COMMENT, max_size=2),
        "references": st.lists(REFERENCE, max_size=2),
    }
)


def catalogue(entries: list[dict[str, object]]) -> polib.POFile:
    po = polib.POFile(wrapwidth=0)
    # With the fields the writer forces, the header reads back unchanged.
    po.metadata = {
        "Project-Id-Version": "generated",
        "Plural-Forms": "nplurals=3; plural=n%3;",
        "Content-Type": "text/plain; charset=UTF-8",
        "Content-Transfer-Encoding": "8bit",
        "Language": "de",
    }
    seen: set[tuple[object, object]] = set()
    for values in entries:
        key = (values["msgctxt"], values["msgid"])
        if key in seen:
            continue
        seen.add(key)
        entry = polib.POEntry(
            msgid=values["msgid"],
            msgctxt=values["msgctxt"],
            flags=[*values["flags"], *(["fuzzy"] if values["fuzzy"] else [])],  # type: ignore[misc]
            tcomment="\n".join(values["translator"]),  # type: ignore[arg-type]
            comment="\n".join(values["extracted"]),  # type: ignore[arg-type]
            occurrences=values["references"],
        )
        plural = values["plural"]
        if plural is not None:
            msgid_plural, forms = plural  # type: ignore[misc]
            entry.msgid_plural = msgid_plural or "plural"
            entry.msgstr_plural = dict(enumerate(forms))
        else:
            entry.msgstr = values["msgstr"]
        po.append(entry)
    return po


@settings(max_examples=60, deadline=None)
@given(entries=st.lists(ENTRY, max_size=8))
def test_read_write_read_keeps_every_unit(entries: list[dict[str, object]]) -> None:
    with TemporaryDirectory() as folder:
        source = Path(folder) / "generated.po"
        catalogue(entries).save(str(source))
        first = _travex.materialize_po(str(source), "en", "de")
        written = Path(folder) / "written.po"
        count = _travex.export_base_po(first, str(written))
        assert count == len([e for e in polib.pofile(str(source)) if not e.obsolete])
        again = _travex.materialize_po(str(written), "en", "de")
        assert again.data == first.data
        assert again.extensions == first.extensions
        rewritten = Path(folder) / "rewritten.po"
        assert _travex.export_base_po(again, str(rewritten)) == count
        assert rewritten.read_bytes() == written.read_bytes()
