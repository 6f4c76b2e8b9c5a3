"""PO imports: batches under a bar or one native call, per-locale target files, streams and
the asynchronous import; the mode checked before any file is touched."""

from __future__ import annotations

import re
from collections.abc import Callable
from pathlib import Path
from typing import Any

import polib
import pytest

from tests.gettext_check import msgfmt_check
from tests.native.po.support import declared_catalogue
from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    Meta,
    Plural,
    StreamingStructure,
    Tags,
    TranslationStatus,
)
from vemra.exporters.po import export_po
from vemra.importers import (
    _NATIVE_PO_BATCH_SIZE,
    _materialize_native_po_with_progress,
    import_po,
    import_po_async,
    import_po_targets,
    stream_po,
    target_unit_as_target,
)
from vemra.parsers.interchange import NativeInterchangeItems
from vemra.parsers.po import PoExtractor
from vemra.parsers.po.extraction import PoImportMode
from vemra.placeholders import PlaceholderSyntax
from vemra.types.content import TagSyntax, UnsupportedTagPolicy

from .support import FakeBar, Files, NativeRecorder, collect, header_of

S = TranslationStatus
NO_PROJECTION: dict[str, Any] = {"runtime_placeholders": False, "inline_placeholders": False}
PROJECTION: dict[str, Any] = {
    "include_tags": False,
    "tag_syntax": TagSyntax.NATIVE,
    "unsupported_tags": UnsupportedTagPolicy.ERROR,
    "runtime_placeholders": False,
    "inline_placeholders": False,
    "placeholder_syntaxes": None,
}

PO_HEADER: dict[str, Any] = {
    "source_locale": "",
    "target_locale": "de",
    "target_locales": ("de",),
    "format_version": "0.1",
    "export_origin": "",
    "export_timestamp": "",
    "source_language": None,
    "target_language": "de",
    "target_languages": ("de",),
}


def po(*entries: tuple[str, str], language: str = "de") -> str:
    header = f'msgid ""\nmsgstr ""\n"Language: {language}\\n"\n\n'
    return header + "".join(f'msgid "{msgid}"\nmsgstr "{msgstr}"\n\n' for msgid, msgstr in entries)


def sources(document: BaseStructure) -> dict[str, tuple[str, str | None]]:
    return {key: (unit.source, unit.target) for key, unit in document.data.items()}


def test_import_po_reads_batches_under_a_bar(
    files: Files, bars: list[FakeBar], native: NativeRecorder
) -> None:
    document = import_po(files.po())
    header = header_of(document)
    assert header.pop("extensions")["input_format"] == "po"
    assert header == PO_HEADER
    assert sources(document) == {
        "Hello %s": ("Hello {VEMRA_P1}", "Hallo {VEMRA_P1}"),
        "World": ("World", "Welt"),
    }
    [bar] = bars
    assert bar.iterable is None and bar.kwargs == {"desc": "Parsing PO", "unit": "units"}
    assert (bar.entered, bar.steps, bar.closes) == (True, [2], 1)
    [reader] = native.readers
    assert reader.batch_sizes == [_NATIVE_PO_BATCH_SIZE, _NATIVE_PO_BATCH_SIZE]
    assert reader.closes == 1 and _NATIVE_PO_BATCH_SIZE == 2048


def test_import_po_without_progress_is_one_native_call(
    files: Files, bars: list[FakeBar], native: NativeRecorder
) -> None:
    path = files.po()
    document = import_po(path, progress=False, **NO_PROJECTION)
    assert native.calls == [("materialize_po", (path, None, None, "auto"))]
    assert bars == [] and native.readers == []
    assert sources(document) == {"Hello %s": ("Hello %s", "Hallo %s"), "World": ("World", "Welt")}
    # Both roads give the same document.
    assert import_po(path, **NO_PROJECTION) == document


@pytest.mark.parametrize(
    ("arguments", "reader_arguments"),
    [
        ({}, (None, None, "auto")),
        ({"source_locale": "", "target_locale": ""}, (None, "", "auto")),
        ({"source_locale": "en", "target_locale": "de"}, ("en", "de", "auto")),
        ({"mode": "msgid_as_source"}, (None, None, "gettext")),
        ({"mode": "msgid_as_id"}, (None, None, "target_as_source")),
        ({"mode": PoImportMode.MSGID_AS_SOURCE}, (None, None, "gettext")),
        ({"mode": PoImportMode.SOURCE}, (None, None, "source")),
    ],
)
@pytest.mark.parametrize("entry", ["import", "stream", "async"])
def test_locales_and_mode_reach_the_reader(
    arguments: dict[str, Any],
    reader_arguments: tuple[Any, ...],
    entry: str,
    files: Files,
    native: NativeRecorder,
) -> None:
    path = files.po()
    if entry == "import":
        import_po(path, **arguments)
    elif entry == "stream":
        list(stream_po(path, **arguments).items)
    else:
        collect(import_po_async(path, **arguments))
    assert native.calls == [("PoReader", (path, *reader_arguments))]


@pytest.mark.parametrize(
    ("options", "call"),
    [
        (NO_PROJECTION, ("materialize_po", ())),
        # Placeholders are projected as the file is read, in the same one native call.
        ({}, ("_materialize_po_projected", (True, True, None))),
        (
            {"inline_placeholders": False, "placeholder_syntaxes": [PlaceholderSyntax.C_PRINTF]},
            ("_materialize_po_projected", (True, False, ("c-printf",))),
        ),
    ],
)
def test_materialize_call_keeps_an_empty_target_locale(
    options: dict[str, Any],
    call: tuple[str, tuple[Any, ...]],
    files: Files,
    native: NativeRecorder,
) -> None:
    path = files.po()
    import_po(path, "", "", progress=False, **options)
    assert native.calls == [(call[0], (path, None, "", "auto", *call[1]))]


BAD_MODES: list[tuple[Any, type[Exception], str]] = [
    ("nope", ValueError, "'nope' is not a valid PoImportMode"),
    ("GETTEXT", ValueError, "'GETTEXT' is not a valid PoImportMode"),
    # The compiled argument check names the declared union, the interpreted one the check of
    # the mode's normalisation.
    (
        3,
        TypeError,
        r"(PoImportMode or str|union\[vemra\.parsers\.po\.extraction\.PoImportMode, str\])"
        " object expected; got int",
    ),
]


@pytest.mark.parametrize(("mode", "error", "message"), BAD_MODES)
@pytest.mark.parametrize(
    "call",
    [
        lambda path, mode: import_po(path, mode=mode),
        lambda path, mode: import_po(path, mode=mode, progress=False),
        lambda path, mode: stream_po(path, mode=mode),
        lambda path, mode: import_po_async(path, mode=mode),
    ],
)
def test_bad_mode_fails_before_the_file(
    mode: Any,
    error: type[Exception],
    message: str,
    call: Callable[[str, Any], Any],
    tmp_path: Path,
    native: NativeRecorder,
) -> None:
    with pytest.raises(error) as info:
        call(str(tmp_path / "missing.po"), mode)
    assert re.fullmatch(message, str(info.value)) and native.names == []


def test_stream_po_opens_now_and_reads_later(files: Files, native: NativeRecorder) -> None:
    path = files.po()
    document = stream_po(path, **NO_PROJECTION)
    assert isinstance(document, StreamingStructure)
    header = header_of(document)
    assert header.pop("extensions")["input_format"] == "po"
    assert header == PO_HEADER
    [reader] = native.readers
    assert reader.batch_sizes == []
    items = document.items
    assert isinstance(items, NativeInterchangeItems)
    assert (items._input_format, items._mode, items._copy_if_same) == ("po", "auto", False)
    assert (items._source_language, items._target_language) == (None, None)
    assert next(items)[0] == "Hello %s"
    assert reader.batch_sizes == [256]
    items.close()
    # The item source and the record iterator both release the reader.
    assert reader.closes == 2 and reader.closed


def test_stream_po_exhausted_closes_the_reader(files: Files, native: NativeRecorder) -> None:
    document = stream_po(files.po())
    assert [key for key, _ in document.items] == ["Hello %s", "World"]
    [reader] = native.readers
    assert reader.closed and reader.closes >= 1


MALFORMED = 'msgid "a"\nmsgstr "b"\n\nmsgid "unterminated\nmsgstr "x"\n'


def test_malformed_file_closes_reader_and_bar(
    files: Files, bars: list[FakeBar], native: NativeRecorder
) -> None:
    path = files.po(text=MALFORMED)
    with pytest.raises(ValueError, match="invalid PO string literal"):
        import_po(path)
    [reader] = native.readers
    assert reader.closes == 1 and bars[0].closes == 1
    with pytest.raises(ValueError, match="invalid PO string literal"):
        import_po(path, progress=False)
    stream = stream_po(path)
    assert next(stream.items)[0] == "a"
    with pytest.raises(ValueError, match="invalid PO string literal"):
        next(stream.items)
    assert native.readers[1].closed


def test_async_units_are_projected(files: Files) -> None:
    units = collect(import_po_async(files.po()))
    assert [(key, unit.source) for key, unit in units] == [
        ("Hello %s", "Hello {VEMRA_P1}"),
        ("World", "World"),
    ]


# --- The batch loop on its own --------------------------------------------------------------


class ScriptedReader:
    """A native PO reader that hands out the given batches, with its header."""

    def __init__(self, batches: list[Any], **header: Any) -> None:
        self.batches = list(batches)
        self.closes = 0
        self.source_locale: Any = "en"
        self.target_locale: Any = "de"
        self.target_locales: Any = ["de"]
        self.export_origin: Any = "o"
        self.export_timestamp: Any = "t"
        self.source_language: Any = "en"
        self.target_language: Any = "de"
        self.target_languages: Any = ["de"]
        self.extensions: Any = {"input_format": "po"}
        for name, value in header.items():
            setattr(self, name, value)

    def read_batch(self, batch_size: int) -> Any:
        return self.batches.pop(0) if self.batches else []

    def close(self) -> None:
        self.closes += 1


def test_repeated_id_in_the_batch_loop_replaces_the_earlier_unit(bars: list[FakeBar]) -> None:
    first, second, again = Data("one"), Data("two"), Data("again")
    reader = ScriptedReader([[("a", first), ("b", second)], [("a", again)]])
    document = _materialize_native_po_with_progress(reader, **PROJECTION)  # type: ignore[arg-type]
    assert list(document.data) == ["a", "b"] and document.data["a"] is again
    assert bars[0].steps == [2, 1] and reader.closes == 1
    assert header_of(document) == {
        "source_locale": "en",
        "target_locale": "de",
        "target_locales": ("de",),
        "format_version": "0.1",
        "export_origin": "o",
        "export_timestamp": "t",
        "source_language": "en",
        "target_language": "de",
        "target_languages": ("de",),
        "extensions": {"input_format": "po"},
    }
    assert document.extensions is reader.extensions


@pytest.mark.parametrize(
    ("batches", "header", "message"),
    [
        ([("a", Data("x"))], {}, "list object expected; got tuple"),
        ([[("a", Data("x"))]], {"source_locale": None}, "str object expected; got NoneType"),
        ([], {"target_locale": 1}, "str or None object expected; got int"),
        ([], {"target_locales": ("de",)}, "list object expected; got tuple"),
        ([], {"target_languages": [1]}, "str object expected; got int"),
        ([], {"export_timestamp": None}, "str object expected; got NoneType"),
        ([], {"extensions": []}, "dict object expected; got list"),
    ],
)
def test_batch_loop_checks_what_the_reader_gives(
    batches: list[Any], header: dict[str, Any], message: str, bars: list[FakeBar]
) -> None:
    reader = ScriptedReader(batches, **header)
    with pytest.raises(TypeError) as info:
        _materialize_native_po_with_progress(reader, **PROJECTION)  # type: ignore[arg-type]
    assert str(info.value) == message
    assert reader.closes == 1 and bars[0].closes == 1


def test_batch_loop_failure_leaves_the_bar_and_closes_the_reader(bars: list[FakeBar]) -> None:
    class Failing(ScriptedReader):
        def read_batch(self, batch_size: int) -> Any:
            if self.batches:
                return super().read_batch(batch_size)
            raise OSError("disk gone")

    reader = Failing([[("a", Data("x"))]])
    with pytest.raises(OSError, match="disk gone"):
        _materialize_native_po_with_progress(reader, **PROJECTION)  # type: ignore[arg-type]
    assert reader.closes == 1 and bars[0].closes == 1 and bars[0].steps == [1]


# --- Per-locale target files ----------------------------------------------------------------


def test_targets_merge_by_unit_id(files: Files) -> None:
    source = files.po("messages.pot", po(("Hello", ""), ("World", ""), language=""))
    de = files.po("de.po", po(("Hello", "Hallo"), ("Extra", "Zusatz")))
    pt = files.po("pt_BR.po", po(("World", "Mundo")))
    document = import_po_targets(source, {"de": de, "pt_BR": pt}, "en", **NO_PROJECTION)
    assert (document.target_locale, document.target_language) == (None, None)
    assert (document.target_locales, document.target_languages) == (("de", "pt_BR"), ("de", "pt"))
    assert document.source_locale == "en"
    assert {
        key: (unit.source, {locale: target.text for locale, target in unit.targets.items()})
        for key, unit in document.data.items()
    } == {
        "Hello": ("Hello", {"de": "Hallo"}),
        "World": ("World", {"pt_BR": "Mundo"}),
        "Extra": ("Extra", {"de": "Zusatz"}),
    }
    extra = document.data["Extra"]
    assert (extra.target, extra.status, extra.extensions, extra.comments) == (
        None,
        S.UNKNOWN,
        {},
        [],
    )


@pytest.mark.parametrize(
    ("locale", "language"),
    [("pt_BR", "pt"), ("zh-Hant-TW", "zh"), ("EN", "en"), ("de", "de"), ("", "")],
)
def test_target_languages_are_primary_languages(locale: str, language: str, files: Files) -> None:
    source = files.po("source.po", po(("Hello", "")))
    de = files.po("t.po", po(("Hello", "x")))
    document = import_po_targets(source, {locale: de, "fr": de}, progress=False)
    assert document.target_languages == (language, "fr")


def test_no_target_files(files: Files) -> None:
    document = import_po_targets(files.po(), {}, progress=False)
    assert (document.target_locale, document.target_language) == (None, None)
    assert (document.target_locales, document.target_languages) == ((), ())


def test_each_input_has_its_bar(files: Files, bars: list[FakeBar]) -> None:
    source = files.po()
    import_po_targets(source, {"de": source, "fr": source})
    assert [bar.kwargs["desc"] for bar in bars] == ["Parsing PO"] * 3


@pytest.mark.parametrize(
    ("mapping", "message"),
    [
        ({1: "x.po"}, "str object expected; got int"),
        ({"de": None}, "str object expected; got NoneType"),
    ],
)
def test_target_pairs_must_be_strings(mapping: Any, message: str, files: Files) -> None:
    with pytest.raises(TypeError) as info:
        import_po_targets(files.po(), mapping, progress=False)
    assert str(info.value) == message


def test_missing_target_file_stops_the_import(files: Files, tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError):
        import_po_targets(files.po(), {"de": str(tmp_path / "gone.po")}, progress=False)


def test_target_unit_as_target() -> None:
    unit = Data(
        "Hello",
        target="Hallo",
        plural=Plural("Hellos"),
        tags=Tags({}, {}, [], []),
        meta=Meta(usage_count=2),
        status=S.DRAFT,
        comments=[Comment("c")],
        extensions={"flags": "fuzzy"},
    )
    target = target_unit_as_target(unit)
    assert (target.text, target.status, target.tags) == ("Hallo", S.DRAFT, None)
    assert target.plural is unit.plural and target.meta is unit.meta
    assert target.comments == unit.comments and target.comments is not unit.comments
    assert target.extensions == unit.extensions and target.extensions is not unit.extensions


# --- Real catalogues through the public importer ---------------------------------------------

PERCENT_PO = """msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"
"Language: de\\n"

#, python-format
msgid "%(p)s%% complete"
msgstr "%(p)s%% fertig"

#, c-format
msgid "%d%% done"
msgstr "%d%% erledigt"

#, python-format
msgid "100%% sure"
msgstr "100%% sicher"
"""


def test_a_doubled_percent_sign_stays_text_through_import_and_export(
    temp_file: Callable[..., Path], tmp_path: Path
) -> None:
    path = temp_file(PERCENT_PO, "percent.po")
    msgfmt_check(path)
    document = import_po(str(path), progress=False)
    assert sources(document) == {
        "%(p)s%% complete": ("{VEMRA_P1}%% complete", "{VEMRA_P1}%% fertig"),
        "%d%% done": ("{VEMRA_P1}%% done", "{VEMRA_P1}%% erledigt"),
        "100%% sure": ("100%% sure", "100%% sicher"),
    }
    out = tmp_path / "out.po"
    export_po(document, out)
    msgfmt_check(out)
    written = {e.msgid: e.msgstr for e in polib.pofile(str(out))}
    assert written == {e.msgid: e.msgstr for e in polib.pofile(str(path))}


# A Latin-1 catalogue, and Shift_JIS and Big5 ones whose characters end in a backslash byte
# (表, ソ and 予 in Shift_JIS; 么 and 俞 in Big5), one of them just before a closing quote.
DECLARED = [
    ("ISO-8859-1", "latin-1", [("Caf\u00e9", "Kaff\u00e9e \u00fcber"), ("Na\u00efve", "Na\u00efv")]),
    ("Shift_JIS", "shift_jis", [("Table", "\u8868"), ("Software", "\u30bd\u30d5\u30c8 \u4e88\u77e5")]),
    ("Big5", "big5", [("Agree", "\u4e48\u4fde")]),
]  # fmt: skip


@pytest.mark.parametrize("progress", [False, True])
@pytest.mark.parametrize(("charset", "codec", "entries"), DECLARED, ids=[d[0] for d in DECLARED])
def test_a_catalogue_in_its_declared_charset_imports_as_text(
    temp_file: Callable[..., Path],
    tmp_path: Path,
    charset: str,
    codec: str,
    entries: list[tuple[str, str]],
    progress: bool,
) -> None:
    text = declared_catalogue(charset, entries, "Jos\u00e9" if codec == "latin-1" else "Jose")
    path = temp_file(text.encode(codec), "messages.po")
    msgfmt_check(path)
    document = import_po(str(path), progress=progress)
    assert sources(document) == {msgid: (msgid, msgstr) for msgid, msgstr in entries}
    # Written back as UTF-8, declared so, and read alike by msgfmt and polib.
    out = tmp_path / "out.po"
    export_po(document, out)
    msgfmt_check(out)
    written = polib.pofile(str(out))
    assert written.metadata["Content-Type"] == "text/plain; charset=UTF-8"
    assert [(e.msgid, e.msgstr) for e in written] == entries


def test_an_unsupported_declared_charset_names_the_file_and_line(
    temp_file: Callable[..., Path],
) -> None:
    path = temp_file(declared_catalogue("x-klingon", [("a", "b")]), "messages.po")
    with pytest.raises(ValueError) as caught:
        import_po(str(path), progress=False)
    assert str(caught.value) == f"{path}:9: unsupported charset in PO header: x-klingon"


DIFFERENTIAL_HEADER = (
    'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
)
# (name, entries after the header, None when both readers read the file, else (line, the pure
# reader's message, the native reader's message)). The native reader quotes a literal as its
# other messages quote text; the pure reader gives its repr.
DIFFERENTIAL: list[tuple[str, str, tuple[int, str, str] | None]] = [
    ("joined literals", 'msgid "Hallo" "again"\nmsgstr "Hallo" " wieder"\n', None),
    ("joined continuation", 'msgid ""\n"a" "b"\nmsgstr "x"\n"y""z"\n', None),
    ("escaped quotes", 'msgid "say \\"hi\\"" " now"\nmsgstr "ja"\n', None),
    (
        "inner quote",
        'msgid "say "hi" now"\nmsgstr ""\n',
        (
            6,
            'Invalid PO string literal: \'"say "hi" now"\'',
            'invalid PO string literal: "\\"say \\"hi\\" now\\""',
        ),
    ),
    (
        "text between literals",
        'msgid "a" x "b"\n',
        (
            6,
            'Invalid PO string literal: \'"a" x "b"\'',
            'invalid PO string literal: "\\"a\\" x \\"b\\""',
        ),
    ),
    (
        "last literal never closes",
        'msgid "a" "\n',
        (6, 'Invalid PO string literal: \'"a" "\'', 'invalid PO string literal: "\\"a\\" \\""'),
    ),
    ("cr line ends", 'msgid "a"\rmsgstr "b"\r\r#. c\rmsgid "d"\rmsgstr "e"\r', None),
    ("cr lf after cr", 'msgid "a"\r\nmsgstr "b"\r\r\nmsgid "d"\rmsgstr "e"\n', None),
    (
        "cr line ends before a fault",
        'msgid "a"\rmsgstr "b"\r\rbad\r',
        (9, "Unsupported PO syntax: 'bad'", 'unsupported PO syntax: "bad"'),
    ),
    (
        "plain msgstr in a plural entry",
        'msgid "a"\nmsgid_plural "as"\nmsgstr "b"\n\nmsgid "c"\n',
        (8,) + ("PO entry with msgid_plural has a plain msgstr; its forms need msgstr[N]",) * 2,
    ),
    (
        "empty plain msgstr in a plural entry",
        'msgid "a"\nmsgid_plural "as"\nmsgstr ""\nmsgstr[0] "b"\nmsgstr[1] "bs"\n',
        None,
    ),
    (
        "forms in a singular entry",
        'msgid "a"\nmsgstr[0] ""\nmsgstr[1] "b"\n',
        (7,) + ("PO msgstr[N] in an entry without msgid_plural",) * 2,
    ),
    ("empty forms in a singular entry", 'msgid "a"\nmsgstr[0] ""\nmsgstr[1] ""\n', None),
    ("plural entry", 'msgid "a"\nmsgid_plural "as"\nmsgstr[0] "b"\nmsgstr[1] "bs"\n', None),
]


def _read_or_error(read: Callable[[], list[tuple[str, Data]]]) -> list[tuple[str, Data]] | str:
    try:
        return read()
    except ValueError as error:
        return str(error)


@pytest.mark.parametrize("progress", [False, True])
@pytest.mark.parametrize(
    ("entries", "refused"),
    [row[1:] for row in DIFFERENTIAL],
    ids=[row[0] for row in DIFFERENTIAL],
)
def test_import_po_reads_lines_and_literals_as_the_pure_reader(
    temp_file: Callable[..., Path],
    entries: str,
    refused: tuple[int, str, str] | None,
    progress: bool,
) -> None:
    path = str(temp_file(DIFFERENTIAL_HEADER + entries, "messages.po"))
    pure = _read_or_error(lambda: list(PoExtractor(path).extract()))
    native = _read_or_error(lambda: list(import_po(path, progress=progress).data.items()))
    if refused is None:
        assert isinstance(native, list) and native
        assert native == pure
    else:
        line, pure_message, native_message = refused
        assert (pure, native) == (
            f"{path}:{line}: {pure_message}",
            f"{path}:{line}: {native_message}",
        )


@pytest.mark.parametrize("progress", [True, False])
@pytest.mark.parametrize("projection", [{}, NO_PROJECTION])
def test_an_id_equal_to_its_source_is_stored_as_that_str(
    files: Files, bars: list[FakeBar], progress: bool, projection: dict[str, bool]
) -> None:
    document = import_po(files.po(), progress=progress, **projection)
    [(unit_id, unit)] = [(key, unit) for key, unit in document.data.items() if key == "World"]
    assert unit_id is unit.source


def _attribute_dicts(units: list[Data]) -> list[dict[str, str]]:
    found: list[dict[str, str]] = []
    for unit in units:
        assert unit.tags is not None
        for tie in [*unit.tags.source_tag_map.values(), *unit.tags.target_tag_map.values()]:
            found.append(tie.attributes)
    return found


@pytest.mark.parametrize("road", ["progress", "quiet", "stream"])
def test_equal_placeholder_records_each_own_their_attributes(
    road: str, files: Files, bars: list[FakeBar]
) -> None:
    # Many entries with the same placeholder at the same place: their records are equal, and
    # a change to the attributes of one shows in none of the others.
    entries = "".join(
        f'#, python-brace-format\nmsgid "Hello {{name}} {i}"\nmsgstr "Hallo {{name}} {i}"\n\n'
        for i in range(300)
    )
    path = files.po("same.po", 'msgid ""\nmsgstr ""\n"Language: de\\n"\n\n' + entries)
    if road == "stream":
        units = [unit for _, unit in stream_po(path).items]
    else:
        units = list(import_po(path, progress=road == "progress").data.values())
    dicts = _attribute_dicts(units)
    assert len(dicts) == 600 and len({id(each) for each in dicts}) == 600
    expected = dict(dicts[0])
    assert expected["vemra.placeholder.key"] == "name"
    assert all(each == expected for each in dicts)
    dicts[0]["vemra.placeholder.key"] = "changed"
    dicts[1].clear()
    assert all(each == expected for each in dicts[2:])


@pytest.mark.parametrize("progress", [True, False])
def test_a_projected_unit_and_its_id_share_the_msgid(files: Files, progress: bool) -> None:
    # The document holds each msgid once: the id it is stored under is the str of the unit's
    # "po_msgid", however the catalogue is read.
    entries = "".join(f'msgid "Open %s in {i}"\nmsgstr "Öffne %s in {i}"\n\n' for i in range(50))
    path = files.po("msgids.po", 'msgid ""\nmsgstr ""\n"Language: de\\n"\n\n' + entries)
    document = import_po(path, progress=progress)
    assert len(document.data) == 50
    for unit_id, unit in document.data.items():
        assert unit.source != unit_id and unit_id is unit.extensions["po_msgid"]


@pytest.mark.parametrize("road", ["progress", "quiet", "stream"])
def test_recurring_text_around_placeholders_is_one_str(
    road: str, files: Files, bars: list[FakeBar]
) -> None:
    # The text before each placeholder recurs from entry to entry and is held once (or a
    # second time after a text met once took its place); the text after it differs and is
    # each part's own.
    entries = "".join(
        f'msgid "Open <b>%s</b> in {i}"\nmsgstr "Öffne <b>%s</b> in {i}"\n\n' for i in range(40)
    )
    path = files.po("parts.po", 'msgid ""\nmsgstr ""\n"Language: de\\n"\n\n' + entries)
    if road == "stream":
        units = [unit for _, unit in stream_po(path).items]
    else:
        units = list(import_po(path, progress=road == "progress").data.values())
    tags = [unit.tags for unit in units]
    assert all(tag is not None for tag in tags)
    parts = [(tag.source_parts, tag.target_parts) for tag in tags if tag is not None]
    assert len(parts) == 40
    assert len({id(source[0].value) for source, _ in parts}) <= 2
    assert len({id(target[0].value) for _, target in parts}) <= 2
    assert [source[0].value for source, _ in parts] == ["Open <b>"] * 40
    assert [target[2].value for _, target in parts] == [f"</b> in {i}" for i in range(40)]
