"""Exporting documents as PO files: file layout, directory mode, refusals that leave nothing
behind, cancellation, the coroutine twin, and what gettext and the package's PO reader make of
the files."""

from __future__ import annotations

import asyncio
import hashlib
import inspect
import os
import subprocess
import tempfile
import threading
from collections.abc import Coroutine, Iterator
from pathlib import Path
from typing import Any

import polib  # type: ignore[import-untyped]
import pytest

from tests.gettext_check import MSGFMT, msgfmt_check
from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    Plural,
    PluralCategory,
    StreamingStructure,
    TargetData,
    TranslationStatus,
)
from vemra.exporters.po import (
    _MAX_SPOOL_BATCH_ROWS,
    _export_po,
    _render_entry,
    export_po,
    export_po_async,
)
from vemra.messages.plural_rules import gettext_plural_forms
from vemra.parsers.po import PoExtractor

STRUCTURES = "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"
MIB16 = 16777216
HEADER_RESTYPE = {"xliff_restype": "x-gettext-domain-header"}
BATCHED_CATALOGUE_SHA256 = "610b7b58532360193def63acb50b2a854b9998c0b32f76be9813ae995963ee6f"


@pytest.fixture
def work(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Iterator[Path]:
    """An output directory, with the temporary location moved beside it so that every spool
    or split directory an export leaves can be seen."""
    spools = tmp_path / "tmp"
    spools.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(spools))
    out = tmp_path / "out"
    out.mkdir()
    yield out
    assert os.listdir(spools) == []


def leftovers(directory: Path) -> list[str]:
    return sorted(name for name in os.listdir(directory) if name.endswith(".tmp"))


def marker(identity: str) -> str:
    return "vemra-unit-id-v1:" + identity.encode("utf-8").hex()


def streaming(units: list[tuple[str, Data]], **header: Any) -> StreamingStructure:
    header.setdefault("source_locale", "en")
    header.setdefault("target_locale", None)
    return StreamingStructure(items=iter(units), **header)


def shop_units() -> dict[str, Data]:
    return {
        "greeting": Data(
            source="Hello",
            targets={"de": TargetData("Hallo", TranslationStatus.TRANSLATED)},
            comments=[Comment("Shown on start", extensions={"po_comment_kind": "extracted"})],
            extensions={"references": "app.py:3", "flags": "python-format"},
        ),
        "apple[0]": Data(
            source="%d apple",
            targets={"de": TargetData("%d Apfel")},
            plural=Plural("%d apples", category=PluralCategory.ONE),
        ),
        "menu\x04Open": Data(
            source="Open", targets={"de": TargetData("Öffnen", TranslationStatus.DRAFT)}
        ),
        "apple[1]": Data(
            source="%d apples",
            targets={"de": TargetData("%d Äpfel")},
            plural=Plural("%d apples", category=PluralCategory.OTHER),
        ),
        "old": Data(
            source="Old", targets={"de": TargetData("Alt")}, extensions={"po_obsolete": "yes"}
        ),
        "header": Data(
            source="",
            target="Project-Id-Version: shop 1.0\nReport-Msgid-Bugs-To: bugs@example.com",
            extensions=HEADER_RESTYPE,
        ),
    }


def shop_document(**header: Any) -> BaseStructure:
    fields: dict[str, Any] = {
        "source_locale": "en",
        "target_locale": "de",
        "target_locales": ("de",),
        "export_origin": "vemra tests",
    }
    fields.update(header)
    return BaseStructure(data=shop_units(), **fields)


SHOP_PO = (
    'msgid ""\n'
    'msgstr ""\n'
    '"Project-Id-Version: shop 1.0\\n"\n'
    '"Report-Msgid-Bugs-To: bugs@example.com\\n"\n'
    '"Language: de\\n"\n'
    '"Content-Type: text/plain; charset=UTF-8\\n"\n'
    '"Content-Transfer-Encoding: 8bit\\n"\n'
    f'"Plural-Forms: {gettext_plural_forms("de")}\\n"\n'
    '"X-Generator: vemra tests\\n"\n'
    "\n"
    "#. Shown on start\n"
    "#. vemra-unit-id-v1:6772656574696e67\n"
    "#: app.py:3\n"
    "#, python-format\n"
    'msgid "Hello"\n'
    'msgstr "Hallo"\n'
    "\n"
    "#. vemra-unit-id-v1:6170706c65\n"
    'msgid "%d apple"\n'
    'msgid_plural "%d apples"\n'
    'msgstr[0] "%d Apfel"\n'
    'msgstr[1] "%d Äpfel"\n'
    "\n"
    "#. vemra-unit-id-v1:6d656e75044f70656e\n"
    "#, fuzzy\n"
    'msgctxt "menu"\n'
    'msgid "Open"\n'
    'msgstr "Öffnen"\n'
    "\n"
    "#. vemra-unit-id-v1:6f6c64\n"
    '#~ msgid "Old"\n'
    '#~ msgstr "Alt"\n'
)


@pytest.mark.parametrize("kind", ["base", "streaming"])
def test_golden_file(work: Path, kind: str) -> None:
    document: Any = shop_document()
    if kind == "streaming":
        document = streaming(
            list(document.data.items()),
            target_locale="de",
            target_locales=("de",),
            export_origin="vemra tests",
        )
    path = work / "shop.po"
    export_po(document, path)
    assert path.read_bytes() == SHOP_PO.encode("utf-8")
    assert leftovers(work) == []
    msgfmt_check(path)


def test_selected_locale_writes_at_the_path_whatever_its_suffix(work: Path) -> None:
    for name in ("plain", "catalogue.pot", "dir.d"):
        export_po(shop_document(), work / name)
        assert (work / name).read_bytes() == SHOP_PO.encode("utf-8")


def test_a_document_without_units_holds_only_its_header(work: Path) -> None:
    path = work / "empty.po"
    export_po(BaseStructure(source_locale="en", target_locale=None, data={}), path)
    assert path.read_text(encoding="utf-8") == (
        'msgid ""\n'
        'msgstr ""\n'
        '"Content-Type: text/plain; charset=UTF-8\\n"\n'
        '"Content-Transfer-Encoding: 8bit\\n"\n'
    )
    msgfmt_check(path)


def test_entries_are_polibs_with_one_line_feed_before_each(work: Path) -> None:
    units = [
        ("a", Data(source="a", target="x" * 100)),
        (
            "b\x04c",
            Data(source="c", extensions={"po_previous": 'msgid "b"\n"c"', "references": "r:1, s"}),
        ),
    ]
    path = work / "x.po"
    export_po(streaming(units), path)
    header = polib.POFile()
    header.metadata = {
        "Content-Type": "text/plain; charset=UTF-8",
        "Content-Transfer-Encoding": "8bit",
    }
    first = polib.POEntry(msgid="a", msgstr="x" * 100, comment="")
    second = polib.POEntry(
        msgctxt="b",
        msgid="c",
        comment=marker("b\x04c"),
        occurrences=[("r", "1"), ("s", "")],
        previous_msgid="bc",
    )
    expected = str(header.metadata_as_entry()) + "\n" + str(first) + "\n" + str(second)
    assert path.read_text(encoding="utf-8") == expected
    assert not path.read_bytes().endswith(b"\n\n")


def test_long_unit_ids_keep_their_marker_on_one_line(work: Path) -> None:
    unit_id = "checkout.payment-methods.credit-card.expiry-date.placeholder"
    path = work / "long.po"
    export_po(
        streaming(
            [(unit_id, Data(source="MM/YY", comments=[Comment("a " * 50)]))],
            target_locale="de",
        ),
        path,
    )
    text = path.read_text(encoding="utf-8")
    assert "#. " + marker(unit_id) + "\n" in text
    # The ordinary comment is still polib's, wrapped.
    assert text.count("#. a a") == 2
    msgfmt_check(path)
    (read_id,) = read_back(path).data
    assert read_id == unit_id


def read_back(path: Path) -> BaseStructure:
    from vemra.parsers.interchange import try_native_po_materialize

    return try_native_po_materialize(path)


def test_render_entry_marker_placement() -> None:
    long_marker = marker("x" * 40)
    entry = polib.POEntry(
        msgid="m", tcomment="t", comment="\n" + long_marker, occurrences=[("a", "1")], obsolete=True
    )
    assert _render_entry(entry) == (
        f'# t\n#. \n#. {long_marker}\n#: a:1\n#~ msgid "m"\n#~ msgstr ""\n'
    )
    assert entry.comment == "\n" + long_marker


# Directory mode


def two_locale_units() -> list[tuple[str, Data]]:
    return [
        (
            "Save",
            Data(
                source="Save",
                targets={
                    "de": TargetData("Speichern", TranslationStatus.TRANSLATED),
                    "fr": TargetData("Enregistrer", TranslationStatus.DRAFT),
                },
            ),
        ),
        (
            "file[0]",
            Data(
                source="%d file",
                targets={"de": TargetData("%d Datei"), "fr": TargetData("%d fichier")},
                plural=Plural("%d files", category=PluralCategory.ONE),
            ),
        ),
        (
            "file[1]",
            Data(
                source="%d files",
                targets={"de": TargetData("%d Dateien"), "fr": TargetData("%d fichiers")},
                plural=Plural("%d files", category=PluralCategory.OTHER),
            ),
        ),
        ("Quit", Data(source="Quit", targets={"it": TargetData("Esci")})),
    ]


def expected_locale_file(locale: str, save: str, fuzzy: bool, forms: dict[int, str]) -> str:
    header = polib.POFile()
    header.metadata = {
        "Content-Type": "text/plain; charset=UTF-8",
        "Content-Transfer-Encoding": "8bit",
        "Language": locale,
        "Plural-Forms": gettext_plural_forms(locale),
        "X-Generator": "tool",
    }
    entries = [
        polib.POEntry(msgid="Save", msgstr=save, flags=["fuzzy"] if fuzzy else []),
        polib.POEntry(
            msgid="%d file",
            msgid_plural="%d files",
            msgstr_plural=forms,
            comment=marker("file"),
        ),
        polib.POEntry(msgid="Quit"),
    ]
    return "\n".join([str(header.metadata_as_entry()), *map(str, entries)])


@pytest.mark.parametrize("name", ["out", ".po", "out.", "nested/deeper"])
def test_directory_mode_writes_one_file_per_listed_locale(work: Path, name: str) -> None:
    document = streaming(two_locale_units(), target_locales=("de", "fr"), export_origin="tool")
    directory = work / name
    export_po(document, directory)
    # "it" has targets but no file name of its own: it is not written.
    assert sorted(os.listdir(directory)) == ["de.po", "fr.po"]
    assert (directory / "de.po").read_text(encoding="utf-8") == expected_locale_file(
        "de", "Speichern", False, {0: "%d Datei", 1: "%d Dateien"}
    )
    # French has three CLDR forms; the missing one is empty.
    assert (directory / "fr.po").read_text(encoding="utf-8") == expected_locale_file(
        "fr", "Enregistrer", True, {0: "%d fichier", 1: "", 2: "%d fichiers"}
    )
    for locale in ("de", "fr"):
        msgfmt_check(directory / f"{locale}.po")


def test_in_memory_documents_reach_directory_mode_too(work: Path) -> None:
    document = BaseStructure(
        source_locale="en",
        target_locale=None,
        target_locales=("de",),
        data=dict(two_locale_units()),
    )
    _export_po(document, work / "mem", None)
    assert sorted(os.listdir(work / "mem")) == ["de.po"]


def test_one_listed_locale_without_a_selection_needs_a_directory(work: Path) -> None:
    document = streaming(two_locale_units(), target_locales=("de",))
    with pytest.raises(ValueError) as caught:
        export_po(document, work / "out.po")
    assert str(caught.value) == "PO export needs a selected target locale for a single .po path"
    assert os.listdir(work) == []


def test_an_existing_file_refuses_to_become_the_directory(work: Path) -> None:
    (work / "taken").write_text("keep", encoding="utf-8")
    with pytest.raises(FileExistsError):
        export_po(streaming(two_locale_units(), target_locales=("de",)), work / "taken")
    assert (work / "taken").read_text(encoding="utf-8") == "keep"


@pytest.mark.parametrize(
    ("locales", "message"),
    [
        (
            tuple(f"l{index}" for index in range(257)),
            "PO export supports at most 256 target locales",
        ),
        (("de-AT", "DE-at"), "Target locales produce colliding PO output filenames"),
        (("de", "../x"), "Unsafe target locale for PO output filename: '../x'"),
        (("con",), "Unsafe target locale for PO output filename: 'con'"),
        (("a" * 300,), "Unsafe target locale for PO output filename: '" + "a" * 300 + "'"),
        (("de", ""), "Unsafe target locale for PO output filename: ''"),
    ],
)
def test_file_name_refusals_create_nothing(
    work: Path, locales: tuple[str, ...], message: str
) -> None:
    consumed: list[str] = []

    def units() -> Iterator[tuple[str, Data]]:
        consumed.append("read")
        yield ("a", Data(source="a"))

    document = StreamingStructure(
        source_locale="en", target_locale=None, target_locales=locales, items=units()
    )
    with pytest.raises(ValueError) as caught:
        export_po(document, work / "out")
    assert str(caught.value) == message
    assert caught.value.__context__ is not None
    assert os.listdir(work) == []
    assert consumed == []


def test_a_failing_locale_pass_leaves_no_file(work: Path) -> None:
    units = two_locale_units()
    # Without a German target the unit still reaches the German pass, which reads its flags.
    units.append(
        ("bad", Data(source="b", targets={"fr": TargetData("x")}, extensions={"flags": 7}))
    )
    with pytest.raises(TypeError):
        export_po(streaming(units, target_locales=("de", "fr")), work / "out")
    assert os.listdir(work / "out") == []


# Refusals and failures leave everything as it was


def plural_forms(count: int) -> list[tuple[str, Data]]:
    return [(f"g[{index}]", Data(source="s", plural=Plural("p"))) for index in range(count)]


BAD_INPUTS: list[Any] = [
    pytest.param(
        [("a", Data(source="a" * MIB16))],
        {},
        ValueError,
        "PO entry exceeds the 16777216-byte rendering limit",
        id="oversized-entry",
    ),
    pytest.param(
        [("h", Data(source="x" * (MIB16 + 1), extensions=HEADER_RESTYPE))],
        {},
        ValueError,
        "PO metadata exceeds the 16777216-byte limit",
        id="oversized-header-unit",
    ),
    pytest.param(
        [],
        {"extensions": {"po_metadata_json": "{" + " " * MIB16 + "}"}},
        ValueError,
        "PO metadata exceeds the 16777216-byte limit",
        id="oversized-metadata",
    ),
    pytest.param(
        [("h", Data(source="\n".join(f"K{i}: v" for i in range(4095)), extensions=HEADER_RESTYPE))],
        {},
        ValueError,
        "PO metadata exceeds the 4096-field limit",
        id="too-many-fields",
    ),
    pytest.param(
        plural_forms(257),
        {},
        ValueError,
        "PO plural entry exceeds the 256-form in-memory rendering limit",
        id="too-many-forms",
    ),
    pytest.param(
        [("g[4294967296]", Data(source="s", plural=Plural("p")))],
        {},
        ValueError,
        "Gettext plural index must not exceed 4294967295, got 4294967296",
        id="suffix-index",
    ),
    pytest.param(
        [("g", Data(source="s", plural=Plural("p", extensions={"gettext_index": "x1"})))],
        {},
        ValueError,
        "Invalid gettext plural index: 'x1'",
        id="bad-index",
    ),
    pytest.param(
        [("g", Data(source="s", extensions={"po_previous": 'msgid "\\x4"'}))],
        {},
        ValueError,
        "Invalid previous PO hexadecimal escape: \\x4",
        id="bad-literal",
    ),
    pytest.param(
        [("g", Data(source="s", extensions={"references": 12}))],
        {},
        TypeError,
        "str or None object expected; got int",
        id="wrong-extension-type",
    ),
    pytest.param(
        [("g", Data(source="s", plural=Plural("p"), extensions={"po_entry_index": 3}))],
        {},
        TypeError,
        "str or None object expected; got int",
        id="wrong-entry-index-type",
    ),
    pytest.param(
        [("g", Data(source="s"))],
        {"extensions": {"po_header_flags": 1}},
        TypeError,
        "str object expected; got int",
        id="wrong-header-extension-type",
    ),
    pytest.param(
        [("g", Data(source="s")), ["x", Data(source="s")]],
        {},
        TypeError,
        "tuple[str, vemra.data.structure.Data] object expected; got list",
        id="item-not-a-pair",
    ),
    pytest.param(
        [("g", "s")],
        {},
        TypeError,
        "vemra.data.structure.Data object expected; got str",
        id="item-not-a-unit",
    ),
    pytest.param(
        [(1, Data(source="s"))],
        {},
        TypeError,
        "str object expected; got int",
        id="unit-id-not-text",
    ),
    pytest.param(
        [("g", Data(source="s\ud800"))],
        {},
        UnicodeEncodeError,
        "surrogates not allowed",
        id="lone-surrogate",
    ),
]


@pytest.mark.parametrize(("units", "header", "error", "message"), BAD_INPUTS)
def test_bad_input_leaves_the_output_as_it_was(
    work: Path,
    units: list[Any],
    header: dict[str, Any],
    error: type[Exception],
    message: str,
) -> None:
    path = work / "kept.po"
    path.write_bytes(b"previous content")

    def items() -> Iterator[Any]:
        yield from units
        # A gettext header unit at the end still shapes the header.
        yield ("tail", Data(source="Last-Translator: t", extensions=HEADER_RESTYPE))

    source = items()
    document = StreamingStructure(source_locale="en", target_locale=None, items=source, **header)
    with pytest.raises(error) as caught:
        _export_po(document, path, None)
    assert message in str(caught.value)
    assert path.read_bytes() == b"previous content"
    assert os.listdir(work) == ["kept.po"]
    assert inspect.getgeneratorstate(source) == inspect.GEN_CLOSED


def test_the_source_is_closed_after_a_clean_pass(work: Path) -> None:
    closed: list[bool] = []

    def items() -> Iterator[tuple[str, Data]]:
        try:
            yield ("a", Data(source="a"))
        finally:
            closed.append(True)

    export_po(
        StreamingStructure(source_locale="en", target_locale=None, items=items()), work / "a.po"
    )
    assert closed == [True]


@pytest.mark.parametrize(
    ("arguments", "message"),
    [
        ((None, "x.po"), STRUCTURES + " object expected; got None"),
        (({}, "x.po"), STRUCTURES + " object expected; got dict"),
    ],
)
@pytest.mark.compiled
def test_argument_types(arguments: tuple[Any, ...], message: str) -> None:
    with pytest.raises(TypeError) as caught:
        export_po(*arguments)
    assert str(caught.value) == message
    with pytest.raises(TypeError) as caught:
        export_po_async(*arguments)
    assert str(caught.value) == message


@pytest.mark.compiled
def test_resolve_placeholders_must_be_a_bool(work: Path) -> None:
    document = BaseStructure(source_locale="en", target_locale=None, data={})
    with pytest.raises(TypeError, match="bool object expected; got int"):
        export_po(document, work / "x.po", resolve_placeholders=1)  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="bool object expected; got int"):
        export_po_async(document, work / "x.po", resolve_placeholders=1)  # type: ignore[arg-type]
    assert os.listdir(work) == []


# Cancellation


class FlipToken:
    """A cancellation token that turns set on its `after`-th question."""

    def __init__(self, after: int) -> None:
        self.after = after
        self.calls = 0

    def is_set(self) -> bool:
        self.calls += 1
        return self.calls >= self.after


def test_cancellation_before_the_start_creates_nothing(work: Path) -> None:
    token = threading.Event()
    token.set()
    read: list[str] = []

    def items() -> Iterator[tuple[str, Data]]:
        read.append("read")
        yield ("a", Data(source="a"))

    document = StreamingStructure(
        source_locale="en", target_locale=None, target_locales=("de",), items=items()
    )
    assert _export_po(document, work / "dir", token) is None
    assert _export_po(shop_document(), work / "one.po", token) is None
    assert os.listdir(work) == []
    assert read == []


@pytest.mark.parametrize("after", [1, 2, 7, 8, 9, 10, 12, 13, 18, 19, 20, 21])
def test_cancellation_during_the_export_leaves_the_output(work: Path, after: int) -> None:
    # Question 1 comes on entry, 2 to 7 while the six units are read, 8 after the pass; then
    # each of the four entries is asked for before it is rebuilt and before it is written
    # (the plural one also before each of its two forms), 19 after the last entry, and the
    # atomic output asks twice more before it moves the file into place.
    path = work / "shop.po"
    path.write_bytes(b"previous")
    token: Any = FlipToken(after)
    assert _export_po(shop_document(), path, token) is None
    assert token.calls >= after
    assert path.read_bytes() == b"previous"
    assert os.listdir(work) == ["shop.po"]


def test_a_token_that_is_never_set_lets_the_export_finish(work: Path) -> None:
    token: Any = FlipToken(10**9)
    _export_po(shop_document(), work / "shop.po", token)
    assert (work / "shop.po").read_bytes() == SHOP_PO.encode("utf-8")


def test_cancellation_in_directory_mode_keeps_finished_locales(
    work: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    done = threading.Event()

    class AfterFirstFile:
        def is_set(self) -> bool:
            return done.is_set()

    real_replace = os.replace

    def replace(source: Any, target: Any) -> None:
        real_replace(source, target)
        if str(target).endswith("de.po"):
            done.set()

    monkeypatch.setattr(os, "replace", replace)
    directory = work / "dir"
    token: Any = AfterFirstFile()
    _export_po(streaming(two_locale_units(), target_locales=("de", "fr")), directory, token)
    assert os.listdir(directory) == ["de.po"]
    assert (directory / "de.po").read_text(encoding="utf-8").startswith('msgid ""')


# The coroutine twin


def test_the_twin_is_a_coroutine_function(work: Path) -> None:
    assert inspect.iscoroutinefunction(export_po_async)
    coroutine = export_po_async(shop_document(), work / "twin.po")
    # A compiled coroutine is a Coroutine of its own type, not a native coroutine object.
    assert isinstance(coroutine, Coroutine)
    assert asyncio.run(coroutine) is None
    assert (work / "twin.po").read_bytes() == SHOP_PO.encode("utf-8")


def test_the_twin_writes_directories_alike(work: Path) -> None:
    blocking = work / "blocking"
    awaited = work / "awaited"
    export_po(streaming(two_locale_units(), target_locales=("de", "fr")), blocking)
    asyncio.run(
        export_po_async(streaming(two_locale_units(), target_locales=("de", "fr")), awaited)
    )
    for name in ("de.po", "fr.po"):
        assert (awaited / name).read_bytes() == (blocking / name).read_bytes()


def test_the_twin_reads_the_document_on_its_worker(work: Path) -> None:
    threads: list[str] = []

    def items() -> Iterator[tuple[str, Data]]:
        threads.append(threading.current_thread().name)
        yield ("a", Data(source="a"))

    document = StreamingStructure(source_locale="en", target_locale=None, items=items())
    asyncio.run(export_po_async(document, work / "a.po"))
    assert threads and threads[0] != threading.current_thread().name


def test_the_twin_raises_export_errors(work: Path) -> None:
    document = streaming([("a", Data(source="a", extensions={"flags": 1}))])
    with pytest.raises(TypeError, match="str or None object expected; got int"):
        asyncio.run(export_po_async(document, work / "a.po"))
    assert os.listdir(work) == []


def test_cancelling_the_awaiting_task_stops_the_export(work: Path) -> None:
    started = threading.Event()
    release = threading.Event()
    yielded: list[str] = []

    def items() -> Iterator[tuple[str, Data]]:
        yield ("first", Data(source="first"))
        started.set()
        release.wait(10)
        for index in range(1000):
            yielded.append(str(index))
            yield (f"u{index}", Data(source=f"u{index}"))

    path = work / "cancelled.po"
    path.write_bytes(b"previous")

    async def main() -> None:
        task = asyncio.create_task(
            export_po_async(
                StreamingStructure(source_locale="en", target_locale=None, items=items()), path
            )
        )
        await asyncio.to_thread(started.wait, 10)
        task.cancel()
        # The task sets the export's token as soon as it sees its cancellation.
        for _ in range(5):
            await asyncio.sleep(0)
        release.set()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(main())
    # The worker stopped at the next unit, before the task gave up.
    assert len(yielded) == 1
    assert path.read_bytes() == b"previous"
    assert os.listdir(work) == ["cancelled.po"]


# Header mends and other header behaviour seen in files


def test_a_latin1_header_unit_still_declares_utf8(work: Path) -> None:
    units = [
        (
            "h",
            Data(
                source="",
                target="Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: 7bit\nLanguage: de",
                extensions=HEADER_RESTYPE,
            ),
        ),
        ("Größe", Data(source="Größe", target="Größe")),
    ]
    path = work / "latin.po"
    export_po(streaming(units), path)
    text = path.read_text(encoding="utf-8")
    assert '"Content-Type: text/plain; charset=UTF-8\\n"' in text
    assert '"Content-Transfer-Encoding: 8bit\\n"' in text
    assert "ISO-8859-1" not in text
    msgfmt_check(path)
    mo = work / "latin.mo"
    subprocess.run([MSGFMT or "msgfmt", "-o", str(mo), str(path)], check=True)
    (entry,) = [e for e in polib.mofile(str(mo)) if e.msgid]
    assert entry.msgstr == "Größe"
    mo.unlink()


def test_imported_plural_forms_keep_the_input_indexes(work: Path) -> None:
    units = [
        (
            "h",
            Data(
                source="Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n==2 ? 1 : 2);",
                extensions=HEADER_RESTYPE,
            ),
        ),
        (
            "w",
            Data(
                source="w",
                target="t0",
                plural=Plural("ws", category=PluralCategory.OTHER),
                extensions={"gettext_index": "0"},
            ),
        ),
        ("w[2]", Data(source="ws", target="t2", plural=Plural("ws", category=PluralCategory.ONE))),
        ("w[5]", Data(source="ws", target="t5", plural=Plural("ws"))),
    ]
    path = work / "p.po"
    export_po(streaming(units, target_locale="de"), path)
    text = path.read_text(encoding="utf-8")
    assert 'msgstr[0] "t0"\nmsgstr[2] "t2"\n' in text
    assert "msgstr[1]" not in text and "msgstr[5]" not in text


def test_carriage_returns_in_comments_end_their_lines(work: Path) -> None:
    # Both PO readers end a line at a CR alone and at CR LF, so each ends a comment line.
    units = [
        (
            "a",
            Data(
                source="a",
                target="b",
                comments=[
                    Comment("x\ry", extensions={"po_comment_kind": "translator"}),
                    Comment("dev\r\nnote"),
                ],
            ),
        ),
    ]
    extensions = {"po_header_translator_comments": "Title\rLicence"}
    path = work / "comments.po"
    export_po(streaming(units, target_locale="de", extensions=extensions), path)
    assert b"\r" not in path.read_bytes()
    msgfmt_check(path)
    native = read_back(path)
    assert native.extensions["po_header_translator_comments"] == "Title\nLicence"
    assert [(c.context, c.extensions["po_comment_kind"]) for c in native.data["a"].comments] == [
        ("x", "translator"),
        ("y", "translator"),
        ("dev", "extracted"),
        ("note", "extracted"),
    ]
    assert dict(PoExtractor(str(path)).extract()) == native.data


def batched_catalogue(count: int) -> Iterator[tuple[str, Data]]:
    """`count` singular units with comments, flags and references, repeated sources among them,
    plural groups whose second form comes four units after the first and groups whose second
    form comes 2,500 units after it: the spool writes such a catalogue in several batches, and
    groups meet again within and across them."""
    for number in range(count):
        if number % 10 == 3:
            group = number // 10
            yield (
                f"files.{group}[0]",
                Data(
                    source=f"{group} file",
                    targets={"de": TargetData(f"{group} Datei")},
                    # No plural source yet: the later form brings it.
                    plural=Plural("", category=PluralCategory.ONE),
                ),
            )
        elif number % 10 == 7 and number >= 2500:
            group = (number - 2500) // 10
            yield (
                f"files.{group}[1]",
                Data(
                    source=f"{group} files",
                    targets={"de": TargetData(f"{group} Dateien")},
                    plural=Plural(f"{group} files", category=PluralCategory.OTHER),
                ),
            )
        elif number % 10 in (5, 9):
            # Forms four units apart, nearly always in one batch.
            form = 0 if number % 10 == 5 else 1
            yield (
                f"pairs.{number // 10}[{form}]",
                Data(
                    source=f"{number // 10} pair",
                    targets={"de": TargetData(f"{number // 10} Paar" + "e" * form)},
                    plural=Plural(f"{number // 10} pairs", category=PluralCategory.OTHER),
                ),
            )
        else:
            yield (
                f"item.{number}",
                Data(
                    # Every seventh source repeats an earlier one: its entry takes a context.
                    source=f"Open item {number % 7 if number % 7 == 0 else number}",
                    targets={"de": TargetData(f"Öffne Eintrag {number}")},
                    comments=[
                        Comment(f"note {number}", extensions={"po_comment_kind": "translator"})
                    ],
                    extensions={
                        "flags": "python-format" if number % 2 else "python-format, no-wrap",
                        "references": f"src/view_{number % 13}.py:{number}",
                    },
                ),
            )


def test_a_catalogue_of_several_spool_batches(work: Path) -> None:
    count = 3 * _MAX_SPOOL_BATCH_ROWS + 1000
    path = work / "big.po"
    export_po(streaming(list(batched_catalogue(count)), target_locale="de"), path)
    data = path.read_bytes()
    # The bytes the writer gave before its spool wrote rows in batches.
    assert hashlib.sha256(data).hexdigest() == BATCHED_CATALOGUE_SHA256
    msgfmt_check(path, header=False)
    catalogue = polib.pofile(data.decode("utf-8"))
    plurals = {entry.msgid: entry for entry in catalogue if entry.msgid_plural}
    assert len(plurals) == (count + 6) // 10 + (count + 4) // 10
    assert plurals["3 pair"].msgstr_plural == {0: "3 Paar", 1: "3 Paare"}
    # A group completed across batches, one completed in none, and the last one.
    assert plurals["0 file"].msgid_plural == "0 files"
    assert plurals["0 file"].msgstr_plural == {0: "0 Datei", 1: "0 Dateien"}
    last = (count - 4) // 10
    assert plurals[f"{last} file"].msgid_plural == f"{last} file"
    assert plurals[f"{last} file"].msgstr_plural == {0: f"{last} Datei", 1: ""}
    repeated = [entry for entry in catalogue if entry.msgid == "Open item 0"]
    assert [entry.msgctxt for entry in repeated[:2]] == [None, "item.7"]
