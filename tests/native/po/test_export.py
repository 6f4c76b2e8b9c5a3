"""export_base_po: the PO file a document becomes (golden bytes), the header and entries rebuilt
from the document, header units folded into the metadata, arguments and errors, and that the file
reads back through the native PO reader."""

from __future__ import annotations

import json
import threading
import types
from collections.abc import Callable
from pathlib import Path
from typing import Any

import polib
import pytest

from tests.gettext_check import msgfmt_check
from vemra import _travex
from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    Plural,
    TargetData,
    TranslationStatus,
)

GOLDEN = Path(__file__).resolve().parent / "golden" / "po"

SAMPLE = """\
# Translator header comment
#. Extracted header comment
#, fuzzy
msgid ""
msgstr ""
"Project-Id-Version: demo 1.0\\n"
"Language: de\\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\\n"

# A translator comment
# on two lines
#. An extracted comment
#: src/a.c:10 src/b.c
#, c-format
#| msgid "Hello"
msgid "Hello %s"
msgstr "Hallo %s"

msgctxt "menu"
msgid "File"
msgstr "Datei"

msgctxt ""
msgid "Empty context"
msgstr ""

msgid "One file"
msgid_plural "%d files"
msgstr[0] "Eine Datei"
msgstr[1] "%d Dateien"

#, fuzzy, no-wrap
msgid "Draft"
msgstr "Entwurf"

msgid "Tab\\there \\"quoted\\"\\nand a new line \\\\ é\x01"
msgstr "é"

#~ msgid "Obsolete"
#~ msgstr "Veraltet"
"""


def document(data: dict[Any, Data], **header: Any) -> BaseStructure:
    values: dict[str, Any] = {"source_locale": "en", "target_locale": "de"}
    values.update(header)
    if "target_locales" not in values:
        values["target_locales"] = (values["target_locale"],) if values["target_locale"] else ()
    return BaseStructure(data=data, **values)


def export(doc: Any, target: Path, *args: Any, **kwargs: Any) -> Any:
    return _travex.export_base_po(doc, str(target), *args, **kwargs)


def test_a_read_po_file_is_written_back_as_the_golden_file(
    tmp_path: Path, temp_file: Callable[..., Path]
) -> None:
    source = temp_file(SAMPLE, "messages.po")
    doc = _travex.materialize_po(str(source), "en", "de")
    target = tmp_path / "out.po"
    assert export(doc, target) == 6
    assert target.read_bytes() == (GOLDEN / "sample.po").read_bytes()
    # The written file reads back to the same units.
    again = _travex.materialize_po(str(target), "en", "de")
    assert list(again.data) == list(doc.data)
    for key, unit in doc.data.items():
        other = again.data[key]
        assert (other.source, other.target, other.status) == (unit.source, unit.target, unit.status)
        assert other.extensions == unit.extensions
        assert [c.context for c in other.comments] == [c.context for c in unit.comments]


def test_the_written_file_is_what_polib_reads(
    tmp_path: Path, temp_file: Callable[..., Path]
) -> None:
    doc = _travex.materialize_po(str(temp_file(SAMPLE, "messages.po")), "en", "de")
    target = tmp_path / "out.po"
    export(doc, target)
    catalogue = polib.pofile(str(target))
    assert catalogue.metadata["Project-Id-Version"] == "demo 1.0"
    assert catalogue.metadata["Content-Transfer-Encoding"] == "8bit"
    entries = {(e.msgctxt, e.msgid): e for e in catalogue}
    assert entries[(None, "Hello %s")].msgstr == "Hallo %s"
    assert entries[(None, "Hello %s")].occurrences == [("src/a.c", "10"), ("src/b.c", "")]
    assert entries[("menu", "File")].msgstr == "Datei"
    assert entries[("", "Empty context")].msgstr == ""
    assert entries[(None, "One file")].msgstr_plural == {0: "Eine Datei", 1: "%d Dateien"}
    assert entries[(None, "Draft")].flags == ["fuzzy", "no-wrap"]


@pytest.mark.parametrize(
    ("comments", "kept"),
    [
        # A comment line that a carriage return alone ends.
        ("#. note\r#. more\r", {"comments": ["note", "more"]}),
        # An empty previous line is a line of its own.
        ("#|\n#| msgid \"old\"\n", {"po_previous": '\nmsgid "old"'}),
        # A line needs a digit: "x:" is the path x: and colons alone are a path.
        ("#: x: :::::: a.c:1\n", {"references": [("x:", ""), ("::::::", ""), ("a.c", "1")]}),
        # A comma belongs to the path.
        ("#: a,b.c:3 x,\n", {"references": [("a,b.c", "3"), ("x,", "")]}),
    ],
)
def test_written_comments_read_back_the_same(
    tmp_path: Path, temp_file: Callable[..., Path], comments: str, kept: dict[str, Any]
) -> None:
    source = temp_file(comments + 'msgid "a"\nmsgstr ""\n', "in.po")
    first = _travex.materialize_po(str(source), "en", "de")
    unit = first.data["a"]
    if "comments" in kept:
        assert [c.context for c in unit.comments] == kept["comments"]
    if "po_previous" in kept:
        assert unit.extensions["po_previous"] == kept["po_previous"]
    written = tmp_path / "once.po"
    export(first, written)
    msgfmt_check(written)
    assert _travex.materialize_po(str(written), "en", "de").data == first.data
    if "references" in kept:
        # What polib reads, both before and after.
        for path in (source, written):
            assert polib.pofile(str(path))[0].occurrences == kept["references"]


def test_carriage_returns_in_comments_end_their_lines(tmp_path: Path) -> None:
    # The reader ends a line at a CR alone and at CR LF: each ends a comment line when written,
    # so the comments stay with their entry and msgfmt reads the file.
    unit = Data(
        "a",
        target="b",
        comments=[
            Comment("x\ry", extensions={"po_comment_kind": "translator"}),
            Comment("dev\r\nnote\r"),
        ],
        extensions={"po_previous": 'msgid "old"\r'},
    )
    target = tmp_path / "comments.po"
    assert export(document({"a": unit}), target) == 1
    assert target.read_bytes().split(b"\n\n", 1)[1] == (
        b'# x\n# y\n#. dev\n#. note\n#. \n#| msgid "old"\n#| \nmsgid "a"\nmsgstr "b"\n\n'
    )
    msgfmt_check(target)
    read = _travex.materialize_po(str(target), "en", "de").data["a"]
    assert [(c.context, c.extensions["po_comment_kind"]) for c in read.comments] == [
        ("x", "translator"),
        ("y", "translator"),
        ("dev", "extracted"),
        ("note", "extracted"),
        ("", "extracted"),
    ]
    assert (read.target, read.extensions["po_previous"]) == ("b", 'msgid "old"\n')


def test_a_document_without_units_is_the_header_alone(tmp_path: Path) -> None:
    target = tmp_path / "empty.po"
    assert export(document({}), target) == 0
    assert target.read_text() == (
        'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
        '"Content-Transfer-Encoding: 8bit\\n"\n"Language: de\\n"\n\n'
    )


def test_units_of_the_data_model_become_entries(tmp_path: Path) -> None:
    data = {
        "menu.file": Data("File", target="Datei"),
        "Same": Data("Same", targets={"de": TargetData("Gleich"), "fr": TargetData("Pareil")}),
        "n[0]": Data(
            "one", target="eins", plural=Plural("many", extensions={"gettext_index": "0"})
        ),
        "n[1]": Data(
            "many", target="viele", plural=Plural("many", extensions={"gettext_index": "1"})
        ),
        "n[2]": Data(
            "more", target="mehr", plural=Plural("many", extensions={"gettext_index": "2"})
        ),
        "d": Data(
            "Draft",
            status=TranslationStatus.DRAFT,
            comments=[
                Comment("note", extensions={"po_comment_kind": "translator"}),
                Comment("dev"),
            ],
            extensions={"po_msgid": "Draft", "flags": "c-format"},
        ),
    }
    target = tmp_path / "units.po"
    doc = document(
        data, extensions={"po_metadata_json": '{"Plural-Forms": "nplurals=2; plural=(n != 1);"}'}
    )
    assert export(doc, target) == 4
    body = target.read_text().split("\n\n", 1)[1]
    assert body == (
        '#. vemra-unit-id-v1:6d656e752e66696c65\nmsgid "File"\nmsgstr "Datei"\n\n'
        'msgid "Same"\nmsgstr "Gleich"\n\n'
        '#. vemra-unit-id-v1:6e\nmsgid "one"\nmsgid_plural "many"\nmsgstr[0] "eins"\nmsgstr[1] "viele"\n\n'
        '# note\n#. dev\n#, fuzzy, c-format\nmsgid "Draft"\nmsgstr ""\n\n'
    )


def test_header_units_fold_into_the_metadata(tmp_path: Path) -> None:
    header_unit = Data(
        "ignored",
        target=" Plural-Forms : nplurals=2; plural=(n != 1);\r\nLanguage: de\nX-Note: a: b\nno colon\nLanguage: fr\n",
        comments=[Comment("kept", extensions={"po_comment_kind": "translator"}), Comment("dev")],
        extensions={"xliff_restype": "x-gettext-domain-header"},
    )
    doc = document(
        {7: header_unit, "a": Data("a")},
        extensions={"po_header_translator_comments": "A", "po_metadata_json": '{"Old": "x"}'},
    )
    target = tmp_path / "folded.po"
    assert export(doc, target) == 1
    catalogue = polib.pofile(str(target))
    assert catalogue.metadata == {
        "Language": "de",
        "Plural-Forms": "nplurals=2; plural=(n != 1);",
        "X-Note": "a: b",
        "Content-Type": "text/plain; charset=UTF-8",
        "Content-Transfer-Encoding": "8bit",
    }
    head = target.read_text().split('msgid ""', 1)[0]
    assert head == "# A\n# kept\n#. dev\n"
    # The caller's document is not changed.
    assert doc.extensions == {
        "po_header_translator_comments": "A",
        "po_metadata_json": '{"Old": "x"}',
    }


def test_a_header_unit_without_fields_keeps_the_metadata(tmp_path: Path) -> None:
    header_unit = Data("no colon here", extensions={"xliff_restype": "x-gettext-domain-header"})
    doc = document({"h": header_unit}, extensions={"po_metadata_json": json.dumps({"Keep": "me"})})
    target = tmp_path / "kept.po"
    assert export(doc, target) == 0
    assert polib.pofile(str(target)).metadata["Keep"] == "me"


@pytest.mark.parametrize(
    ("mode", "msgid"),
    [
        ("auto", "Bonjour"),
        ("gettext", "Bonjour"),
        ("target_as_source", "Hello"),
        ("msgid_as_id", "Hello"),
    ],
)
def test_the_mode_chooses_the_msgid(tmp_path: Path, mode: str, msgid: str) -> None:
    target = tmp_path / "mode.po"
    assert export(document({"Hello": Data("Bonjour")}, target_locale="fr"), target, mode) == 1
    assert polib.pofile(str(target))[0].msgid == msgid


def test_several_targets_without_a_selection_decline(tmp_path: Path) -> None:
    target = tmp_path / "declined.po"

    class Refusing:
        source_locale = "en"
        target_locale = None
        target_locales = ("de", "fr")

        @property
        def extensions(self) -> dict[str, str]:
            raise AssertionError("extensions read after declining")

    assert export(Refusing(), target) is None
    assert not target.exists()
    assert export(document({"a": Data("a")}, target_locale=None, target_locales=()), target) == 1


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (
            lambda d, p: _travex.export_base_po(d, p, "Auto"),
            ValueError,
            "PO mode must be 'auto', 'gettext', 'source', or 'target_as_source', got \"Auto\"",
        ),
        (
            lambda d, p: _travex.export_base_po(d, p, mode=3),
            TypeError,
            "argument 'mode': 'int' object is not an instance of 'str'",
        ),
        (lambda d, p: _travex.export_base_po(d, 7), TypeError, None),
        (lambda d, p: _travex.export_base_po(d), TypeError, None),
        (lambda d, p: _travex.export_base_po(d, p, "auto", 1), TypeError, None),
        (lambda d, p: _travex.export_base_po(d, target_path=p, colour="red"), TypeError, None),
    ],
)
def test_argument_errors(
    tmp_path: Path, call: Any, error: type[Exception], message: str | None
) -> None:
    target = tmp_path / "args.po"
    with pytest.raises(error) as raised:
        call(document({"a": Data("a")}), str(target))
    if message is not None:
        assert str(raised.value) == message
    assert not target.exists()


@pytest.mark.parametrize(
    ("doc", "error", "message"),
    [
        (
            types.SimpleNamespace(
                source_locale="en", target_locale="de", target_locales=(), extensions=[], data={}
            ),
            ValueError,
            "extensions must be a dict",
        ),
        (document({}, extensions={"po_metadata_json": "[1]"}), ValueError, None),
        (document({1: Data("a")}), TypeError, "'int' object is not an instance of 'str'"),
        (
            types.SimpleNamespace(
                source_locale=3, target_locale="de", target_locales=(), extensions={}, data={}
            ),
            TypeError,
            "'int' object is not an instance of 'str'",
        ),
        (
            types.SimpleNamespace(
                source_locale="en", target_locale="de", target_locales="de", extensions={}, data={}
            ),
            TypeError,
            "'str' object is not an instance of 'Sequence'",
        ),
    ],
)
def test_document_errors_leave_the_target_untouched(
    tmp_path: Path, doc: Any, error: type[Exception], message: str | None
) -> None:
    target = tmp_path / "kept.po"
    target.write_bytes(b"old")
    with pytest.raises(error) as raised:
        export(doc, target)
    if message is not None:
        assert str(raised.value) == message
    assert target.read_bytes() == b"old"


def test_bad_metadata_json_names_the_extension(tmp_path: Path) -> None:
    with pytest.raises(ValueError, match=r"^invalid po_metadata_json extension: "):
        export(document({}, extensions={"po_metadata_json": '{"a": 1}'}), tmp_path / "x.po")
    assert not (tmp_path / "x.po").exists()


def test_data_that_is_no_dict_is_refused(tmp_path: Path) -> None:
    class Listed:
        source_locale = "en"
        target_locale = "de"
        target_locales = ("de",)
        extensions: dict[str, str] = {}
        data = [("a", Data("a"))]

    with pytest.raises(ValueError, match=r"^BaseStructure\.data must be a dict$"):
        export(Listed(), tmp_path / "x.po")


def test_a_full_device_raises_its_os_error() -> None:
    data = {f"id{i}": Data("x" * 100) for i in range(2000)}
    with pytest.raises(OSError) as raised:
        export(document(data), Path("/dev/full"))
    assert "No space left on device" in str(raised.value)


def test_other_threads_run_while_the_file_is_written(tmp_path: Path) -> None:
    # The writer works without the interpreter lock: a thread started before the call keeps
    # counting while a large document is written.
    data = {f"unit {i}": Data(f"source {i}", target=f"target {i}") for i in range(200_000)}
    doc = document(data)
    ticks = 0
    stop = threading.Event()

    def count() -> None:
        nonlocal ticks
        while not stop.is_set():
            ticks += 1

    worker = threading.Thread(target=count)
    worker.start()
    try:
        before = ticks
        assert export(doc, tmp_path / "big.po") == 200_000
        during = ticks - before
    finally:
        stop.set()
        worker.join()
    assert during > 0
    assert len(polib.pofile(str(tmp_path / "big.po"))) == 200_000


@pytest.mark.parametrize(
    ("function", "arguments", "extensions"),
    [
        ("export_base_po", (), {}),
        ("export_base_po_interchange", ("tmx",), {"input_format": "po"}),
    ],
)
def test_a_dict_that_grows_while_its_units_are_read_is_refused(
    tmp_path: Path, function: str, arguments: tuple[str, ...], extensions: dict[str, str]
) -> None:
    data: dict[str, Any] = {}

    class Growing:
        source = "a"
        target = None
        targets: dict[str, Any] = {}
        plural = None
        tags = None
        meta = Data("x").meta
        status = "unknown"
        comments: list[Any] = []
        previous_context = None
        next_context = None

        @property
        def extensions(self) -> dict[str, str]:
            data[f"later{len(data)}"] = Data("b")
            return {}

    data["k"] = Growing()
    target = tmp_path / "out"
    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        getattr(_travex, function)(document(data, extensions=extensions), str(target), *arguments)
    assert not target.exists()


def test_units_sharing_a_source_are_written_as_entries_of_their_own(tmp_path: Path) -> None:
    data = {
        "month.may": Data("May", target="Mai"),
        "verb.may": Data("May", target="darf"),
        # Its pair is the one the second unit would move to.
        "menu": Data("May", target="Mai (Menü)", extensions={"po_msgctxt": "verb.may"}),
        "june": Data("June", target="Juni"),
    }
    target = tmp_path / "shared.po"
    assert export(document(data), target) == 4
    msgfmt_check(target)
    pairs = [(e.msgctxt, e.msgid) for e in polib.pofile(str(target))]
    assert len(set(pairs)) == 4
    assert list(_travex.materialize_po(str(target), "en", "de").data) == list(data)
