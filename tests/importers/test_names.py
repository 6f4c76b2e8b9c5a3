"""Every function, class and constant that the import pipeline is built of is in
`vemra.importers` under its own name, with its parameters (names, kinds, defaults) as declared
here: a reshaping of the module cannot drop or reshape one unnoticed."""

from __future__ import annotations

import ast
import inspect
from pathlib import Path
from typing import Any

import pytest

from tests.conftest import SOURCE_PACKAGE
from vemra import importers
from vemra.data.structure import Data
from vemra.parsers.csv.extraction import CsvExtractor
from vemra.parsers.html.extraction import HtmlExtractor

# The six projection options, with their defaults, and as required keywords.
P = (
    "include_tags=False, tag_syntax=TagSyntax.NATIVE, unsupported_tags=UnsupportedTagPolicy.ERROR,"
    " runtime_placeholders=True, inline_placeholders=True, placeholder_syntaxes=None"
)
REQUIRED = (
    "include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders,"
    " placeholder_syntaxes"
)
WITH_NATIVE = (
    "include_tags, tag_syntax, native_syntax, unsupported_tags, runtime_placeholders,"
    " inline_placeholders, placeholder_syntaxes"
)
HEAD = "filepath, source_locale='', target_locale=None"
TMX = "filepath, source_language=None, target_language=None, domain=None"
COLUMNS = (
    "header_mode='auto', include_header_as_data=False, source_column='auto',"
    " target_column='auto', target_columns=None, id_column='auto', status_column='auto',"
    " comment_column='auto'"
)
TARGETS_COLUMNS = COLUMNS.replace(" target_column='auto',", "")
SHEET = "sheet_name='', sheet_index=0"
FLAGS = "preserve_extra_columns=True, strict_language_headers=True"
HEADER = "extractor, parsed_data"
FOR_TARGET = "extractor, target_locale, parsed_data"

FUNCTIONS: dict[str, str] = {
    # Item collection and document assembly.
    "_collect_items": "items, desc, progress, *, merge_xliff=True",
    "_prime_items": "items",
    "_prepend_item": "first, items",
    "_streaming_structure": "metadata, items",
    "_close_iterator": "candidate",
    "_build_csv_structure": HEADER,
    "_build_xlsx_structure": HEADER,
    "_build_html_structure": HEADER,
    "_build_json_i18n_structure": HEADER,
    "_build_idml_structure": HEADER,
    "_build_tmx_structure": HEADER,
    "_build_xliff_structure": HEADER,
    "_build_vemra_structure": HEADER,
    "_build_csv_structure_for_target": FOR_TARGET,
    "_build_xlsx_structure_for_target": FOR_TARGET,
    # Dispatch.
    "import_file": f"filepath, *, {P}",
    "stream_file": f"filepath, *, {P}",
    "import_file_async": f"filepath, *, {P}",
    # TMX and XLIFF.
    "import_tmx": f"{TMX}, mode=TmxParseMode.FULL, *, progress=True, {P}",
    "import_tmx_async": f"{TMX}, mode=TmxParseMode.FULL, *, {P}",
    "stream_tmx": f"{TMX}, mode=TmxParseMode.FULL, *, {P}",
    "import_xliff": f"filepath, *, progress=True, {P}",
    "import_xliff_async": f"filepath, *, {P}",
    "stream_xliff": f"filepath, *, {P}",
    "_validate_xml_root": "filepath, expected",
    "_peek_xml_root": "data",
    "_resolved_target_locale": "target_locale, target_locales, native_target",
    "_collapse_single_target": "data, locale",
    # XLIFF identity merge.
    "_xliff_merge_identity": "data",
    "_can_merge_xliff_targets": "existing, incoming",
    "_merge_data": "existing, incoming",
    "_merge_xliff_identities": "data",
    # TMX parallel and batched.
    "import_tmx_parallel": f"{TMX}, mode=TmxParseMode.FULL, options=None, *, progress=True, {P}",
    "stream_tmx_parallel": f"{TMX}, mode=TmxParseMode.FULL, options=None, *, {P}",
    "import_tmx_batches_async": f"{TMX}, *, batch_size=1000, mode=TmxParseMode.FULL, {P}",
    "process_tmx_async": (
        "filepath, callback, source_language=None, target_language=None, domain=None, *,"
        f" batch_size=1000, mode=TmxParseMode.FULL, {P}"
    ),
    "_iter_batches": "items, batch_size",
    # PO.
    "import_po": f"{HEAD}, *, mode=PoImportMode.AUTO, progress=True, {P}",
    "import_po_targets": (
        f"source_filepath, target_filepaths, source_locale='', *, progress=True, {P}"
    ),
    "import_po_async": f"{HEAD}, *, mode=PoImportMode.AUTO, {P}",
    "stream_po": f"{HEAD}, *, mode=PoImportMode.AUTO, {P}",
    "_materialize_native_po_with_progress": f"reader, *, {REQUIRED}",
    "target_unit_as_target": "unit",
    # The own line format and whole-document JSON.
    "import_vemra": f"filepath, *, progress=True, {P}",
    "stream_vemra": f"filepath, *, {P}",
    "import_vemra_async": f"filepath, *, {P}",
    "_project_vemra_batches": f"filepath, *, {REQUIRED}",
    "import_vemra_json": f"filepath, *, progress=True, {P}",
    "stream_vemra_json": f"filepath, *, {P}",
    "import_vemra_json_async": f"filepath, *, {P}",
    # CSV and XLSX.
    "import_csv": f"{HEAD}, *, progress=True, {COLUMNS}, {FLAGS}, {P}",
    "stream_csv": f"{HEAD}, *, {COLUMNS}, {FLAGS}, {P}",
    "import_csv_async": f"{HEAD}, *, {COLUMNS}, {FLAGS}, {P}",
    "import_csv_targets": f"filepath, source_locale='', *, progress=True, {TARGETS_COLUMNS}, {FLAGS}, {P}",
    "import_xlsx": f"{HEAD}, *, progress=True, {COLUMNS}, {SHEET}, {FLAGS}, {P}",
    "stream_xlsx": f"{HEAD}, *, {COLUMNS}, {SHEET}, {FLAGS}, {P}",
    "import_xlsx_async": f"{HEAD}, *, {COLUMNS}, {SHEET}, {FLAGS}, {P}",
    "import_xlsx_targets": (
        f"filepath, source_locale='', *, progress=True, {TARGETS_COLUMNS}, {SHEET}, {FLAGS}, {P}"
    ),
    "_collect_target_rows": "rows, desc, progress",
    # HTML, JSON i18n, IDML and Office.
    "import_html": f"{HEAD}, *, progress=True, {P}",
    "stream_html": f"{HEAD}, *, {P}",
    "import_html_async": f"{HEAD}, *, {P}",
    "import_json_i18n": f"{HEAD}, target_filepath=None, target_filepaths=None, *, progress=True, {P}",
    "stream_json_i18n": f"{HEAD}, target_filepath=None, target_filepaths=None, *, {P}",
    "import_json_i18n_async": f"{HEAD}, target_filepath=None, target_filepaths=None, *, {P}",
    "import_idml": f"{HEAD}, *, progress=True, {P}",
    "stream_idml": f"{HEAD}, *, {P}",
    "import_idml_async": f"{HEAD}, *, {P}",
    "import_docx": f"{HEAD}, *, options=None, progress=True, {P}",
    "stream_docx": f"{HEAD}, *, options=None, progress=False, {P}",
    "import_docx_async": f"{HEAD}, *, options=None, {P}",
    "import_pptx": f"{HEAD}, *, options=None, progress=True, {P}",
    "stream_pptx": f"{HEAD}, *, options=None, progress=False, {P}",
    "import_pptx_async": f"{HEAD}, *, options=None, {P}",
    # Interchange converters.
    "convert_tmx_to_tmx": "source_path, target_path, *, source_language=None, target_language=None",
    "convert_tmx_to_xliff": "source_path, target_path, *, source_language=None, target_language=None",
    "convert_tmx_to_csv": "source_path, target_path, *, source_language=None, target_language=None",
    "_convert_tmx": (
        "source_path, target_path, output_format, exporter, source_language, target_language"
    ),
    "convert_csv_to_xliff": (
        f"source_path, target_path, *, source_locale='', target_locale=None, {COLUMNS}, {FLAGS},"
        " progress=True"
    ),
    "convert_xlsx_to_xliff": (
        f"source_path, target_path, *, source_locale='', target_locale=None, {COLUMNS}, {SHEET},"
        f" {FLAGS}, progress=True"
    ),
    # Projection of whole unit dictionaries.
    "_project_data_dict": f"data, *, {WITH_NATIVE}",
    "_project_materialized": f"document, *, {WITH_NATIVE}",
    "_xliff_native_syntax": "extensions",
    "_native_syntax_for_extensions": "extensions",
}

COROUTINES = {"process_tmx_async"}


def _module_tree(module: str) -> ast.Module:
    relative = Path(*module.split(".")[1:])
    path = SOURCE_PACKAGE / relative.with_suffix(".py")
    if not path.is_file():
        path = SOURCE_PACKAGE / relative / "__init__.py"
    return ast.parse(path.read_text(encoding="utf-8"))


def _definitions() -> dict[str, ast.FunctionDef | ast.AsyncFunctionDef]:
    """The definitions of the module, and of each name it binds from another module of the
    package (a function that lives with its other users stays importable here)."""
    tree = _module_tree("vemra.importers")
    found = {
        node.name: node
        for node in tree.body
        if isinstance(node, ast.FunctionDef | ast.AsyncFunctionDef)
    }
    for node in tree.body:
        if not isinstance(node, ast.ImportFrom) or not (node.module or "").startswith("vemra."):
            continue
        bound = {alias.name for alias in node.names if alias.asname in (None, alias.name)}
        for definition in _module_tree(node.module or "").body:
            if isinstance(definition, ast.FunctionDef | ast.AsyncFunctionDef):
                if definition.name in bound and definition.name not in found:
                    found[definition.name] = definition
    return found


DEFINITIONS = _definitions()


def _declared(node: ast.FunctionDef | ast.AsyncFunctionDef) -> str:
    """The parameters of a definition as they are written, without annotations."""
    arguments = node.args
    bare = ast.arguments(
        posonlyargs=[ast.arg(a.arg) for a in arguments.posonlyargs],
        args=[ast.arg(a.arg) for a in arguments.args],
        vararg=ast.arg(arguments.vararg.arg) if arguments.vararg else None,
        kwonlyargs=[ast.arg(a.arg) for a in arguments.kwonlyargs],
        kw_defaults=arguments.kw_defaults,
        kwarg=ast.arg(arguments.kwarg.arg) if arguments.kwarg else None,
        defaults=arguments.defaults,
    )
    return ast.unparse(bare)


def _parameters(text: str) -> list[tuple[str, Any, Any]]:
    """(name, kind, default) of a parameter list, its defaults evaluated in the module."""
    node = ast.parse(f"def f({text}): pass").body[0]
    assert isinstance(node, ast.FunctionDef)
    namespace = dict(vars(importers))

    def value(expression: ast.expr | None) -> Any:
        if expression is None:
            return inspect.Parameter.empty
        return eval(ast.unparse(expression), namespace)  # noqa: S307

    arguments = node.args
    found: list[tuple[str, Any, Any]] = []
    first_default = len(arguments.args) - len(arguments.defaults)
    for index, argument in enumerate(arguments.args):
        default = arguments.defaults[index - first_default] if index >= first_default else None
        found.append((argument.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD, value(default)))
    for argument, keyword_default in zip(
        arguments.kwonlyargs, arguments.kw_defaults, strict=True
    ):
        found.append((argument.arg, inspect.Parameter.KEYWORD_ONLY, value(keyword_default)))
    return found


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_each_function_is_there_as_declared(name: str) -> None:
    function = getattr(importers, name)
    assert callable(function) and not isinstance(function, type)
    assert inspect.iscoroutinefunction(function) == (name in COROUTINES)
    node = DEFINITIONS[name]
    assert _declared(node) == FUNCTIONS[name]
    try:
        signature = inspect.signature(function)
    except ValueError:
        # The compiled build gives no text signature where a default is an enumeration
        # member; the definition it was compiled from is checked above.
        return
    reported = [(p.name, p.kind, p.default) for p in signature.parameters.values()]
    assert reported == _parameters(FUNCTIONS[name])


def test_the_public_entry_points_are_exported() -> None:
    public = {name for name in FUNCTIONS if not name.startswith("_")}
    assert public <= set(importers.__all__)
    assert {"TmxBatch", "target_unit_as_target"} <= set(importers.__all__)


def test_the_constants_and_classes() -> None:
    assert importers._NATIVE_PO_BATCH_SIZE == 2048
    assert importers.TmxBatch == list[tuple[str, Data]]
    assert importers._Closable.__dict__.get("_is_protocol") is True
    assert callable(importers._Closable.close)
    counting = importers._CountingItems(iter([("a", Data("a")), ("b", Data("b"))]))
    assert counting.count == 0
    assert [unit_id for unit_id, _ in counting] == ["a", "b"]
    assert counting.count == 2


def test_the_header_builders_take_the_readers_own_objects(tmp_path: Path) -> None:
    table = tmp_path / "table.csv"
    table.write_text("id,en,de,fr\nu1,Open,Öffnen,Ouvrir\n", encoding="utf-8")
    reader = CsvExtractor(str(table), "en")
    parsed = dict(reader.extract())
    for builder in (importers._build_csv_structure, importers._build_csv_structure_for_target):
        assert builder is getattr(importers, builder.__name__)
    document = importers._build_csv_structure(reader, parsed)
    assert document.data is parsed and document.extensions is reader.extensions
    assert document.target_locales == reader.target_locales == ("de", "fr")
    assert (document.source_locale, document.format_version) == ("en", "0.1")
    # One locale's document of a multi-target table: its own extensions dictionary.
    single = importers._build_csv_structure_for_target(reader, "pt_BR", parsed)
    assert single.data is parsed
    assert (single.target_locale, single.target_locales) == ("pt_BR", ("pt_BR",))
    assert (single.target_language, single.target_languages) == ("pt", ("pt",))
    assert single.extensions == reader.extensions and single.extensions is not reader.extensions
    page = tmp_path / "page.html"
    page.write_text("<html><body><p>Hello</p></body></html>", encoding="utf-8")
    markup = HtmlExtractor(str(page), "en", "de")
    markup_units = dict(markup.extract())
    html = importers._build_html_structure(markup, markup_units)
    assert html.data is markup_units and html.extensions is markup.extensions
    assert (html.target_locale, html.target_locales, html.target_languages) == ("de", (), ())
