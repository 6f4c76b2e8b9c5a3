"""The document facade: construction and parsing, output by suffix, JSON Lines and navigation,
over documents shaped like real imports."""

from __future__ import annotations

import asyncio
import inspect
import tempfile
from collections.abc import Callable
from pathlib import Path

import pytest

import vemra
import vemra.parse
from vemra.data.structure import (
    BaseStructure,
    Comment,
    Data,
    Meta,
    Plural,
    StreamingStructure,
    TargetData,
)
from vemra.data.structure import TranslationStatus as Status
from vemra.exporters.json_i18n import export_json_i18n
from vemra.exporters.po import export_po
from vemra.exporters.xliff import export_xliff
from vemra.logic import MatchResult, Vemra, _values_at_path
from vemra.types.content import TagSyntax
from vemra.types.match import MatchResult as HomeMatchResult

PO = """msgid ""
msgstr ""
"Language: de\\n"

msgid "Hello %s"
msgstr "Hallo %s"

msgid "File"
msgstr "Datei"
"""


def _document() -> BaseStructure:
    units = {
        "a": Data(
            source="Open file",
            targets={"de": TargetData(text="Datei öffnen")},
            status=Status.TRANSLATED,
        ),
        "b": Data(
            source="Close",
            plural=Plural(variant="one", count=1),
            meta=Meta(max_length=40),
            comments=[Comment(context="menu"), Comment(context="toolbar")],
        ),
        "c": Data(source="Quit", targets={"fr": TargetData(text="Quitter", status=Status.DRAFT)}),
    }
    return BaseStructure("en", "de", units, target_locales=("de",))


@pytest.fixture
def po_file(temp_file: Callable[..., Path]) -> Path:
    return temp_file(PO, "catalogue.po")


def test_construction_holds_the_document_and_no_caches() -> None:
    document = _document()
    facade = Vemra.from_document(document)
    assert facade.document is document
    assert (
        facade._ids,
        facade._positions,
        facade._source_index,
        facade._normalized_sources,
        facade._token_index,
        facade._match_source_snapshot,
    ) == (None,) * 6


def test_parse_takes_path_objects_and_strings_alike(po_file: Path) -> None:
    by_path, by_text = Vemra.parse(po_file), Vemra.parse(str(po_file))
    assert type(by_path) is Vemra
    assert list(by_path.document.data) == list(by_text.document.data) == ["Hello %s", "File"]
    assert by_path.document.data["File"].target == "Datei"


def test_parse_bytes_reads_a_payload_it_removes(
    po_file: Path, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    private = tmp_path / "private-tmp"
    private.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(private))
    facade = Vemra.parse_bytes(po_file.read_bytes(), tag_syntax=TagSyntax.NATIVE)
    assert list(facade.document.data) == ["Hello %s", "File"]
    assert list(private.iterdir()) == []


@pytest.mark.parametrize(
    ("data", "message"),
    [
        (b"", "Could not detect input format for empty byte input"),
        (b"\x00\x01\x02 plainly nothing", "Could not detect input format for byte input"),
    ],
)
def test_parse_bytes_refuses_undetectable_bytes(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, data: bytes, message: str
) -> None:
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    with pytest.raises(ValueError, match="^" + message):
        Vemra.parse_bytes(data)
    assert list(tmp_path.iterdir()) == []


def test_parse_bytes_tells_the_two_json_kinds_apart(tmp_path: Path) -> None:
    whole = tmp_path / "whole.json"
    Vemra(_document()).output(whole)
    assert Vemra.parse_bytes(whole.read_bytes()).ids() == ["a", "b", "c"]
    i18n = Vemra.parse_bytes(b'{"menu": {"open": "Open"}}')
    assert [unit.source for _, unit in i18n.all()] == ["Open"]


# Output by suffix: each row against its writer called directly.
@pytest.mark.parametrize(
    ("name", "writer"),
    [
        ("out.po", export_po),
        ("out.POT", export_po),
        ("out.XLF", export_xliff),
        ("out.xliff", export_xliff),
    ],
)
def test_output_by_suffix_writes_what_the_writer_writes(
    tmp_path: Path, name: str, writer: Callable[..., None]
) -> None:
    target = tmp_path / "deep" / "er" / name
    Vemra(_document()).output(target)
    direct = tmp_path / ("direct" + Path(name).suffix)
    writer(_document(), direct)
    assert target.read_bytes() == direct.read_bytes()


def test_json_goes_to_the_json_i18n_writer_only_for_json_i18n_documents(tmp_path: Path) -> None:
    document = _document()
    document.extensions["input_format"] = "json_i18n"
    Vemra(document).output(tmp_path / "a.JSON")
    export_json_i18n(document, tmp_path / "direct.json")
    assert (tmp_path / "a.JSON").read_bytes() == (tmp_path / "direct.json").read_bytes()
    for name in ("b.txt", "noext"):
        Vemra(document).output(tmp_path / name)
        assert '"data": {' in (tmp_path / name).read_text(encoding="utf-8")


@pytest.mark.parametrize("suffix", [".html", ".idml", ".docx", ".pptx"])
def test_a_source_path_of_the_wrong_type_is_refused(tmp_path: Path, suffix: str) -> None:
    document = _document()
    document.extensions["source_file"] = 3
    with pytest.raises(TypeError, match="^str or None object expected; got int$"):
        Vemra(document).output(tmp_path / ("out" + suffix))
    Vemra(document).output(tmp_path / "fine.po")


def test_idml_without_a_source_is_refused_after_the_directory_is_made(tmp_path: Path) -> None:
    document = _document()
    document.extensions["source_file"] = ""
    target = tmp_path / "new" / "out.idml"
    with pytest.raises(
        ValueError, match="^Original IDML file path not found in document extensions"
    ):
        Vemra(document).output(target)
    assert target.parent.is_dir() and not target.exists()


def test_regen_hands_out_a_proxy_of_the_current_document() -> None:
    facade = Vemra(_document())
    first = facade.regen
    assert facade.regen is not first
    facade.document = BaseStructure("en", None, {})
    assert facade.regen._document is facade.document


def test_json_lines_four_names_one_file(po_file: Path, tmp_path: Path) -> None:
    paths = [
        Vemra.to_jsonl(po_file, tmp_path / "a.jsonl"),
        Vemra.to_json(po_file, tmp_path / "b.jsonl"),
        asyncio.run(Vemra.to_jsonl_async(po_file, tmp_path / "c.jsonl")),
        asyncio.run(Vemra.to_json_async(po_file, tmp_path / "d.jsonl")),
    ]
    assert paths == [tmp_path / name for name in ("a.jsonl", "b.jsonl", "c.jsonl", "d.jsonl")]
    assert len({path.read_bytes() for path in paths}) == 1
    # Into a directory: the input's stem with ".jsonl".
    assert Vemra.to_jsonl(po_file, tmp_path / "dir") == tmp_path / "dir" / "catalogue.jsonl"
    # The instance plays no part.
    assert (
        Vemra(_document()).to_jsonl(po_file, tmp_path / "e.jsonl").read_bytes()
        == paths[0].read_bytes()
    )


def test_blocking_json_lines_refuse_a_running_loop(po_file: Path, tmp_path: Path) -> None:
    async def inside() -> None:
        with pytest.raises(RuntimeError):
            Vemra.to_jsonl(po_file, tmp_path / "x.jsonl")
        await Vemra.to_jsonl_async(po_file, tmp_path / "y.jsonl")

    with _no_warning():
        asyncio.run(inside())
    assert not (tmp_path / "x.jsonl").exists() and (tmp_path / "y.jsonl").exists()


class _no_warning:
    def __enter__(self) -> None:
        import warnings

        self._catcher = warnings.catch_warnings(record=True)
        self._records = self._catcher.__enter__()
        warnings.simplefilter("always")

    def __exit__(self, *exc: object) -> None:
        import gc

        gc.collect()
        self._catcher.__exit__(*exc)
        assert not [r for r in self._records if "never awaited" in str(r.message)]


@pytest.mark.parametrize("name", ["to_jsonl_async", "to_json_async"])
def test_coroutine_class_methods_say_so(name: str) -> None:
    assert inspect.iscoroutinefunction(getattr(Vemra, name))
    assert not inspect.iscoroutinefunction(Vemra.to_jsonl)


def test_names_reach_the_facade() -> None:
    assert vemra.Vemra is Vemra
    assert MatchResult is HomeMatchResult
    assert vemra.MatchResult is HomeMatchResult


# Navigation


def test_navigation_over_a_document() -> None:
    facade = Vemra(_document())
    assert facade.ids() == ["a", "b", "c"]
    assert facade.unit("b").source == "Close"
    assert facade.target("a", "de") is facade.document.data["a"].targets["de"]
    assert facade.target("a", "fr") is None
    copy = facade.targets("a")
    copy["xx"] = TargetData(text="x")
    assert "xx" not in facade.document.data["a"].targets
    assert facade.previous("a") is None and facade.next("c") is None
    assert facade.next("a") == ("b", facade.document.data["b"])
    assert facade.previous("c") == ("b", facade.document.data["b"])
    assert facade.next("missing") is None
    assert [unit_id for unit_id, _ in facade.all()] == ["a", "b", "c"]
    assert [unit_id for unit_id, _ in facade.plurals()] == ["b"]
    with pytest.raises(KeyError):
        facade.unit("missing")


def test_the_caches_follow_the_document() -> None:
    facade = Vemra(_document())
    assert facade.next("a") == ("b", facade.document.data["b"])
    del facade.document.data["b"]
    assert facade.next("a") == ("c", facade.document.data["c"])
    facade.document.data["b"] = Data(source="Back")
    assert facade.ids() == ["a", "c", "b"]
    ids = facade._ids
    replacement = _document()
    del replacement.data["b"]
    replacement.data["b"] = Data(source="Other")
    facade.document = replacement
    assert facade._ordered_ids() is ids
    assert facade.next("c") == ("b", replacement.data["b"])


@pytest.mark.parametrize(
    ("key_path", "value", "expected"),
    [
        ("status", "translated", ["a"]),
        ("status", Status.TRANSLATED, ["a"]),
        ("meta.max_length", 40, ["b"]),
        ("comments.context", "toolbar", ["b"]),
        ("targets.fr.text", "Quitter", ["c"]),
        ("targets.fr.status", "draft", ["c"]),
        ("plural.count", None, []),
        ("nothing", "x", []),
        ("", "x", []),
        ("targets.fr", "x", []),
    ],
)
def test_where(key_path: str, value: object, expected: list[str]) -> None:
    assert Vemra(_document()).where(key_path, value) == expected


def test_a_self_containing_value_ends_the_walk() -> None:
    loop: list[object] = ["x"]
    loop.append(loop)
    mapping: dict[str, object] = {"k": "v"}
    mapping["k2"] = mapping
    assert _values_at_path(loop, ["a"]) == []
    assert _values_at_path(loop, []) == [str(loop)]
    assert _values_at_path({"a": loop}, ["a", "b"]) == []
    assert _values_at_path(mapping, ["k2", "k2", "k"]) == []
    document = _document()
    document.data["a"].extensions["self"] = loop  # type: ignore[assignment]
    assert Vemra(document).where("extensions.self.deeper", "x") == []


def test_filter_wants_a_bool() -> None:
    facade = Vemra(_document())
    assert facade.filter(lambda unit_id, unit: unit.plural is None) == ["a", "c"]
    with pytest.raises(TypeError, match="^bool object expected; got int$"):
        facade.filter(lambda unit_id, unit: 1)  # type: ignore[arg-type, return-value]


def test_an_empty_document() -> None:
    facade = Vemra(BaseStructure("en", None, {}))
    assert facade.ids() == [] and list(facade.all()) == [] and list(facade.plurals()) == []
    assert facade.filter(lambda unit_id, unit: True) == [] and facade.where("status", "x") == []
    assert facade.previous("a") is None and facade.next("a") is None


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("call", "message"),
    [
        (
            lambda: Vemra(
                StreamingStructure(items=iter([]), source_locale="en", target_locale=None)
            ),
            "vemra.data.structure.BaseStructure object expected; got vemra.data.structure.StreamingStructure",
        ),  # type: ignore[arg-type]
        (lambda: Vemra.parse_bytes(bytearray(b"x")), "bytes object expected; got bytearray"),  # type: ignore[arg-type]
        (
            lambda: Vemra.parse("a.po", tag_syntax="html"),
            "vemra.types.content.TagSyntax object expected; got str",
        ),  # type: ignore[arg-type]
        (lambda: Vemra.parse("a.po", include_tags=1), "bool object expected; got int"),  # type: ignore[arg-type]
        (
            lambda: Vemra.to_jsonl_async("a.po", "o", include_tags=1),
            "bool object expected; got int",
        ),  # type: ignore[arg-type]
        (
            lambda: Vemra(_document()).output("a.po", resolve_placeholders=None),
            "bool object expected; got None",
        ),  # type: ignore[arg-type]
        (lambda: Vemra(_document()).unit(3), "str object expected; got int"),  # type: ignore[arg-type]
        # A compiled method's own descriptor refuses another object before the body runs.
        (
            lambda: Vemra.ids(_document()),  # type: ignore[arg-type]
            "descriptor 'ids' for 'Vemra' objects doesn't apply to a 'BaseStructure' object",
        ),
    ],
)
def test_argument_checks(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, call: Callable[[], object], message: str
) -> None:
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message
    assert list(tmp_path.iterdir()) == []


@pytest.mark.compiled
def test_typed_attributes_and_no_subclass_instances() -> None:
    facade = Vemra(_document())
    with pytest.raises(TypeError, match="^list or None object expected; got tuple"):
        facade._ids = ("a",)  # type: ignore[assignment]
    assert facade._ids is None
    with pytest.raises(TypeError, match=r"^dict or None object expected; got list$"):
        facade._positions = []  # type: ignore[assignment]
    with pytest.raises(
        AttributeError, match="^'Vemra' object attribute 'document' cannot be deleted$"
    ):
        del facade.document

    class Mine(Vemra):
        pass

    with pytest.raises(TypeError):
        Mine(_document())


@pytest.mark.compiled
def test_documented_coroutine_signature() -> None:
    assert str(inspect.signature(Vemra.to_jsonl_async)).startswith(
        "(filepath, output, context=None, *, include_tags=False"
    )


def test_parse_passes_the_pipeline_errors(tmp_path: Path) -> None:
    unknown = tmp_path / "x.bin"
    unknown.write_bytes(b"\x00\x01 nothing")
    with pytest.raises(ValueError, match="^Could not detect input format for file: "):
        Vemra.parse(unknown)
    assert vemra.parse.file is not None
