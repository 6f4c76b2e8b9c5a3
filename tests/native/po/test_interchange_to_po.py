"""convert_interchange from TMX or XLIFF to PO: golden bytes per feature, the PO fields that
travel in units and in the document head, gathering of plural forms, the fuzzy flag, errors with
their messages, and what a failure leaves at the target."""

from __future__ import annotations

from pathlib import Path
from typing import Any

import polib  # type: ignore[import-untyped]
import pytest

from vemra import _travex

GOLDEN = Path(__file__).resolve().parent / "golden" / "interchange_to_po"

TMX_HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header srclang="en" '
    'o-tmf="vemra-gettext">{props}</header><body>'
)
XLIFF_HEAD = (
    '<?xml version="1.0" encoding="UTF-8"?><xliff version="1.2" '
    'xmlns="urn:oasis:names:tc:xliff:document:1.2"><file original="m.po" datatype="gettext" '
    'source-language="en"{target}><header>{props}</header><body>'
)
NPLURALS_2 = (
    '<prop type="x-po-metadata-json">{"Plural-Forms":"nplurals=2; plural=(n != 1);"}</prop>'
)


def tmx(units: str, props: str = "") -> str:
    return TMX_HEAD.format(props=props) + units + "</body></tmx>"


def xliff(units: str, props: str = "", target: str | None = None) -> str:
    attribute = f' target-language="{target}"' if target else ""
    return XLIFF_HEAD.format(props=props, target=attribute) + units + "</body></file></xliff>"


def tu(tuid: str, source: str, *targets: tuple[str, str], inner: str = "") -> str:
    tuvs = "".join(f'<tuv xml:lang="{lang}"><seg>{text}</seg></tuv>' for lang, text in targets)
    return f'<tu tuid="{tuid}">{inner}<tuv xml:lang="en"><seg>{source}</seg></tuv>{tuvs}</tu>'


def prop(kind: str, text: str) -> str:
    return f'<prop type="{kind}">{text}</prop>'


def convert(
    tmp_path: Path, content: str, input_format: str = "tmx", **options: Any
) -> tuple[int, str]:
    source = tmp_path / f"in.{input_format}"
    source.write_text(content, encoding="utf-8")
    target = tmp_path / "out.po"
    count = _travex.convert_interchange(str(source), str(target), input_format, "po", **options)
    assert isinstance(count, int)
    return count, target.read_text(encoding="utf-8")


def entries(text: str) -> list[polib.POEntry]:
    return list(polib.pofile(text))


@pytest.mark.parametrize(
    ("source", "input_format", "options", "golden", "count"),
    [
        ("po_fields.tmx", "tmx", {"target_language": "de"}, "po_fields_tmx.po", 2),
        ("po_fields.xlf", "xliff", {}, "po_fields_xlf.po", 2),
        ("domain_header.xlf", "xliff", {}, "domain_header_xlf.po", 2),
        ("plain.tmx", "tmx", {}, "plain_tmx.po", 3),
    ],
)
def test_conversion_matches_the_golden_file(
    tmp_path: Path, source: str, input_format: str, options: dict[str, Any], golden: str, count: int
) -> None:
    target = tmp_path / "out.po"
    result = _travex.convert_interchange(
        str(GOLDEN / source), str(target), input_format, "po", **options
    )
    assert result == count
    assert target.read_bytes() == (GOLDEN / golden).read_bytes()


def test_golden_outputs_read_back_through_the_po_reader() -> None:
    document = _travex.materialize_po(str(GOLDEN / "po_fields_tmx.po"))
    header = document.extensions
    assert header["po_header_translator_comments"] == "first\nsecond"
    ids = list(document.data)
    # The unit id travels in its marker comment; the plural entry becomes one unit per form.
    assert ids[0] == "greet"
    assert len(ids) == 3
    greet = document.data["greet"]
    assert greet.source == "Hello"
    assert greet.extensions["po_msgctxt"] == "menu"


def test_units_without_a_file_give_only_the_header(tmp_path: Path) -> None:
    count, text = convert(tmp_path, tmx(""), target_language="de")
    assert count == 0
    assert text == (
        'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
        '"Content-Transfer-Encoding: 8bit\\n"\n"Language: de\\n"\n\n'
    )


def test_metadata_json_fields_come_sorted_and_the_defaults_keep_their_place(tmp_path: Path) -> None:
    json = '{"Project-Id-Version":"p","Content-Type":"text/plain; charset=ISO-8859-1"}'
    _, text = convert(tmp_path, tmx("", prop("x-po-metadata-json", json)), target_language="de")
    assert text == (
        'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Project-Id-Version: p\\n"\n'
        '"Content-Transfer-Encoding: 8bit\\n"\n"Language: de\\n"\n\n'
    )


def test_header_comment_lists_keep_every_piece(tmp_path: Path) -> None:
    props = prop("x-po-header-translator-comments", "a\n\nb\n") + prop("x-po-header-flags", "fuzzy")
    _, text = convert(tmp_path, tmx("", props))
    assert text.startswith("# a\n# \n# b\n# \n#, fuzzy\n")


@pytest.mark.parametrize(
    ("units", "expected"),
    [
        # Adjacent forms gather into one entry under nplurals=2.
        (
            tu("a[0]", "one", ("de", "eins")) + tu("a[1]", "many", ("de", "viele")),
            [("one", "many", {0: "eins", 1: "viele"})],
        ),
        # Another unit between them parts them: two entries with the key a; the second one gets
        # an empty first form, which gettext's tools require.
        (
            tu("a[0]", "one", ("de", "eins"))
            + tu("x", "mid", ("de", "m"))
            + tu("a[1]", "many", ("de", "viele")),
            [("one", "", ""), ("mid", "", "m"), ("many", "many", {0: "", 1: "viele"})],
        ),
        # A form past nplurals adds nothing.
        (
            tu("a[0]", "one", ("de", "eins"))
            + tu("a[1]", "many", ("de", "viele"))
            + tu("a[2]", "x", ("de", "z")),
            [("one", "many", {0: "eins", 1: "viele"})],
        ),
        # A lone form 0 without a plural msgid is written as a singular entry with an empty msgstr.
        (tu("a[0]", "one", ("de", "eins")), [("one", "", "")]),
    ],
)
def test_plural_forms_gather_by_their_bracketed_id(
    tmp_path: Path, units: str, expected: list[tuple[str, str, Any]]
) -> None:
    _, text = convert(tmp_path, tmx(units, NPLURALS_2), target_language="de")
    got: list[tuple[str, str, Any]] = []
    for entry in entries(text):
        translation: Any = (
            {int(k): v for k, v in entry.msgstr_plural.items()}
            if entry.msgid_plural
            else entry.msgstr
        )
        got.append((entry.msgid, entry.msgid_plural, translation))
    assert got == expected


def test_without_plural_count_every_form_is_kept(tmp_path: Path) -> None:
    units = (
        tu("a[0]", "one", ("de", "1"))
        + tu("a[1]", "many", ("de", "2"))
        + tu("a[2]", "x", ("de", "3"))
    )
    _, text = convert(tmp_path, tmx(units), target_language="de")
    assert 'msgstr[2] "3"' in text


def test_records_of_one_entry_merge_their_lists(tmp_path: Path) -> None:
    # The reader makes repeated unit ids unique, so records meet in one entry by their entry key.
    def form(index: int, text: str, comment: str, flags: str) -> str:
        inner = (
            prop("x-po-msgid-plural", "p")
            + prop("x-po-plural-index", str(index))
            + prop("x-po-entry-index", "4")
            + prop("x-po-translator-comment", comment)
            + prop("x-po-flags", flags)
            + prop("x-po-references", "a.c:1")
        )
        return tu("k", "s", ("de", text), inner=inner)

    units = form(0, "old", "a", "x") + form(0, "new", "b", "x, y")
    count, text = convert(tmp_path, tmx(units), target_language="de")
    assert count == 1
    (entry,) = entries(text)
    assert entry.tcomment == "a\nb"
    assert entry.flags == ["x", "y"]
    assert entry.occurrences == [("a.c", "1")]
    assert entry.msgstr_plural == {0: "new"}


def test_plural_index_and_entry_index_gather_whatever_the_unit_ids(tmp_path: Path) -> None:
    def form(tuid: str, index: int, text: str) -> str:
        inner = (
            prop("x-po-msgid", "m")
            + prop("x-po-msgid-plural", "p")
            + prop("x-po-plural-index", str(index))
            + prop("x-po-entry-index", "7")
        )
        return tu(tuid, "src", ("de", text), inner=inner)

    count, text = convert(
        tmp_path, tmx(form("first", 0, "a") + form("other", 1, "b")), target_language="de"
    )
    assert count == 1
    assert 'msgid "m"\nmsgid_plural "p"\nmsgstr[0] "a"\nmsgstr[1] "b"\n' in text


@pytest.mark.parametrize(
    ("state", "flags", "target", "fuzzy"),
    [
        # A translation still to be done is never served live.
        ("needs-translation", "", "t", True),
        ("needs-translation", "fuzzy", "t", True),
        ("new", "", "t", True),
        # An empty one stays untranslated.
        ("needs-translation", "", "", False),
        ("new", "", "", False),
        ("translated", "", "t", False),
        ("needs-review-translation", "", "t", False),
    ],
)
def test_xliff_states_and_the_fuzzy_flag(
    tmp_path: Path, state: str, flags: str, target: str, fuzzy: bool
) -> None:
    context = (
        f'<context-group name="vemra-gettext"><context context-type="x-po-flags">{flags}</context></context-group>'
        if flags
        else ""
    )
    unit = f'<trans-unit id="u"><source>s</source><target state="{state}">{target}</target>{context}</trans-unit>'
    _, text = convert(tmp_path, xliff(unit, target="de"), "xliff")
    (entry,) = entries(text)
    assert ("fuzzy" in entry.flags) == fuzzy
    assert entry.flags.count("fuzzy") <= 1


@pytest.mark.parametrize(
    ("status", "fuzzy"),
    [("draft", True), ("rejected", True), ("new", True), ("needs-review-l10n", False)],
)
def test_tmx_status_words_and_the_fuzzy_flag(tmp_path: Path, status: str, fuzzy: bool) -> None:
    inner = prop("x-po-flags", "fuzzy, c-format") + prop("status", status)
    _, text = convert(tmp_path, tmx(tu("u", "s", ("de", "t"), inner=inner)), target_language="de")
    (entry,) = entries(text)
    assert entry.flags.count("fuzzy") == 1
    plain = tmx(tu("u", "s", ("de", "t"), inner=prop("status", status)))
    _, text = convert(tmp_path, plain, target_language="de")
    (entry,) = entries(text)
    assert ("fuzzy" in entry.flags) == fuzzy


def test_domain_header_after_an_ordinary_unit_adds_nothing(tmp_path: Path) -> None:
    header = (
        '<trans-unit id="h" restype="x-gettext-domain-header"><source></source>'
        "<target>Project-Id-Version: late</target></trans-unit>"
    )
    count, text = convert(
        tmp_path, xliff('<trans-unit id="a"><source>s</source></trans-unit>' + header), "xliff"
    )
    assert count == 1
    assert "late" not in text


def test_domain_header_metadata_json_wins_over_its_lines(tmp_path: Path) -> None:
    header = (
        '<trans-unit id="h" restype="x-gettext-domain-header"><source>A: line\r\nB: b</source>'
        '<context-group name="vemra-gettext"><context context-type="x-po-metadata-json">{"A":"json"}</context>'
        '</context-group><note from="developer">x</note></trans-unit>'
    )
    count, text = convert(tmp_path, xliff(header), "xliff")
    assert count == 0
    assert text.startswith('#. x\nmsgid ""\nmsgstr ""\n"A: json\\n"\n"B: b\\n"\n')


def test_several_targets_need_a_target_locale(tmp_path: Path) -> None:
    units = tu("u", "s", ("de", "d"), ("fr", "f"))
    with pytest.raises(ValueError) as caught:
        convert(tmp_path, tmx(units))
    assert str(caught.value) == (
        'translation unit "u" has multiple targets; select a target locale for PO export'
    )
    _, text = convert(tmp_path, tmx(units), target_language="it")
    (entry,) = entries(text)
    assert entry.msgstr == ""
    _, text = convert(tmp_path, tmx(units), target_language="FR")
    assert entries(text)[0].msgstr == "f"


def test_unit_id_marker_is_the_last_extracted_comment(tmp_path: Path) -> None:
    inner = prop("x-vemra-unit-id", "id.1") + prop("x-po-extracted-comment", "e")
    units = tu("a", "s", ("de", "t"), inner=inner) + tu(
        "b", "s2", ("de", "t2"), inner=prop("x-po-msgid", "m")
    )
    _, text = convert(tmp_path, tmx(units), target_language="de")
    first, second = entries(text)
    assert first.comment == "e\nvemra-unit-id-v1:69642e31"
    assert second.comment == ""


def test_more_than_one_batch_of_units(tmp_path: Path) -> None:
    units = "".join(tu(f"u{n}", f"s{n}", ("de", f"t{n}")) for n in range(255))
    # A plural entry whose forms straddle the boundary between the first two batches.
    units += tu("p[0]", "one", ("de", "eins")) + tu("p[1]", "many", ("de", "viele"))
    units += "".join(tu(f"v{n}", f"w{n}", ("de", f"x{n}")) for n in range(300))
    count, text = convert(tmp_path, tmx(units, NPLURALS_2), target_language="de")
    assert count == 556
    parsed = entries(text)
    assert [e.msgid for e in parsed[254:257]] == ["s254", "one", "w0"]
    assert parsed[255].msgstr_plural == {0: "eins", 1: "viele"}


@pytest.mark.parametrize(
    ("content", "input_format", "message"),
    [
        (tmx("", prop("x-po-metadata-json", "[1]")), "tmx", "invalid PO metadata JSON: "),
        (tmx("", prop("x-po-metadata-json", '{"a": 2}')), "tmx", "invalid PO metadata JSON: "),
        (
            xliff(
                "",
                '<prop-group name="vemra-gettext-header"><prop prop-type="x-po-metadata-json">{</prop>'
                "</prop-group>",
            ),
            "xliff",
            "invalid PO metadata JSON: ",
        ),
        ("<tmx><header/><body>", "tmx", "XML document ended before the root element was closed"),
    ],
)
def test_failures_before_writing_leave_the_target_untouched(
    tmp_path: Path, content: str, input_format: str, message: str
) -> None:
    target = tmp_path / "out.po"
    target.write_bytes(b"keep me\n")
    source = tmp_path / "in.src"
    source.write_text(content, encoding="utf-8")
    with pytest.raises(ValueError) as caught:
        _travex.convert_interchange(str(source), str(target), input_format, "po")
    assert str(caught.value).startswith(message)
    assert target.read_bytes() == b"keep me\n"


def test_missing_source_is_an_os_error(tmp_path: Path) -> None:
    target = tmp_path / "out.po"
    with pytest.raises(OSError):
        _travex.convert_interchange(str(tmp_path / "missing.tmx"), str(target), "tmx", "po")
    assert not target.exists()


def test_failure_after_some_units_keeps_the_entries_written_before(tmp_path: Path) -> None:
    units = "".join(tu(f"u{n}", f"s{n}", ("de", "t")) for n in range(299))
    units += '<tu tuid="bad"><tuv xml:lang="en"><seg>&nbsp;</seg></tuv></tu>'
    source = tmp_path / "in.tmx"
    source.write_text(tmx(units), encoding="utf-8")
    target = tmp_path / "out.po"
    with pytest.raises(ValueError, match="unresolved XML entity reference: &nbsp;"):
        _travex.convert_interchange(str(source), str(target), "tmx", "po", target_language="de")
    text = target.read_text(encoding="utf-8")
    # The 299th entry was still pending when the 300th unit failed.
    assert text.endswith('msgid "s297"\nmsgstr "t"\n\n')


@pytest.mark.parametrize("mode", ["text", "text_status"])
def test_reduced_modes_carry_no_po_fields(tmp_path: Path, mode: str) -> None:
    units = tu("u", "s", ("de", "t"), inner=prop("x-po-msgctxt", "c"))
    _, text = convert(tmp_path, tmx(units), target_language="de", mode=mode)
    (entry,) = entries(text)
    assert entry.msgctxt is None
    assert entry.msgstr == "t"


@pytest.mark.parametrize("input_format", ["tmx", "xliff"])
def test_units_sharing_a_source_stay_apart_and_keep_their_ids(
    tmp_path: Path, input_format: str
) -> None:
    pairs = [("month.may", "May", "Mai"), ("verb.may", "May", "darf"), ("can.may", "May", "kann")]
    if input_format == "tmx":
        content = tmx("".join(tu(i, s, ("de", t)) for i, s, t in pairs))
    else:
        units = "".join(
            f'<trans-unit id="{i}"><source>{s}</source><target>{t}</target></trans-unit>'
            for i, s, t in pairs
        )
        content = xliff(units, target="de")
    count, text = convert(tmp_path, content, input_format, target_language="de")
    assert count == 3
    assert [(e.msgctxt, e.msgid, e.msgstr) for e in entries(text)] == [
        (None, "May", "Mai"),
        ("verb.may", "May", "darf"),
        ("can.may", "May", "kann"),
    ]
    back = _travex.materialize_po(str(tmp_path / "out.po"), "en", "de")
    assert list(back.data) == ["May", "verb.may", "can.may"]
    assert [unit.target for unit in back.data.values()] == ["Mai", "darf", "kann"]
