"""The projection of extracted units against a reference that sends every unit through the
engine: units the engine cannot change now skip it, and nothing of any projected value, its
types or the errors raised may show it.

The inputs are the repository's own reader files, generated PO and TMX files shaped like the
benchmarks' corpora, and hand-made units at the edges of what skips the engine. Whole PO
imports, whose reader projects placeholders as it reads, are compared with materialising the
file first and projecting its units after, over the repository's catalogues, the benchmarks'
generated files and files with units whose projection fails. Streaming TMX passes, whose reader
projects the placeholders of each batch's plain units as it reads them, are compared with the
same pass read unprojected and every unit projected after it."""

from __future__ import annotations

import copy
import dataclasses
import functools
import importlib.util
import itertools
import sys
from collections.abc import Callable, Iterator
from enum import Enum
from pathlib import Path
from typing import Any

import pytest

import vemra.importers
from vemra import _travex
from vemra.data.structure import (
    HEADER_FIELDS,
    AdjacentContext,
    BaseStructure,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from vemra.parsers import projection
from vemra.parsers.interchange import (
    open_native_po_reader,
    try_native_materialize,
    try_native_po_materialize,
)
from vemra.parsers.tmx.extraction import TmxExtractor
from vemra.parsers.tmx.models import TmxParseMode
from vemra.parsers.xliff.extraction import _HEADER_COPY_ORDER, XliffExtractor
from vemra.placeholders import PlaceholderSyntax
from vemra.placeholders import project_data as project_placeholder_data
from vemra.types.content import TagSyntax, UnsupportedTagPolicy, _ProjectionOptions

ROOT = Path(__file__).resolve().parents[2]
RAW = {"include_tags": False, "runtime_placeholders": False, "inline_placeholders": False}

# Default options first, then each placeholder option, then every tag syntax under every policy.
PLACEHOLDER_OPTIONS: list[dict[str, Any]] = [
    {},
    {"runtime_placeholders": False},
    {"inline_placeholders": False},
    {"runtime_placeholders": False, "inline_placeholders": False},
    {"placeholder_syntaxes": (PlaceholderSyntax.PYTHON_BRACE,)},
    {"placeholder_syntaxes": ["c-printf", "qt-arg", "shell-parameter"]},
    {"placeholder_syntaxes": ("lisp", "swift-interpolation", "java-formatter")},
    {"placeholder_syntaxes": tuple(PlaceholderSyntax)},
    {"placeholder_syntaxes": ()},
    {"placeholder_syntaxes": ("C_Printf",)},  # an alias form only the engine knows
    {"placeholder_syntaxes": ("no-such-syntax",)},
]
TAG_OPTIONS: list[dict[str, Any]] = [
    {"include_tags": True, "tag_syntax": syntax, "unsupported_tags": policy}
    for syntax, policy in itertools.product(TagSyntax, UnsupportedTagPolicy)
]
OPTIONS = PLACEHOLDER_OPTIONS + TAG_OPTIONS + [{**TAG_OPTIONS[1], "runtime_placeholders": False}]


def options_of(extra: dict[str, Any], native_syntax: TagSyntax) -> dict[str, Any]:
    options: dict[str, Any] = {
        "include_tags": False,
        "tag_syntax": TagSyntax.NATIVE,
        "unsupported_tags": UnsupportedTagPolicy.ERROR,
        "native_syntax": native_syntax,
    }
    options.update(extra)
    return options


def engine_step(filled: Data, options: dict[str, Any]) -> Data:
    """The placeholder step as it was: every unit through the engine, or none at all."""
    runtime = options.get("runtime_placeholders", True)
    inline = options.get("inline_placeholders", True)
    if not runtime and not inline:
        return filled
    flags = filled.extensions.get("flags")
    return project_placeholder_data(
        filled,
        runtime_placeholders=runtime,
        inline_placeholders=inline,
        syntaxes=options.get("placeholder_syntaxes"),
        gettext_flags=(flags,) if flags else None,
    )


def render(projected: Data, options: dict[str, Any]) -> None:
    projection._project_data_in_place(
        projected,
        tag_syntax=options["tag_syntax"],
        native_syntax=options["native_syntax"],
        unsupported_tags=options["unsupported_tags"],
    )


def reference(data: Data, options: dict[str, Any]) -> Data:
    """One unit as `project_items` made it when every unit went through the engine."""
    if not (
        options["include_tags"]
        or options.get("runtime_placeholders", True)
        or options.get("inline_placeholders", True)
    ):
        return data
    filled, code_only = projection._with_code_only_texts(data)
    projected = engine_step(filled, options)
    if options["include_tags"] and (
        projected.tags is not None or projection._has_target_tags(projected)
    ):
        render(projected, options)
    projection._restore_empty_texts(projected, code_only)
    return projected


def reference_single(data: Data, options: dict[str, Any]) -> Data:
    """One unit as `project_data` made it: always a copy, always rendered."""
    filled, code_only = projection._with_code_only_texts(data)
    projected = engine_step(filled, options)
    if projected is filled:
        projected = copy.deepcopy(filled)
    render(projected, options)
    projection._restore_empty_texts(projected, code_only)
    return projected


def shape(value: object) -> object:
    """`value` as nested tuples that name every type on the way, so that an equal value of
    another type (a str subclass, a bool for an int) shows."""
    kind = type(value).__qualname__
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        fields = tuple(
            (field.name, shape(getattr(value, field.name))) for field in dataclasses.fields(value)
        )
        return (kind, fields)
    if isinstance(value, dict):
        return (kind, tuple((shape(key), shape(item)) for key, item in value.items()))
    if isinstance(value, (list, tuple)):
        return (kind, tuple(shape(item) for item in value))
    if isinstance(value, Enum):
        return (kind, value.value)
    return (kind, value)


def outcome(
    run: Callable[[Data, dict[str, Any]], Data], data: Data, options: dict[str, Any]
) -> object:
    try:
        return ("value", shape(run(copy.deepcopy(data), options)))
    except Exception as error:  # noqa: BLE001 - the error is what is compared
        return ("error", type(error).__name__, str(error))


def current(data: Data, options: dict[str, Any]) -> Data:
    [(unit_id, projected)] = projection.project_items([("u", data)], **options)
    assert unit_id == "u"
    return projected


def current_single(data: Data, options: dict[str, Any]) -> Data:
    keywords = {key: value for key, value in options.items() if key != "include_tags"}
    return projection.project_data(data, **keywords)


def assert_same_projection(units: list[tuple[str, Data]], native_syntax: TagSyntax) -> None:
    for extra in OPTIONS:
        options = options_of(extra, native_syntax)
        for unit_id, data in units:
            now = outcome(current, data, options)
            assert now == outcome(reference, data, options), (unit_id, extra)
            if extra.get("include_tags"):
                now = outcome(current_single, data, options)
                assert now == outcome(reference_single, data, options), (unit_id, extra)


# Repository files, read without any projection.

NATIVE_SYNTAXES = {
    ".po": TagSyntax.HTML,
    ".tmx": TagSyntax.TMX_14,
    ".xlf": TagSyntax.XLIFF_12,
    ".vemra": TagSyntax.NATIVE,
}


def raw_units(path: Path) -> list[tuple[str, Data]]:
    suffix = path.suffix
    if suffix == ".po":
        document = vemra.importers.import_po(str(path), progress=False, **RAW)
    elif suffix == ".tmx":
        document = vemra.importers.import_tmx(str(path), progress=False, **RAW)
    elif suffix == ".xlf":
        document = vemra.importers.import_xliff(str(path), progress=False, **RAW)
    else:
        document = vemra.importers.import_vemra(str(path), progress=False, **RAW)
    return list(document.data.items())


def repository_files() -> Iterator[Path]:
    for suffix in NATIVE_SYNTAXES:
        for path in sorted(ROOT.glob(f"**/*{suffix}")):
            if not {".venv", "build", "node_modules"} & set(path.relative_to(ROOT).parts):
                yield path


def readable_files() -> list[tuple[Path, list[tuple[str, Data]]]]:
    found: list[tuple[Path, list[tuple[str, Data]]]] = []
    for path in repository_files():
        try:
            units = raw_units(path)
        except Exception:  # noqa: BLE001,S112 - the files that are made to be refused
            continue
        if units:
            found.append((path, units))
    return found


def test_repository_files_project_as_before() -> None:
    files = readable_files()
    # The readers' own corpora are there: a missing glob would make this test empty.
    assert {path.suffix for path, _ in files} == set(NATIVE_SYNTAXES)
    assert sum(len(units) for _, units in files) > 100
    for path, units in files:
        assert_same_projection(units, NATIVE_SYNTAXES[path.suffix])


# Generated files, shaped like the benchmarks' PO and TMX corpora.


def generated_po(count: int) -> str:
    lines = [
        'msgid ""',
        'msgstr ""',
        '"Language: de\\n"',
        '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"',
        "",
    ]
    for i in range(count):
        if i % 20 == 0:
            lines += [
                "#, python-format",
                f'msgctxt "menu {i}"',
                f'msgid "%(count)d file in folder {i}"',
                f'msgid_plural "%(count)d files in folder {i}"',
                f'msgstr[0] "%(count)d Datei im Ordner {i}"',
                f'msgstr[1] "%(count)d Dateien im Ordner {i}"',
                "",
            ]
            continue
        flag = ["#, fuzzy, c-format"] if i % 3 == 0 else []
        tail = [" {0}", " $HOME", " 50%", " ~a", " \\\\(x)", " <b>bold</b>", ""][i % 7]
        lines += [
            f"# Translator note {i}",
            f"#. Shown in dialog {i}",
            f"#: src/module_{i}/view.py:{i + 1}",
            *flag,
            f'msgid "Open the \\"settings\\" page for item {i} – ünïcödé{tail}"',
            f'msgstr "Öffne die Seite für Eintrag {i} – ✓{tail if i % 2 else ""}"',
            "",
        ]
    return "\n".join(lines)


def generated_tmx(count: int) -> str:
    units: list[str] = []
    for i in range(count):
        if i % 10 == 0:
            units.append(
                f'<tu tuid="u{i}"><tuv xml:lang="en-US"><seg>Open <bpt i="1">&lt;b&gt;</bpt>'
                f'file {i}<ept i="1">&lt;/b&gt;</ept> in %(folder)s <ph x="2">&lt;br/&gt;</ph>'
                f'</seg></tuv><tuv xml:lang="de-DE"><seg>Öffne <bpt i="1">&lt;b&gt;</bpt>Datei '
                f'{i}<ept i="1">&lt;/b&gt;</ept></seg></tuv></tu>'
            )
            continue
        placeholder = " {0}" if i % 3 == 0 else ""
        units.append(
            f'<tu tuid="u{i}"><prop type="x-note">n{i}</prop><tuv xml:lang="en-US"><seg>'
            f"Settings page for item {i} – ünïcödé{placeholder}</seg></tuv>"
            f'<tuv xml:lang="de-DE"><seg>Einstellungsseite {i} – ✓{placeholder}</seg></tuv></tu>'
        )
    body = "\n".join(units)
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" '
        'creationtoolversion="1" segtype="sentence" o-tmf="t" adminlang="en-US" '
        f'srclang="en-US" datatype="plaintext"/><body>\n{body}\n</body></tmx>\n'
    )


@pytest.mark.parametrize(
    ("name", "make", "count"),
    [("bench.po", generated_po, 400), ("bench.tmx", generated_tmx, 300)],
)
def test_generated_files_project_as_before(
    name: str, make: Callable[[int], str], count: int, temp_file: Callable[..., Path]
) -> None:
    path = temp_file(make(count), name)
    units = raw_units(path)
    assert len(units) >= count
    assert_same_projection(units, NATIVE_SYNTAXES[path.suffix])


# Units at the edges of what skips the engine.


class Text(str):
    """A str of another type: the engine's copy is a plain str."""


def edge_units() -> list[tuple[str, Data]]:
    def plain(**fields: Any) -> Data:
        return Data("Plain text", **fields)

    units: dict[str, Data] = {
        "plain": plain(),
        "ascii-target": Data("Save", target="Sichern"),
        "non-ascii": Data("Größe ändern", target="Ändern ✓"),
        "surrogate-source": Data("bad \ud800 text"),
        "surrogate-target": Data("fine", targets={"de": TargetData("bad \udfff")}),
        "surrogate-locale": Data("fine", targets={"d\ud800": TargetData("gut")}),
        "surrogate-comment": plain(comments=[Comment("note \ud800")]),
        "surrogate-extension": plain(extensions={"k": "v\ud800"}),
        "str-subclass-source": Data(Text("Plain text")),
        "str-subclass-extension": plain(extensions={"k": Text("v")}),
        "int-extension": plain(extensions={"k": 3}),
        "int-extension-key": plain(extensions={3: "v"}),
        "none-extension": plain(extensions={"k": None}),
        "bool-meta": plain(meta=Meta(usage_count=True)),
        "huge-meta": plain(meta=Meta(max_length=1 << 70)),
        "negative-meta": plain(meta=Meta(min_length=-(1 << 63))),
        "meta-extension": plain(meta=Meta(created="2024", extensions={"x": 1})),
        "full-record": Data(
            "Everything but placeholders",
            target="Alles",
            targets={
                "fr": TargetData(
                    "Tout",
                    TranslationStatus.TRANSLATED,
                    plural=Plural("one", 1, PluralCategory.ONE, {"p": "q"}),
                    meta=Meta(3, "a", "b", "c", "d", 10, 1, {"m": "n"}),
                    comments=[
                        Comment("c", "t", Origin("s", "p", "i", {"o": "r"}), "k", {"e": "f"})
                    ],
                    extensions={"x": "y"},
                ),
                "de": TargetData(None),
            },
            plural=Plural("other", None, None),
            status=TranslationStatus.REVIEWED,
            comments=[Comment("note")],
            previous_context=AdjacentContext("p1", "before", None, {"a": "b"}),
            next_context=AdjacentContext(None, None, "after"),
            extensions={"flags": "python-format", "references": "a.py:1"},
        ),
        "flags-only": plain(extensions={"flags": "c-format, no-python-format"}),
        "junk-comment": plain(comments=["not a comment"]),
        "junk-target": Data("x", targets={"de": "not a target"}),
        "tags-without-placeholders": Data("Bold", tags=Tags(source_parts=[TextPart("Bold")])),
        "target-tags-without-text": Data("x", targets={"de": TargetData(None, tags=TargetTags())}),
        "long": Data("a" * ((1 << 20) + 1)),
        "token-lookalike": Data("{VEMRA_P1} text"),
        "percent-escape": Data("100%% sure"),
        "url-escape": Data("see http://example.com/a%20b"),
    }
    for character in "{$%\\~":
        units[f"candidate {character}"] = Data(f"a {character}1 b", target=f"c {character}x")
    return list(units.items())


def test_edge_units_project_as_before() -> None:
    assert_same_projection(edge_units(), TagSyntax.HTML)


def test_syntaxes_read_once_per_unit_as_before() -> None:
    # A one-shot iterator of syntaxes serves the first unit only, with or without the engine.
    pairs = [("a", Data("Plain")), ("b", Data("{name} %s"))]
    for extra in ({}, {"runtime_placeholders": False}):
        options = options_of(
            {"placeholder_syntaxes": iter(("python-brace",)), **extra}, TagSyntax.HTML
        )
        current = list(projection.project_items(copy.deepcopy(pairs), **options))
        options["placeholder_syntaxes"] = iter(("python-brace",))
        before = []
        syntaxes = options["placeholder_syntaxes"]
        for unit_id, data in copy.deepcopy(pairs):
            options["placeholder_syntaxes"] = tuple(syntaxes)
            before.append((unit_id, reference(data, options)))
        assert shape(current) == shape(before)


# Whole imports: the native reader projects the placeholders of each unit as it reads (PO with
# and without progress, TMX and XLIFF when it reads the file whole), against the road of
# materialising the file first and projecting every unit after.

BENCHMARKS = ROOT / "benchmarks"


def benchmark_module(name: str) -> Any:
    """A benchmark script as a module; the benchmarks import each other from their folder."""
    spec = importlib.util.spec_from_file_location(f"_benchmark_{name}", BENCHMARKS / f"{name}.py")
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    saved = list(sys.path)
    try:
        spec.loader.exec_module(module)
    finally:
        sys.path[:] = saved
    return module


def import_now(path: Path, extra: dict[str, Any], progress: bool = False) -> BaseStructure:
    importer = {
        ".po": vemra.importers.import_po,
        ".tmx": vemra.importers.import_tmx,
        ".xlf": vemra.importers.import_xliff,
    }[path.suffix]
    return importer(str(path), progress=progress, **extra)


def projection_options(extra: dict[str, Any]) -> _ProjectionOptions:
    options = options_of(extra, TagSyntax.HTML)
    return _ProjectionOptions(
        options["include_tags"],
        options["tag_syntax"],
        options["unsupported_tags"],
        options.get("runtime_placeholders", True),
        options.get("inline_placeholders", True),
        options.get("placeholder_syntaxes"),
    )


def read_in_batches_then_projected(path: Path, extra: dict[str, Any]) -> BaseStructure:
    """A PO file read batch by batch, every unit of a batch projected after it was read, as
    `import_po` with progress did."""
    reader = open_native_po_reader(str(path), None, None, "auto")
    units: dict[str, Data] = {}
    try:
        while batch := reader.read_batch(vemra.importers._NATIVE_PO_BATCH_SIZE):
            projected = projection._project_items_with(
                iter(batch), projection_options(extra), TagSyntax.HTML
            )
            vemra.importers._store_projected(units, projected)
    finally:
        reader.close()
    return vemra.importers._po_header_structure(reader, units)


def materialized_then_projected(path: Path, extra: dict[str, Any]) -> BaseStructure:
    """The whole file read first, then every unit projected, as the importers did."""
    projection_options_ = projection_options(extra)
    if path.suffix == ".po":
        document = try_native_po_materialize(str(path))
        native_syntax = TagSyntax.HTML
    else:
        input_format = "tmx" if path.suffix == ".tmx" else "xliff"
        vemra.importers._validate_xml_root(str(path), input_format)
        materialized = try_native_materialize(str(path), input_format)
        if materialized is None:
            # Declined: both roads read the file with the package's own reader.
            return import_now(path, extra)
        document = materialized
        native_syntax = (
            TagSyntax.TMX_14
            if path.suffix == ".tmx"
            else vemra.importers._xliff_native_syntax(document.extensions)
        )
    return vemra.importers._project_materialized(
        document, native_syntax=native_syntax, **projection_options_.keywords()
    )


def document_outcome(make: Callable[[], BaseStructure]) -> object:
    try:
        document = make()
    except Exception as error:  # noqa: BLE001 - the error is what is compared
        return ("error", type(error).__name__, str(error))
    # The ids in order with their types, then every field of the document.
    return ("value", shape(list(document.data)), shape(document))


def assert_imports_as_before(path: Path) -> int:
    """Compares every option set on `path`; the number of units read."""
    units = 0
    for extra in OPTIONS:
        before = document_outcome(functools.partial(materialized_then_projected, path, extra))
        now = document_outcome(functools.partial(import_now, path, extra))
        assert now == before, (path.name, extra)
        if path.suffix == ".po":
            # With progress the reader projects each batch as it reads it.
            batched = document_outcome(functools.partial(import_now, path, extra, True))
            before = document_outcome(
                functools.partial(read_in_batches_then_projected, path, extra)
            )
            assert batched == before, (path.name, extra, "progress")
        if before[0] == "value":
            units = max(units, len(before[1][1]))
    return units


@pytest.mark.parametrize("suffix", [".po", ".tmx", ".xlf"])
def test_whole_imports_of_repository_files_project_as_before(suffix: str) -> None:
    files = [path for path in repository_files() if path.suffix == suffix]
    units = [assert_imports_as_before(path) for path in files]
    # Readable files with units among them, so the comparison is not one of errors only.
    assert len(files) > 3 and sum(units) > 30


@pytest.mark.parametrize(
    ("module", "count"),
    [
        # Past the 2,048 units of a batch read with progress.
        ("po_read", 2200),
        ("projection", 700),
        ("import_pipeline", 300),
        ("tmx_large", 400),
        ("tmx_extract", 300),
    ],
)
def test_whole_imports_of_benchmark_files_project_as_before(
    module: str, count: int, tmp_path: Path
) -> None:
    benchmark = benchmark_module(module)
    if module == "import_pipeline":
        # Its catalogue and its catalogue where every entry has a placeholder.
        generated = benchmark.generate(tmp_path, count)
        paths = [generated["po"], generated["placeholders"]]
    elif module == "tmx_large":
        # The benchmark's main file (one unit in ten with inline codes) and its file of plain
        # units, both read whole by the native module.
        paths = [tmp_path / "bench.tmx", tmp_path / "bench-plain.tmx"]
        benchmark.generate(paths[0], count, benchmark.unit_text)
        benchmark.generate(paths[1], count, benchmark.plain_unit_text)
    else:
        paths = [tmp_path / ("bench.tmx" if module == "tmx_extract" else "bench.po")]
        benchmark.generate(paths[0], count)
    for path in paths:
        assert assert_imports_as_before(path) >= count


def po_entry(text: str, flags: str = "") -> str:
    flag_line = f"#, {flags}\n" if flags else ""
    return f'{flag_line}msgid "{text}"\nmsgstr "{text}"\n\n'


HEADER_ENTRY = 'msgid ""\nmsgstr ""\n"Language: de\\n"\n\n'
# Units whose projection fails in the reader, among units that project: the failure must come
# from the same unit, with the same error, as when every unit was projected after reading.
FAILING_PO: dict[str, str] = {
    "too-many-placeholders": po_entry("ok %s") + po_entry("%s" * 4097) + po_entry("{name} after"),
    "too-many-in-flagged-entry": po_entry("{0} fine", "python-brace-format")
    + po_entry("{0}" * 5000, "python-brace-format"),
    "long-placeholder": po_entry("before")
    + po_entry("{" + "a" * 70000 + "}")
    + po_entry("%(x" + "y" * 70000 + ")s", "python-format"),
    "deep-nesting": po_entry("{" * 80 + "x" + "}" * 80) + po_entry("%d"),
    "failure-last": po_entry("%s") * 3 + po_entry("$" + "{" * 100 + "}" * 100),
    # Failures in a later batch of the reading with progress, and a failure in the first
    # batch before an entry the reader refuses in the second (with progress the first is
    # met first, without it the reader's).
    "failure-after-a-batch": po_entry("{0} %s") * 2100 + po_entry("%s" * 4097),
    "failure-before-a-broken-entry": po_entry("%s" * 4097)
    + po_entry("{x}") * 2100
    + 'msgid "broken\n',
    "flags-switch-syntaxes": po_entry("%d and {0}", "no-c-format, python-brace-format")
    + po_entry("~a and %1", "lisp-format, qt-format"),
}


@pytest.mark.parametrize("name", FAILING_PO)
def test_po_imports_with_failing_units_project_as_before(
    name: str, temp_file: Callable[..., Path]
) -> None:
    path = temp_file(HEADER_ENTRY + FAILING_PO[name], f"{name}.po")
    assert_imports_as_before(path)


def test_a_failing_unit_is_reported_as_before(tmp_path: Path) -> None:
    # At least one of the files above fails under the default options, so the comparison of
    # errors is not vacuous.
    failing = []
    for name, text in FAILING_PO.items():
        path = tmp_path / f"{name}.po"
        path.write_text(HEADER_ENTRY + text, encoding="utf-8")
        if document_outcome(functools.partial(import_now, path, {}))[0] == "error":
            failing.append(name)
    assert "too-many-placeholders" in failing


def tmx_unit(tuid: str, text: str) -> str:
    return (
        f'<tu tuid="{tuid}"><tuv xml:lang="en-US"><seg>{text}</seg></tuv>'
        f'<tuv xml:lang="de-DE"><seg>{text}</seg></tuv></tu>\n'
    )


# The same for TMX files read whole, with repeated ids (the reader gives the later units ids of
# their own). Each with the outcome of the default import.
FAILING_TMX: dict[str, tuple[str, str]] = {
    "failing-first": (
        tmx_unit("a", "%s" * 4097) + tmx_unit("b", "{0}") + tmx_unit("a", "ok"),
        "error",
    ),
    "failing-last": (
        tmx_unit("a", "ok %s") + tmx_unit("b", "b") + tmx_unit("a", "{0}" * 5000),
        "error",
    ),
    "projecting": (tmx_unit("a", "ok %s") + tmx_unit("a", "{0} and ${x}"), "value"),
}


def tmx_document(body: str) -> str:
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" '
        'creationtoolversion="1" segtype="sentence" o-tmf="t" adminlang="en-US" '
        f'srclang="en-US" datatype="plaintext"/><body>\n{body}</body></tmx>\n'
    )


@pytest.mark.parametrize("name", FAILING_TMX)
def test_tmx_imports_with_failing_units_project_as_before(
    name: str, temp_file: Callable[..., Path]
) -> None:
    path = temp_file(tmx_document(FAILING_TMX[name][0]), f"{name}.tmx")
    # Read whole by the native module, so that its projection is what is compared.
    assert try_native_materialize(str(path), "tmx") is not None
    assert_imports_as_before(path)
    assert document_outcome(functools.partial(import_now, path, {}))[0] == FAILING_TMX[name][1]


# Streaming TMX passes: `stream_tmx` and the reader's own `extract`, whose native reader projects
# the placeholders of each batch's plain units as it reads them when the options allow, against
# the same pass read unprojected with every unit projected after it, as both did.

# Languages from the file in the full mode; a domain in the text mode; both languages given in
# the mode that reads statuses.
TMX_PASSES: list[dict[str, Any]] = [
    {},
    {"domain": "app", "mode": TmxParseMode.TEXT},
    {"source_language": "en-US", "target_language": "fr-FR", "mode": TmxParseMode.TEXT_WITH_STATUS},
]
# The reader has the document's header fields but the format version, and its own locales.
EXTRACTOR_HEADER = (
    *(name for name in HEADER_FIELDS if name != "format_version"),
    "native_source",
    "native_target",
)


def streamed(path: Path, arguments: dict[str, Any], extra: dict[str, Any], after: bool) -> Any:
    """`stream_tmx`'s items and a function giving its header; with `after` read unprojected
    and projected item by item."""
    if not after:
        document = vemra.importers.stream_tmx(str(path), **arguments, **extra)
        return document.items, functools.partial(header_of, document, HEADER_FIELDS)
    document = vemra.importers.stream_tmx(str(path), **arguments, **RAW)
    items = projection._project_items_with(
        document.items, projection_options(extra), TagSyntax.TMX_14
    )
    return items, functools.partial(header_of, document, HEADER_FIELDS)


def extracted(path: Path, arguments: dict[str, Any], extra: dict[str, Any], after: bool) -> Any:
    """The same for a pass of the TMX reader's `extract`, its header on the reader."""
    extractor = TmxExtractor(
        str(path),
        arguments.get("source_language"),
        arguments.get("target_language"),
        arguments.get("domain"),
        mode=arguments.get("mode", TmxParseMode.FULL),
    )
    if after:
        items = projection._project_items_with(
            extractor.extract(**RAW), projection_options(extra), TagSyntax.TMX_14
        )
    else:
        items = extractor.extract(**extra)
    return items, functools.partial(header_of, extractor, EXTRACTOR_HEADER)


def header_of(holder: Any, names: tuple[str, ...]) -> dict[str, Any]:
    return {name: getattr(holder, name) for name in names}


def pass_outcome(run: Callable[[], Any]) -> object:
    """The items of a pass in order, then its header; or the items before its error and the
    error."""
    seen: list[object] = []
    try:
        items, header = run()
        for item in items:
            seen.append(shape(item))
    except Exception as error:  # noqa: BLE001 - the error is what is compared
        return ("error", type(error).__name__, str(error), seen)
    return ("value", seen, shape(header()))


class ProjectedReads:
    """Counts the batches the native reader projected as it read them."""

    def __init__(
        self, monkeypatch: pytest.MonkeyPatch, name: str = "_read_interchange_batch_projected"
    ) -> None:
        self.batches = 0
        read = getattr(_travex, name)

        def counted(*args: Any) -> Any:
            result = read(*args)
            if result is not None:
                self.batches += 1
            return result

        monkeypatch.setattr(_travex, name, counted)


def assert_tmx_passes_as_before(path: Path, projected: ProjectedReads) -> int:
    """Compares both passes for every option set and reading of `path`; the most items a pass
    handed out. Only the options that ask for it have the reader project as it reads."""
    items = 0
    for arguments, extra, run in itertools.product(TMX_PASSES, OPTIONS, (streamed, extracted)):
        before = pass_outcome(functools.partial(run, path, arguments, extra, True))
        batches = projected.batches
        now = pass_outcome(functools.partial(run, path, arguments, extra, False))
        assert now == before, (path.name, arguments, extra, run.__name__)
        if not projection._projects_while_reading(projection_options(extra)):
            assert projected.batches == batches, (path.name, extra, run.__name__)
        items = max(items, len(before[1] if before[0] == "value" else before[3]))
    return items


def test_tmx_passes_of_repository_files_project_as_before(monkeypatch: pytest.MonkeyPatch) -> None:
    projected = ProjectedReads(monkeypatch)
    files = [path for path in repository_files() if path.suffix == ".tmx"]
    counts = [assert_tmx_passes_as_before(path, projected) for path in files]
    assert len(files) > 3 and sum(counts) > 10 and projected.batches > 0


# Streaming PO passes: `stream_po` and the units the asynchronous import's worker hands over,
# whose native reader projects the placeholders of each batch as it reads it when the options
# allow, against the same pass read unprojected with every unit projected after it, as both did.


def po_streamed(path: Path, extra: dict[str, Any], after: bool) -> Any:
    """`stream_po`'s items and a function giving its header; with `after` read unprojected
    and projected item by item."""
    document = vemra.importers.stream_po(str(path), **(RAW if after else extra))
    items = document.items
    if after:
        items = projection._project_items_with(items, projection_options(extra), TagSyntax.HTML)
    return items, functools.partial(header_of, document, HEADER_FIELDS)


def po_async_items(path: Path, extra: dict[str, Any], after: bool) -> Any:
    """The same for the item source of `import_po_async`, drawn on this thread."""
    items = vemra.importers._po_async_items(
        str(path), None, None, "auto", projection_options(RAW if after else extra)
    )
    if after:
        items = projection._project_items_with(items, projection_options(extra), TagSyntax.HTML)
    return items, dict


def assert_po_passes_as_before(path: Path, projected: ProjectedReads) -> int:
    """Compares both passes for every option set of `path`; the most items a pass handed out.
    Only the options that ask for it have the reader project as it reads."""
    items = 0
    for extra, run in itertools.product(OPTIONS, (po_streamed, po_async_items)):
        before = pass_outcome(functools.partial(run, path, extra, True))
        batches = projected.batches
        now = pass_outcome(functools.partial(run, path, extra, False))
        assert now == before, (path.name, extra, run.__name__)
        if not projection._projects_while_reading(projection_options(extra)):
            assert projected.batches == batches, (path.name, extra, run.__name__)
        items = max(items, len(before[1] if before[0] == "value" else before[3]))
    return items


def test_po_passes_of_repository_files_project_as_before(monkeypatch: pytest.MonkeyPatch) -> None:
    projected = ProjectedReads(monkeypatch, "_read_po_batch_projected")
    files = [path for path in repository_files() if path.suffix == ".po"]
    counts = [assert_po_passes_as_before(path, projected) for path in files]
    assert len(files) > 3 and sum(counts) > 30 and projected.batches > 0


@pytest.mark.parametrize(
    ("name", "text", "outcome"),
    [
        # Past the 256 units of a batch.
        ("streaming.po", generated_po(400), "value"),
        # The benchmark's catalogue where every entry has a placeholder.
        (
            "placeholders.po",
            "".join(
                benchmark_module("import_pipeline").placeholder_entry_text(i) for i in range(300)
            ),
            "value",
        ),
        *((f"{name}.po", HEADER_ENTRY + text, None) for name, text in FAILING_PO.items()),
    ],
)
def test_po_passes_of_generated_files_project_as_before(
    name: str,
    text: str,
    outcome: str | None,
    temp_file: Callable[..., Path],
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    path = temp_file(text, name)
    projected = ProjectedReads(monkeypatch, "_read_po_batch_projected")
    assert assert_po_passes_as_before(path, projected) > 0
    assert projected.batches > 0
    if outcome is not None:
        assert pass_outcome(functools.partial(po_streamed, path, {}, False))[0] == outcome


def test_a_failing_po_unit_comes_after_the_units_before_it(temp_file: Callable[..., Path]) -> None:
    # The reader projects the whole batch ahead; the unit that fails still fails when drawn.
    path = temp_file(HEADER_ENTRY + po_entry("{0} %s") * 300 + po_entry("%s" * 4097), "late.po")
    found = pass_outcome(functools.partial(po_streamed, path, {}, False))
    assert found[0] == "error" and len(found[3]) == 300


def streaming_tmx(count: int, failing: int | None = None) -> str:
    """Units past a batch: complex ones with inline codes or a PO plural, plain ones with
    placeholders of several syntaxes, several target locales (not every unit has each),
    repeated ids, statuses and properties; with `failing`, that unit fails to project."""
    tails = [" {0}", " %s", " $HOME", " %(count)d", " ~a", " %1", "", " {{x}} 50%"]
    units: list[str] = []
    for i in range(count):
        tuid = f"u{i - 1}" if i % 7 == 6 else f"u{i}"
        text = "%s" * 4097 if i == failing else f"Item {i} – ünïcödé{tails[i % len(tails)]}"
        if i % 10 == 0:
            units.append(
                f'<tu tuid="{tuid}"><tuv xml:lang="en-US"><seg>Open <bpt i="1">&lt;b&gt;</bpt>'
                f'{text}<ept i="1">&lt;/b&gt;</ept></seg></tuv><tuv xml:lang="de-DE"><seg>'
                f'Öffne <ph x="2">&lt;br/&gt;</ph>{text}</seg></tuv></tu>'
            )
            continue
        if i % 25 == 1:
            units.append(
                f'<tu tuid="{tuid}"><prop type="x-po-msgid-plural">{text}s</prop>'
                f'<prop type="x-po-plural-index">1</prop><tuv xml:lang="en-US"><seg>{text}</seg>'
                f'</tuv><tuv xml:lang="de-DE"><seg>{text}</seg></tuv></tu>'
            )
            continue
        # A property makes the unit complex when it is read in full.
        status = f'<prop type="x-status">{["translated", "draft", "final"][i % 3]}</prop>'
        status = status if i % 5 == 2 else ""
        french = (
            ""
            if i % 4 == 0
            else f'<tuv xml:lang="fr-FR"><seg>Élément {i}{tails[i % 3]}</seg></tuv>'
        )
        units.append(
            f'<tu tuid="{tuid}">{status}<tuv xml:lang="en-US"><seg>{text}</seg></tuv>'
            f'<tuv xml:lang="de-DE"><seg>{"" if i % 9 == 0 else text}</seg></tuv>{french}</tu>'
        )
    return tmx_document("\n".join(units) + "\n")


def coded_unit(tuid: str, source: str, target: str, french: str | None = None) -> str:
    french_variant = "" if french is None else f'<tuv xml:lang="fr-FR"><seg>{french}</seg></tuv>'
    return (
        f'<tu {tuid}><tuv xml:lang="en-US"><seg>{source}</seg></tuv>'
        f'<tuv xml:lang="de-DE"><seg>{target}</seg></tuv>{french_variant}</tu>\n'
    )


# Segments with inline codes that the native reader reads along with the text, each written as
# a source, a target and a French target (or none).
NATIVE_CODES: list[tuple[str, str, str | None]] = [
    (
        'Open <bpt i="1">&lt;b&gt;</bpt>file %s<ept i="1">&lt;/b&gt;</ept> now',
        'Öffne <bpt i="1">&lt;b&gt;</bpt>Datei %s<ept i="1">&lt;/b&gt;</ept>',
        None,
    ),
    # Containers, nested, with and without a pair of their own, around text and codes.
    ('a <hi x="1" type="b">b {0} <hi>c</hi> d<ph>p</ph></hi> e', "plain {0}", "a <sub>b</sub> c"),
    # A code's children and their tails are dropped; its text ends at the first child node.
    (
        '<bpt i="1">&lt;a href="<sub>link <ph>x</ph></sub>" tail&gt;</bpt>x<ept i="1">&lt;/a&gt;</ept>',
        'y <ph>a<!-- note -->b</ph> z <ph><?pi x?>c</ph> w',
        None,
    ),
    # Isolated codes and their positions; pairs with one side only stand alone.
    (
        '<it pos="begin" x="1">&lt;i&gt;</it>start <it pos="END">&lt;/i&gt;</it> <it>?</it> e',
        'only <bpt i="5">[</bpt>open and <ept i="7">]</ept> close',
        'mixed <bpt i="2">(</bpt>one<ept i="2">)</ept> and <bpt i="3">[</bpt>two',
    ),
    # Pairs named by id, by an empty i, by both; unknown elements; empty ones.
    (
        '<bpt id="a">x</bpt>1<ept id="a">y</ept> <bpt i="" id="">p</bpt>2<ept i="">q</ept>',
        'a<foo bar="1">z</foo>b <ut>u</ut> <x/> <ph/> <hi i="1">c</hi><bpt i="1">d</bpt>e',
        None,
    ),
    # References, character references and CDATA in the texts and the codes' texts.
    (
        '&amp; <ph>&#x263A;<![CDATA[<br/>]]></ph> &lt; ü &#233;',
        '<ph type="a&amp;b" xml:lang="de">&quot;t&quot;</ph> %(name)s ${x}',
        None,
    ),
    # Positions in code points past non-ASCII text and placeholders inside the codes.
    (
        'ünï 😀 <ph>%s</ph> ✓ <bpt i="1">{0}</bpt>b<ept i="1">$HOME</ept>',
        "plain target %d",
        '<ph>a</ph><ph>b</ph>text<ph>c</ph>',
    ),
]
# Markup the native reader leaves to the unit's XML: each unit is read by the package's reader.
XML_CODES: list[tuple[str, str, str | None]] = [
    ('a<!-- c --><ph>x</ph>b', "plain", None),
    ('a <v:ph xmlns:v="urn:x">x</v:ph> b', "plain", None),
    ('a <ph xmlns:v="urn:x" v:a="1">x</ph> b', "plain", None),
    ('a <ph type="a&#10;b\tc\nd">x</ph> b', "plain", None),
    ("plain", "<ph>x</ph>", None),
    ('a <ph>x</ph> b<?pi?>', "plain", None),
]


def inline_codes_tmx() -> str:
    units = [
        coded_unit(f'tuid="n{i}"', *case) for i, case in enumerate(NATIVE_CODES + XML_CODES)
    ]
    # Without a tuid, with a repeated one, with properties and notes, with two segments of one
    # tuv, two source tuvs and two tuvs of one target locale.
    units.append(coded_unit("", "no <ph>id</ph>", "kein <ph>id</ph>"))
    units.append(coded_unit('tuid="n0"', "again <ph>x</ph>", "wieder"))
    units.append(
        '<tu tuid="p"><prop type="x-status">draft</prop><note>n</note><tuv xml:lang="en-US">'
        '<seg>a <ph>x</ph></seg></tuv><tuv xml:lang="de-DE"><seg>b</seg></tuv></tu>\n'
    )
    units.append(
        '<tu tuid="s"><tuv xml:lang="en-US"><seg>a <ph>x</ph></seg><seg>b</seg></tuv>'
        '<tuv xml:lang="en-US"><seg>c</seg></tuv><tuv xml:lang="de-DE"><seg>d <ph>y</ph></seg>'
        '</tuv><tuv xml:lang="de-DE"><seg>e</seg></tuv></tu>\n'
    )
    return tmx_document("".join(units))


def test_native_codes_read_as_the_unit_xml_walked(temp_file: Callable[..., Path]) -> None:
    # Read whole, the native module makes the units with their codes; streamed unprojected, the
    # package's reader walks each unit's XML.
    native_file = temp_file(
        tmx_document("".join(coded_unit(f'tuid="n{i}"', *c) for i, c in enumerate(NATIVE_CODES))),
        "native.tmx",
    )
    for arguments in TMX_PASSES:
        mode = arguments.get("mode", TmxParseMode.FULL)
        document = try_native_materialize(
            str(native_file),
            "tmx",
            source_language=arguments.get("source_language"),
            target_language=arguments.get("target_language"),
            domain=arguments.get("domain"),
            mode=mode.value,
        )
        assert document is not None, arguments
        walked = vemra.importers.stream_tmx(str(native_file), **arguments, **RAW).items
        assert shape(list(document.data.items())) == shape(list(walked)), arguments
    for i, case in enumerate(XML_CODES):
        path = temp_file(tmx_document(coded_unit(f'tuid="x{i}"', *case)), f"xml-{i}.tmx")
        assert try_native_materialize(str(path), "tmx") is None, case


@pytest.mark.parametrize(
    ("name", "text", "outcome"),
    [
        # Past the 256 units of a batch.
        ("streaming.tmx", streaming_tmx(270), "value"),
        # A unit failing in the second batch, among plain and complex units before and after.
        ("failing.tmx", streaming_tmx(270, failing=263), "error"),
        # The same where the failing unit has inline codes.
        ("failing-coded.tmx", streaming_tmx(270, failing=260), "error"),
        ("inline-codes.tmx", inline_codes_tmx(), "value"),
        *(
            (f"{name}.tmx", tmx_document(units), outcome)
            for name, (units, outcome) in FAILING_TMX.items()
        ),
    ],
)
def test_tmx_passes_of_generated_files_project_as_before(
    name: str,
    text: str,
    outcome: str,
    temp_file: Callable[..., Path],
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    path = temp_file(text, name)
    projected = ProjectedReads(monkeypatch)
    assert assert_tmx_passes_as_before(path, projected) == text.count("<tu ")
    assert projected.batches > 0
    # Under the default options the file reads, or fails where a unit cannot be projected.
    assert pass_outcome(functools.partial(streamed, path, {}, {}, False))[0] == outcome


# Streaming XLIFF passes: the native reader makes the units of XLIFF 1.2 records whose inline
# codes and notes it read with their texts; every pass must give what the package's reader gave
# walking each such unit's XML, under every option set, header and errors included.


class XliffUnitsMade:
    """Counts the units the native reader made; with `declined` it makes none (it answers
    None, as for a stand-in reader), so that every record with codes is walked as XML."""

    def __init__(self, monkeypatch: pytest.MonkeyPatch, declined: bool) -> None:
        self.units = 0
        read = _travex._read_interchange_batch_projected

        def counted(*args: Any) -> Any:
            if declined:
                return None
            result = read(*args)
            if result is not None:
                self.units += sum(1 for item in result[0] if len(item) == 2)
            return result

        monkeypatch.setattr(_travex, "_read_interchange_batch_projected", counted)


XLIFF_HEADER = ("version", *_HEADER_COPY_ORDER, "extensions", "_gettext_plural_roots")


def xliff_pass(path: Path, extra: dict[str, Any]) -> Any:
    extractor = XliffExtractor(str(path))
    return extractor.extract(**extra), functools.partial(header_of, extractor, XLIFF_HEADER)


def xliff_outcomes(path: Path, monkeypatch: pytest.MonkeyPatch, declined: bool) -> tuple[Any, int]:
    """Every option set's pass outcome over `path`, and the units the native reader made."""
    with monkeypatch.context() as patch:
        made = XliffUnitsMade(patch, declined)
        outcomes = [pass_outcome(functools.partial(xliff_pass, path, extra)) for extra in OPTIONS]
        return outcomes, made.units


def xliff_unit(attributes: str, source: str, target: str | None, notes: str = "") -> str:
    target_element = "" if target is None else f'<target state="translated">{target}</target>'
    return f"<trans-unit {attributes}><source>{source}</source>{target_element}{notes}</trans-unit>"


def xliff_document(units: str, target_language: str | None = "de-DE") -> str:
    target = "" if target_language is None else f' target-language="{target_language}"'
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">\n'
        f'<file original="app.txt" source-language="en-US"{target} datatype="plaintext"><body>\n'
        f"{units}\n</body></file>\n</xliff>\n"
    )


# Units whose codes and notes the native reader reads with their texts: (source, target, notes).
XLIFF_NATIVE_UNITS: list[tuple[str, str | None, str]] = [
    (
        'Press <g id="1" ctype="bold">Save</g> now<x id="2"/>.',
        'Drücke <g id="1" ctype="bold">Speichern</g><x id="2"/>',
        "<note>Kontext</note>",
    ),
    # Containers nested, typed by ctype or type in any case, empty, without a pair of their own.
    (
        '<g ctype="x-italic">a <mrk mtype="term">b</mrk> <g id="7" ctype="FMT:Strong">c</g></g><g/>',
        '<pc type="fmt">p</pc> <sub>s</sub> <g ctype="">e</g> <g type="EM">f</g>',
        "",
    ),
    # An atomic code's text ends at its first child; its children and their tails are dropped.
    (
        '<ph id="1">&lt;b&gt;<sub>x<ph>y</ph></sub>tail</ph>x <bpt id="5">[</bpt>b<ept id="5">]</ept>',
        'only <bpt id="8">[</bpt>open <bx rid="3"/>t<ex rid="3"/> <it id="9" pos="open">i</it>',
        "",
    ),
    # Pairs by start reference, isolated codes, xid, an empty ctype, unknown empty elements.
    (
        '<sc id="a"/>x<ec startRef="a"/> <sc id="b" isolated="yes"/>y <ph xid="q"/> <x ctype=""/>',
        '<x/> <foo/> <foo bar="1"/> z <em startRef="q"/>',
        "",
    ),
    # References, character references and CDATA; positions past non-ASCII text; placeholders.
    (
        '&amp; ünï 😀 <x id="1"/> <![CDATA[<c>]]> &#233;<ph>&#x263A;<![CDATA[<br/>]]></ph> %s {0}',
        ' %(name)s <x id="1"/> ${x} ✓',
        "",
    ),
    # Attributes in document order, those of the XML namespace among them, references resolved.
    (
        '<g id="1" xml:lang="de" ctype="bold">a</g> <x id="2" equiv-text="&quot;q&quot; &amp;"/>',
        None,
        "",
    ),
    # Notes alone: trimmed, their kinds by `from`, an empty one, references in the text.
    (
        "plain {0} text",
        "schlicht {0}",
        '<note from="po-translator">  Übersetzer  </note><note>Dev &amp; co</note>'
        '<note from="developer">d</note><note from=" PO Translator ">x</note><note/>'
        '<note from="Po_Translator">\u3000y\u00a0</note>',
    ),
    # A state in capitals, codes in the target alone.
    ("plain", 'Ziel <x id="1"/> <g id="2">g</g>', "<note>n</note>"),
]
# The unit attributes of the native units, in turn: an id, none, a repeated one, a space.
XLIFF_NATIVE_ATTRIBUTES = ['id="n{i}"', "", 'id="n0"', 'id="n{i}" xml:space="preserve"']

# Units the native reader leaves to their XML, each alone in a file: (attributes, source, target,
# notes, target language).
XLIFF_XML_UNITS: list[tuple[str, str, str | None, str, str | None]] = [
    ('id="a"', "a<!-- c --><x/>b", None, "", "de"),
    ('id="a"', 'a <v:x xmlns:v="urn:x"/> b', None, "", "de"),
    ('id="a"', 'a <x xmlns:v="urn:x" v:a="1"/> b', None, "", "de"),
    ('id="a"', 'a <x equiv-text="a&#10;b\tc"/> b', None, "", "de"),
    ('id="a"', "a <foo>z</foo> b", None, "", "de"),
    # An element of no known kind whose content is unknown when it starts.
    ('id="a"', "a <foo></foo> b", None, "", "de"),
    ('id="a"', "plain", "<x/>", "", "de"),
    ('id="a"', "a <x/>", "b<?pi x?>", "", "de"),
    ('id="a"', "plain", None, "<note>a<b/>c</note>", "de"),
    ('id="a"', "plain", None, "<note>a<!-- c -->c</note>", "de"),
    ('id="a"', "plain", None, '<note v:from="x" xmlns:v="urn:x">n</note>', "de"),
    ('id="a"', "plain", None, '<note from="po-\ttranslator">n</note>', "de"),
    ('id="a"', "a <x/></source><source>b", None, "", "de"),
    ('id="a[0]"', "a <x/>", None, "", "de"),
    ('id="a&#93;"', "a <x/>", None, "", "de"),
    ('id="a" restype="x-gettext-plurals"', "a <x/>", None, "", "de"),
    ('id="a" space="preserve"', "a <x/>", None, "", "de"),
    ('id="a" xml:space=""', "a <x/>", None, "", "de"),
    ('id="a"', "a <x/>", "b", "", None),
    (
        'id="a"',
        "a <x/>",
        "b",
        '<context-group><context context-type="x-po-flags">fuzzy</context></context-group>',
        "de",
    ),
]


def xliff_native_file() -> str:
    units = [
        xliff_unit(XLIFF_NATIVE_ATTRIBUTES[i % len(XLIFF_NATIVE_ATTRIBUTES)].format(i=i), *case)
        for i, case in enumerate(XLIFF_NATIVE_UNITS)
    ]
    units.append(
        xliff_unit('id="s"', "a <x/>", "b", "").replace(
            'state="translated"', 'state="NEEDS-REVIEW-L10N"'
        )
    )
    return xliff_document("\n".join(units))


def test_xliff_native_codes_read_as_the_unit_xml_walked(
    temp_file: Callable[..., Path], monkeypatch: pytest.MonkeyPatch
) -> None:
    path = temp_file(xliff_native_file(), "native.xlf")
    walked, none_made = xliff_outcomes(path, monkeypatch, declined=True)
    now, made = xliff_outcomes(path, monkeypatch, declined=False)
    assert none_made == 0
    assert made == len(OPTIONS) * (len(XLIFF_NATIVE_UNITS) + 1)
    for extra, before, after in zip(OPTIONS, walked, now, strict=True):
        assert after == before, extra
    assert walked[0][0] == "value" and len(walked[0][1]) == len(XLIFF_NATIVE_UNITS) + 1
    # A whole import reads the same document.
    imported = []
    for declined in (True, False):
        with monkeypatch.context() as patch:
            XliffUnitsMade(patch, declined)
            imported.append(document_outcome(functools.partial(import_now, path, {})))
    assert imported[0] == imported[1] and imported[0][0] == "value"


@pytest.mark.parametrize(("attributes", "source", "target", "notes", "language"), XLIFF_XML_UNITS)
def test_xliff_units_the_native_reader_leaves_to_their_xml(
    attributes: str,
    source: str,
    target: str | None,
    notes: str,
    language: str | None,
    temp_file: Callable[..., Path],
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    path = temp_file(
        xliff_document(xliff_unit(attributes, source, target, notes), language), "x.xlf"
    )
    walked, _ = xliff_outcomes(path, monkeypatch, declined=True)
    now, made = xliff_outcomes(path, monkeypatch, declined=False)
    assert made == 0
    assert now == walked


# Markup the two readings might take apart: each unit alone in a file reads as before, errors
# included, whichever reading makes it.
XLIFF_HOSTILE_UNITS: list[tuple[str, str | None, str]] = [
    ('a <x id="1" id="2"/> b', None, ""),
    ('a <x equiv-text="<b>"/> b', None, ""),
    ("a ]]> b <x/>", None, ""),
    ('a <g id="1">' * 300 + "x" + "</g>" * 300, None, ""),
    ('a <g id="1">' * 120 + "x" + "</g>" * 120, None, ""),
    ("a" * 40_000 + " <x/>", "b", ""),
    ("a <x/>", "b", "<!-- a -- b -->"),
    ("a <x/>", "b", "<note>a ]]> b</note>"),
    ("a <x/>", "b", '<note from="a" from="b">n</note>'),
    ("a\r\nb\rc <x/>", "d\r\ne", "<note>f\r\ng</note>"),
    ("a <x/>", "b", "<note>n<source>s</source></note>"),
    ("a <x/>", "b", "<note>n<note>m</note></note>"),
]


@pytest.mark.parametrize(("source", "target", "notes"), XLIFF_HOSTILE_UNITS)
def test_xliff_hostile_units_read_as_before(
    source: str,
    target: str | None,
    notes: str,
    temp_file: Callable[..., Path],
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    path = temp_file(xliff_document(xliff_unit('id="h"', source, target, notes)), "h.xlf")
    walked, _ = xliff_outcomes(path, monkeypatch, declined=True)
    now, _ = xliff_outcomes(path, monkeypatch, declined=False)
    assert now == walked


def xliff_streaming_file(count: int, failing: int | None = None) -> str:
    """Units past a batch: plain ones, ones with codes and notes, ones left to their XML, and
    with `failing` a unit whose projection fails."""
    units: list[str] = []
    for i in range(count):
        text = "%s" * 4097 if i == failing else f"Eintrag {i} – ünï {{{i % 3}}}"
        if i % 5 == 0:
            units.append(
                xliff_unit(
                    f'id="u{i}"',
                    f'{text} <g id="1" ctype="bold">b</g><x id="2"/>',
                    f'Ziel {i} <x id="2"/>',
                    f"<note>Kontext {i}</note>",
                )
            )
        elif i % 7 == 0:
            units.append(xliff_unit(f'id="u{i}"', f"{text} <!-- c --><x/>", None))
        elif i % 3 == 0:
            units.append(xliff_unit(f'id="u{i}"', text, f"Ziel {i}", "<note>n</note>"))
        else:
            units.append(xliff_unit(f'id="u{i}"', text, f"Ziel {i} %d"))
    return xliff_document("\n".join(units))


@pytest.mark.parametrize(
    ("name", "text", "outcome"),
    [
        ("streaming.xlf", xliff_streaming_file(300), "value"),
        ("failing.xlf", xliff_streaming_file(300, failing=270), "error"),
        ("failing-coded.xlf", xliff_streaming_file(300, failing=265), "error"),
    ],
)
def test_xliff_passes_of_generated_files_read_as_before(
    name: str,
    text: str,
    outcome: str,
    temp_file: Callable[..., Path],
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    path = temp_file(text, name)
    walked, _ = xliff_outcomes(path, monkeypatch, declined=True)
    now, made = xliff_outcomes(path, monkeypatch, declined=False)
    assert made > 0
    for extra, before, after in zip(OPTIONS, walked, now, strict=True):
        assert after == before, extra
    assert now[0][0] == outcome


def test_xliff_passes_of_repository_files_read_as_before(monkeypatch: pytest.MonkeyPatch) -> None:
    files = [path for path in repository_files() if path.suffix in (".xlf", ".xliff")]
    for path in files:
        walked, _ = xliff_outcomes(path, monkeypatch, declined=True)
        now, _ = xliff_outcomes(path, monkeypatch, declined=False)
        assert now == walked, path.name
    assert files
