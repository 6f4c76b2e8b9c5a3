"""Exporting documents as JSON i18n: which files a document gets and with which texts, what is
refused before anything is read, the item source, cancellation, the coroutine twin, and the
bytes against the standard library's encoder."""

from __future__ import annotations

import asyncio
import inspect
import json
import tempfile
import threading
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vemra.exporters.json_i18n
from tests.exporters.test_json_i18n_support import (  # noqa: F401
    OLD_BYTES,
    out_fixture,
    spool_root_fixture,
    tree,
)
from vemra.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from vemra.exporters.json_i18n import (
    _MAX_TARGET_LOCALES,
    _document_target_locales,
    _export_json_i18n,
    export_json_i18n,
    export_json_i18n_async,
)
from vemra.io.atomic import AsyncExportCancelled
from vemra.io.filenames import LocaleFilenameError
from vemra.placeholders import project_data

STRUCTURES = "union[vemra.data.structure.BaseStructure, vemra.data.structure.StreamingStructure]"
SPLIT = "JSON i18n export needs a target locale or directory output for multi-target documents"
TOO_MANY = "JSON i18n export supports at most 256 target locales"
COLLIDING = "Target locales produce colliding JSON filenames"
UNSAFE = "Unsafe target locale for JSON filename: "


def reference(value: dict[str, Any]) -> bytes:
    return (json.dumps(value, indent=2, ensure_ascii=False) + "\n").encode("utf-8")


def test_public_names_and_limit() -> None:
    assert vemra.exporters.json_i18n.__all__ == ["export_json_i18n", "export_json_i18n_async"]
    assert _MAX_TARGET_LOCALES == 256


def test_coroutine_twin_is_a_coroutine_function() -> None:
    assert inspect.iscoroutinefunction(export_json_i18n_async)
    assert not inspect.iscoroutinefunction(export_json_i18n)


# Which text a unit shows.

TD = TargetData

FOR_LOCALE = [
    ("own", Data("S", targets={"fr": TD("T")}), "T"),
    ("own-over-legacy", Data("S", target="L", targets={"fr": TD("T")}), "T"),
    ("own-empty", Data("S", target="L", targets={"fr": TD("")}), "S"),
    ("own-none", Data("S", target="L", targets={"fr": TD(None)}), "S"),
    ("legacy", Data("S", target="L"), "L"),
    ("legacy-empty", Data("S", target=""), "S"),
    ("nothing", Data("S"), "S"),
    ("other-locale", Data("S", targets={"de": TD("D")}), "S"),
    ("other-locale-legacy", Data("S", target="L", targets={"de": TD("D")}), "L"),
    ("empty-source", Data(""), ""),
]
WITHOUT_LOCALE = [
    ("only", Data("S", targets={"de": TD("D")}), "D"),
    ("only-over-legacy", Data("S", target="L", targets={"de": TD("D")}), "D"),
    ("only-empty", Data("S", target="L", targets={"de": TD("")}), "S"),
    ("only-none", Data("S", target="L", targets={"de": TD(None)}), "S"),
    ("two", Data("S", target="L", targets={"de": TD("D"), "fr": TD("F")}), "L"),
    ("two-no-legacy", Data("S", targets={"de": TD("D"), "fr": TD("F")}), "S"),
    ("legacy", Data("S", target="L"), "L"),
    ("legacy-empty", Data("S", target=""), "S"),
    ("nothing", Data("S"), "S"),
]


def chosen(table: list[tuple[str, Data, str]]) -> tuple[dict[str, Data], dict[str, str]]:
    return {key: unit for key, unit, _ in table}, {key: text for key, _, text in table}


@pytest.mark.parametrize("nested", [False, True], ids=["flat", "nested"])
@pytest.mark.parametrize(
    ("header", "file_name"),
    [
        ({"target_locale": "fr", "target_locales": ("fr", "de")}, "t.json"),
        ({"target_locale": None, "target_locales": ("fr",)}, "t.json"),
        ({"target_locale": None, "target_locales": ("fr", "de")}, "t/fr.json"),
    ],
    ids=["selected", "only-listed", "directory"],
)
def test_text_for_a_locale(
    header: dict[str, Any], file_name: str, nested: bool, out: Path, spool_root: Path
) -> None:
    data, expected = chosen(FOR_LOCALE)
    path = out / file_name.split("/")[0]
    export_json_i18n(BaseStructure("en", data=data, **header), path, nested)
    assert (out / file_name).read_bytes() == reference(expected)
    assert tree(spool_root) == {}


@pytest.mark.parametrize("nested", [False, True], ids=["flat", "nested"])
def test_text_without_a_locale(nested: bool, out: Path, spool_root: Path) -> None:
    data, expected = chosen(WITHOUT_LOCALE)
    export_json_i18n(BaseStructure("en", None, data), out / "t.json", nested)
    assert (out / "t.json").read_bytes() == reference(expected)
    assert tree(spool_root) == {}


@pytest.mark.parametrize("resolve", [True, False])
@pytest.mark.parametrize("nested", [False, True], ids=["flat", "nested"])
def test_placeholders_resolved_or_literal(nested: bool, resolve: bool, out: Path) -> None:
    unit = project_data(Data("Hello {name} and %s", target="Bonjour {name} %s"))
    document = BaseStructure("en", None, {"k": unit})
    export_json_i18n(document, out / "p.json", nested, resolve_placeholders=resolve)
    text = "Bonjour {name} %s" if resolve else "Bonjour {VEMRA_P1} {VEMRA_P2}"
    assert (out / "p.json").read_bytes() == reference({"k": text})


# Which files a document gets.

MANY = Data(
    "src",
    target="legacy",
    targets={"fr": TD("fr-text"), "de": TD("de-text"), "": TD("unnamed-text")},
)


def content(text: str, nested: bool) -> bytes:
    return reference({"g": {"k": text}} if nested else {"g.k": text})


@pytest.mark.parametrize("nested", [False, True], ids=["flat", "nested"])
@pytest.mark.parametrize(
    ("target_locale", "target_locales", "given", "expected"),
    [
        ("fr", ("fr", "de"), "o.json", {"o.json": "fr-text"}),
        ("de", (), "o.json", {"o.json": "de-text"}),
        ("de", ("fr",), "o.json", {"o.json": "de-text"}),
        ("fr", ("fr", "de"), "plain", {"plain": "fr-text"}),
        (None, (), "o.json", {"o.json": "legacy"}),
        (None, ("fr",), "o.json", {"o.json": "fr-text"}),
        (None, ("de", "de"), "o.json", {"o.json": "de-text"}),
        ("", ("fr", "de"), "o.json", {"o.json": "fr-text"}),
        ("", (), "o.json", {"o.json": "unnamed-text"}),
        (None, ("fr", "de"), "o", {"o": None, "o/de.json": "de-text", "o/fr.json": "fr-text"}),
        (
            None,
            ("de", "fr", "de"),
            "a/b/o",
            {"a": None, "a/b": None, "a/b/o": None, "a/b/o/de.json": "de-text"}
            | {"a/b/o/fr.json": "fr-text"},
        ),
        (None, ("fr", "de"), "o.", {"o.": None, "o./de.json": "de-text", "o./fr.json": "fr-text"}),
        (None, ("fr", "de"), ".o", {".o": None, ".o/de.json": "de-text", ".o/fr.json": "fr-text"}),
    ],
    ids=[
        "selected",
        "selected-empty-list",
        "selected-not-listed",
        "selected-no-suffix",
        "none",
        "one-listed",
        "one-listed-twice",
        "empty-selection-first-listed",
        "empty-selection-empty-list",
        "directory",
        "directory-with-parents",
        "trailing-dot-is-no-suffix",
        "leading-dot-is-no-suffix",
    ],
)
def test_outputs(
    target_locale: str | None,
    target_locales: tuple[str, ...],
    given: str,
    expected: dict[str, str | None],
    nested: bool,
    out: Path,
    spool_root: Path,
) -> None:
    document = BaseStructure("en", target_locale, {"g.k": MANY}, target_locales)
    export_json_i18n(document, out / given, nested)
    assert tree(out) == {
        name: None if text is None else content(text, nested) for name, text in expected.items()
    }
    assert tree(spool_root) == {}


def test_existing_directory_is_reused(out: Path) -> None:
    (out / "o").mkdir()
    (out / "o" / "keep.txt").write_bytes(OLD_BYTES)
    (out / "o" / "fr.json").write_bytes(OLD_BYTES)
    export_json_i18n(BaseStructure("en", None, {"g.k": MANY}, ("fr", "de")), out / "o")
    assert tree(out) == {
        "o": None,
        "o/de.json": content("de-text", True),
        "o/fr.json": content("fr-text", True),
        "o/keep.txt": OLD_BYTES,
    }


def test_per_locale_names_are_portable_names(out: Path) -> None:
    locales = ("pt_BR", "e\u0301s", "zh-Hant-TW")
    export_json_i18n(BaseStructure("en", None, {"k": Data("x")}, locales), out / "o", False)
    assert sorted(tree(out)) == ["o", "o/pt_BR.json", "o/zh-Hant-TW.json", "o/\u00e9s.json"]


def test_256_distinct_locales_are_written(out: Path) -> None:
    locales = tuple(f"l{index:03d}" for index in range(256))
    unit = Data("x", targets={locale: TD("t-" + locale) for locale in locales})
    export_json_i18n(BaseStructure("en", None, {"k": unit}, locales), out / "o", False)
    written = tree(out / "o")
    assert sorted(written) == [locale + ".json" for locale in locales]
    assert written["l255.json"] == reference({"k": "t-l255"})


def spool_seen_while_reading(spool_root: Path, seen: list[list[str]]) -> Iterator[Any]:
    for index in range(2):
        seen.append(sorted(entry.name[:23] for entry in spool_root.iterdir()))
        yield (f"k{index}", Data("x", targets={"fr": TD("f"), "de": TD("d")}))


@pytest.mark.parametrize(
    ("target_locale", "target_locales", "nested", "spooled"),
    [
        ("fr", ("fr", "de"), False, False),
        (None, (), False, False),
        (None, ("fr",), False, False),
        ("fr", ("fr", "de"), True, True),
        (None, (), True, True),
        (None, ("fr", "de"), False, True),
        (None, ("fr", "de"), True, True),
    ],
)
def test_only_the_single_flat_file_is_streamed(
    target_locale: str | None,
    target_locales: tuple[str, ...],
    nested: bool,
    spooled: bool,
    out: Path,
    spool_root: Path,
) -> None:
    seen: list[list[str]] = []
    items = spool_seen_while_reading(spool_root, seen)
    document = StreamingStructure("en", target_locale, items, target_locales)
    export_json_i18n(document, out / "o", nested)
    expected = ["vemra-json-i18n-export-"] if spooled else []
    assert seen == [expected, expected]
    assert tree(spool_root) == {}


@pytest.mark.parametrize(
    ("target_locales", "target_locale", "expected"),
    [
        ((), None, ()),
        ((), "fr", ("fr",)),
        ((), "", ("",)),
        (("a", "b", "a", "c", "b"), None, ("a", "b", "c")),
        (("a",), "z", ("a",)),
        (("", "a", ""), None, ("", "a")),
        (("x",) * 256, None, ("x",)),
    ],
)
def test_target_locale_list(
    target_locales: tuple[str, ...], target_locale: str | None, expected: tuple[str, ...]
) -> None:
    document = StreamingStructure("en", target_locale, iter(()), target_locales)
    assert _document_target_locales(document) == expected


# Refused before anything is read or created.


@pytest.mark.parametrize("nested", [False, True], ids=["flat", "nested"])
@pytest.mark.parametrize(
    ("target_locale", "target_locales", "given", "message", "reason"),
    [
        (None, ("fr",) * 257, "o.json", TOO_MANY, None),
        ("fr", tuple(f"l{index}" for index in range(257)), "o.json", TOO_MANY, None),
        (None, ("fr", "de") * 129, "o", TOO_MANY, None),
        (None, ("fr", "de"), "o.json", SPLIT, None),
        (None, ("fr", "de"), "o.tar.gz", SPLIT, None),
        (None, ("fr", "de"), ".hidden.json", SPLIT, None),
        (None, ("fr", "de"), "...b", SPLIT, None),
        (None, ("fr", "x/y"), "o.json", SPLIT, None),
        (None, ("fr-FR", "fr-fr"), "o", COLLIDING, "collision"),
        (None, ("\u00e9", "e\u0301"), "o", COLLIDING, "collision"),
        (None, ("fr", "x/y"), "o", UNSAFE + "'x/y'", "unsafe"),
        (None, ("fr", ".hidden"), "o", UNSAFE + "'.hidden'", "unsafe"),
        (None, ("", "fr"), "o", UNSAFE + "''", "unsafe"),
        (None, ("fr", "de\x00"), "o", UNSAFE + "'de\\x00'", "unsafe"),
        (None, ("con", "fr"), "o", UNSAFE + "'con'", "reserved"),
        (None, ("fr", "LPT1.x"), "o", UNSAFE + "'LPT1.x'", "reserved"),
        (None, ("fr", "x" * 300), "o", UNSAFE + repr("x" * 300), "too_long"),
    ],
    ids=[
        "257-entries-one-locale",
        "257-entries-with-selection",
        "258-entries-two-locales",
        "suffix",
        "double-suffix",
        "hidden-with-suffix",
        "dots-then-suffix",
        "suffix-before-names",
        "case-collision",
        "normalisation-collision",
        "unsafe-separator",
        "unsafe-leading-dot",
        "unsafe-empty",
        "unsafe-control",
        "reserved",
        "reserved-with-extension",
        "too-long",
    ],
)
def test_refusals(
    target_locale: str | None,
    target_locales: tuple[str, ...],
    given: str,
    message: str,
    reason: str | None,
    nested: bool,
    out: Path,
    spool_root: Path,
    counting_source: Any,
) -> None:
    path = out / given
    path.write_bytes(OLD_BYTES)
    source = counting_source([("k", Data("x"))])
    document = StreamingStructure("en", target_locale, source, target_locales)
    with pytest.raises(ValueError) as info:
        export_json_i18n(document, path, nested)
    assert str(info.value) == message
    if reason is None:
        assert not isinstance(info.value.__context__, LocaleFilenameError)
    else:
        context = info.value.__context__
        assert isinstance(context, LocaleFilenameError)
        assert context.reason == reason
    assert (source.iterated, source.reads) == (0, 0)
    assert tree(out) == {given: OLD_BYTES}
    assert tree(spool_root) == {}


@pytest.mark.parametrize(
    ("unit", "error", "message"),
    [
        (
            Data("x", extensions={"json_path": "[]"}),
            ValueError,
            "JSON i18n export paths must contain at least one component",
        ),
        (Data("x", extensions={"json_path": "[1"}), json.JSONDecodeError, None),
        (
            Data("x", extensions={"json_path": 5}),
            TypeError,
            "json_path extension must be a str or None; got int",
        ),
        (
            Data("x", extensions={"json_path": '["a"' + ', "b"' * 256 + "]"}),
            ValueError,
            "JSON path exceeds the 256-level safety limit",
        ),
    ],
    ids=["no-component", "invalid-json", "not-a-string", "too-deep"],
)
def test_bad_paths_leave_nothing(
    unit: Data,
    error: type[Exception],
    message: str | None,
    out: Path,
    spool_root: Path,
    counting_source: Any,
) -> None:
    path = out / "o.json"
    path.write_bytes(OLD_BYTES)
    source = counting_source([("a", Data("1")), ("b", unit), ("c", Data("3"))])
    with pytest.raises(error) as info:
        export_json_i18n(StreamingStructure("en", None, source), path)
    if message is not None:
        assert str(info.value) == message
    assert (source.reads, source.closes) == (2, 1)
    assert tree(out) == {"o.json": OLD_BYTES}
    assert tree(spool_root) == {}


def test_bad_paths_do_not_matter_to_flat_output(out: Path) -> None:
    units = {"a.b": Data("1", extensions={"json_path": "[]"}), "c": Data("2")}
    export_json_i18n(BaseStructure("en", None, units), out / "o.json", False)
    assert (out / "o.json").read_bytes() == reference({"a.b": "1", "c": "2"})


MODES = [
    pytest.param("fr", ("fr",), False, "o.json", id="streamed"),
    pytest.param("fr", ("fr",), True, "o.json", id="nested"),
    pytest.param(None, ("fr", "de"), False, "o", id="directory"),
]


@pytest.mark.parametrize(("target_locale", "target_locales", "nested", "given"), MODES)
@pytest.mark.parametrize(
    ("item", "shape"),
    [
        (["k", Data("x")], "list"),
        (("k",), "tuple of (str)"),
        (("k", Data("x"), None), "tuple of (str, Data, NoneType)"),
        ((1, Data("x")), "tuple of (int, Data)"),
        (("k", "x"), "tuple of (str, str)"),
        ("kx", "str"),
    ],
)
def test_items_of_the_wrong_shape(
    item: Any,
    shape: str,
    target_locale: str | None,
    target_locales: tuple[str, ...],
    nested: bool,
    given: str,
    out: Path,
    spool_root: Path,
    counting_source: Any,
) -> None:
    source = counting_source([("ok", Data("fine")), item])
    document = StreamingStructure("en", target_locale, source, target_locales)
    with pytest.raises(TypeError) as info:
        _export_json_i18n(document, out / given, nested, None)
    assert str(info.value) == "JSON i18n export items must be (str, Data) pairs; got " + shape
    assert source.closes == 1
    assert tree(out) == {}
    assert tree(spool_root) == {}


@pytest.mark.compiled
@pytest.mark.parametrize(
    ("arguments", "options", "message"),
    [
        (({}, "o.json"), {}, STRUCTURES + " object expected; got dict"),
        ((BaseStructure("en", None, {}), "o.json", 1), {}, "bool object expected; got int"),
        (
            (BaseStructure("en", None, {}), "o.json"),
            {"resolve_placeholders": None},
            "bool object expected; got None",
        ),
    ],
)
@pytest.mark.parametrize("function", [export_json_i18n, export_json_i18n_async])
def test_arguments_checked_at_the_call(
    function: Any,
    arguments: tuple[Any, ...],
    options: dict[str, Any],
    message: str,
    out: Path,
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    monkeypatch.chdir(out)
    with pytest.raises(TypeError) as info:
        function(*arguments, **options)
    assert str(info.value) == message
    assert tree(out) == {}


def test_resolve_placeholders_is_keyword_only(out: Path) -> None:
    document = BaseStructure("en", None, {"k": Data("x")})
    with pytest.raises(TypeError):
        export_json_i18n(document, out / "o.json", True, True)  # type: ignore[misc]
    assert tree(out) == {}


# Failures in the middle of writing.


@pytest.mark.parametrize(("target_locale", "target_locales", "nested", "given"), MODES)
@pytest.mark.parametrize("where", ["key", "text"])
def test_lone_surrogate_leaves_nothing(
    where: str,
    target_locale: str | None,
    target_locales: tuple[str, ...],
    nested: bool,
    given: str,
    out: Path,
    spool_root: Path,
    counting_source: Any,
) -> None:
    bad = ("bad\ud800", Data("x")) if where == "key" else ("bad", Data("x\udfff"))
    source = counting_source([("a", Data("1")), bad, ("c", Data("3"))])
    document = StreamingStructure("en", target_locale, source, target_locales)
    with pytest.raises(UnicodeEncodeError):
        export_json_i18n(document, out / given, nested)
    assert source.closes == 1
    assert tree(out) == {}
    assert tree(spool_root) == {}


@pytest.mark.parametrize("nested", [False, True], ids=["flat", "nested"])
def test_files_finished_before_a_failure_stay(nested: bool, out: Path, spool_root: Path) -> None:
    # The second locale's file cannot be put in place: a directory holds its name.
    (out / "o" / "de.json").mkdir(parents=True)
    document = BaseStructure("en", None, {"g.k": MANY}, ("fr", "de", "it"))
    with pytest.raises(IsADirectoryError):
        export_json_i18n(document, out / "o", nested)
    assert tree(out) == {"o": None, "o/de.json": None, "o/fr.json": content("fr-text", nested)}
    assert tree(spool_root) == {}


def test_long_texts_through_every_writer(out: Path, spool_root: Path) -> None:
    long_key = "k" * 65535 + "é" + "😀" * 70000
    long_text = ('\n"é' * 30000) + "✓" * 100000
    unit = Data("s", targets={"fr": TD(long_text), "de": TD("d" + long_text)})
    document = BaseStructure("en", None, {long_key: unit, "short": Data("x")}, ("fr", "de"))
    export_json_i18n(document, out / "n", True)
    export_json_i18n(document, out / "f", False)
    for name in ("n", "f"):
        assert (out / name / "fr.json").read_bytes() == reference(
            {long_key: long_text, "short": "x"}
        )
        assert (out / name / "de.json").read_bytes() == reference(
            {long_key: "d" + long_text, "short": "x"}
        )
    single = BaseStructure("en", "fr", {long_key: unit})
    export_json_i18n(single, out / "s.json", False)
    assert (out / "s.json").read_bytes() == reference({long_key: long_text})
    assert tree(spool_root) == {}


# The item source.


@pytest.mark.parametrize(("target_locale", "target_locales", "nested", "given"), MODES)
def test_item_source_read_through_and_closed(
    target_locale: str | None,
    target_locales: tuple[str, ...],
    nested: bool,
    given: str,
    out: Path,
    counting_source: Any,
) -> None:
    source = counting_source([("a", Data("1")), ("b", Data("2"))])
    document = StreamingStructure("en", target_locale, source, target_locales)
    _export_json_i18n(document, out / given, nested, None)
    assert (source.reads, source.closes) == (2, 1)


@pytest.mark.parametrize(("target_locale", "target_locales", "nested", "given"), MODES)
def test_failing_source_is_closed_and_leaves_nothing(
    target_locale: str | None,
    target_locales: tuple[str, ...],
    nested: bool,
    given: str,
    out: Path,
    spool_root: Path,
    counting_source: Any,
) -> None:
    source = counting_source([("a", Data("1")), ("b", Data("2"))], fail_after=1)
    document = StreamingStructure("en", target_locale, source, target_locales)
    with pytest.raises(Exception, match="source failed after 1 items"):
        export_json_i18n(document, out / given, nested)
    assert source.closes == 1
    assert tree(out) == {}
    assert tree(spool_root) == {}


def test_repeated_ids_of_a_stream(out: Path) -> None:
    items = iter([("k", Data("1")), ("j.x", Data("2")), ("k", Data("3"))])
    export_json_i18n(StreamingStructure("en", None, items), out / "f.json", False)
    assert (out / "f.json").read_bytes() == b'{\n  "k": "1",\n  "j.x": "2",\n  "k": "3"\n}\n'


# Cancellation.


def setting_after(token: threading.Event, count: int, log: list[str]) -> Iterator[Any]:
    """Items that set `token` when the item after `count` is asked for (0: at once)."""
    try:
        for index in range(3):
            if index == count:
                token.set()
            log.append(f"read {index}")
            yield (f"k{index}", Data("x", targets={"fr": TD("f"), "de": TD("d")}))
        if count >= 3:
            token.set()
    finally:
        log.append("closed")


@pytest.mark.parametrize(("target_locale", "target_locales", "nested", "given"), MODES)
@pytest.mark.parametrize("count", [0, 1, 3], ids=["before", "during", "after-the-pass"])
def test_cancellation_leaves_nothing(
    count: int,
    target_locale: str | None,
    target_locales: tuple[str, ...],
    nested: bool,
    given: str,
    out: Path,
    spool_root: Path,
) -> None:
    token = threading.Event()
    log: list[str] = []
    items = setting_after(token, count, log)
    document = StreamingStructure("en", target_locale, items, target_locales)
    with pytest.raises(AsyncExportCancelled):
        _export_json_i18n(document, out / given, nested, token)
    assert log[-1] == "closed"
    assert log.count("read 2") == (1 if count >= 2 else 0)
    assert tree(out) == {}
    assert tree(spool_root) == {}


class Endless:
    """Items without end, slowly, that say where they are read and when they are closed."""

    def __init__(self) -> None:
        self.started = threading.Event()
        self.threads: set[int] = set()
        self.reads = 0
        self.closed = False

    def __iter__(self) -> Endless:
        return self

    def __next__(self) -> Any:
        self.threads.add(threading.get_ident())
        self.reads += 1
        if self.reads == 3:
            self.started.set()
        time.sleep(0.001)
        return (f"k{self.reads}", Data("x", targets={"fr": TD("f"), "de": TD("d")}))

    def close(self) -> None:
        self.closed = True


@pytest.mark.parametrize(("target_locale", "target_locales", "nested", "given"), MODES)
async def test_cancelled_task_stops_the_export(
    target_locale: str | None,
    target_locales: tuple[str, ...],
    nested: bool,
    given: str,
    out: Path,
    spool_root: Path,
) -> None:
    source = Endless()
    document = StreamingStructure("en", target_locale, source, target_locales)
    task = asyncio.create_task(export_json_i18n_async(document, out / given, nested))
    assert await asyncio.to_thread(source.started.wait, 10.0)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    # The worker has stopped before the cancellation reached the caller.
    assert source.closed
    reads = source.reads
    await asyncio.sleep(0.02)
    assert source.reads == reads
    assert threading.get_ident() not in source.threads
    assert tree(out) == {}
    assert tree(spool_root) == {}


@pytest.mark.parametrize(("target_locale", "target_locales", "nested", "given"), MODES)
async def test_awaited_export_writes_the_same_bytes(
    target_locale: str | None,
    target_locales: tuple[str, ...],
    nested: bool,
    given: str,
    tmp_path: Path,
) -> None:
    data = {"a.b": Data("1", targets={"fr": TD("un")}), "c": Data("2", target="deux")}
    document = BaseStructure("en", target_locale, data, target_locales)
    export_json_i18n(document, tmp_path / "blocking" / given, nested)
    result = await export_json_i18n_async(document, tmp_path / "awaited" / given, nested)
    assert result is None
    assert tree(tmp_path / "awaited") == tree(tmp_path / "blocking")
    assert len(tree(tmp_path / "awaited")) >= 1


async def test_awaited_export_reads_on_a_worker_thread(out: Path) -> None:
    threads: list[int] = []

    def items() -> Iterator[Any]:
        threads.append(threading.get_ident())
        yield ("k", Data("x"))

    document = StreamingStructure("en", None, items())
    await export_json_i18n_async(document, out / "o.json")
    assert threads and threads[0] != threading.get_ident()
    assert (out / "o.json").read_bytes() == reference({"k": "x"})


async def test_awaited_refusal_is_raised(out: Path, counting_source: Any) -> None:
    source = counting_source([("k", Data("x"))])
    document = StreamingStructure("en", None, source, ("fr", "de"))
    with pytest.raises(ValueError) as info:
        await export_json_i18n_async(document, out / "o.json")
    assert str(info.value) == SPLIT
    assert source.reads == 0
    assert tree(out) == {}


def test_calling_the_coroutine_function_reads_nothing(out: Path, counting_source: Any) -> None:
    source = counting_source([("k", Data("x"))])
    coroutine = export_json_i18n_async(StreamingStructure("en", None, source), out / "o.json")
    assert asyncio.iscoroutine(coroutine)
    coroutine.close()
    assert (source.iterated, source.reads) == (0, 0)
    assert tree(out) == {}


# Against the standard library's encoder.

NAMES = st.text(max_size=5)
TEXTS = st.text(max_size=12)
TREES = st.dictionaries(
    NAMES,
    st.recursive(TEXTS, lambda inner: st.dictionaries(NAMES, inner, min_size=1, max_size=3)),
    max_size=6,
)


def leaves(
    node: dict[str, Any], prefix: tuple[str, ...] = ()
) -> Iterator[tuple[tuple[str, ...], str]]:
    for name, value in node.items():
        if isinstance(value, dict):
            yield from leaves(value, prefix + (name,))
        else:
            yield prefix + (name,), value


def insert(root: dict[str, Any], path: tuple[str, ...], text: str) -> None:
    """The key-tree rules as dictionary operations: assigning to an existing key keeps its
    place, so a later key takes a member over where it stands."""
    node = root
    for name in path[:-1]:
        child = node.get(name)
        if not isinstance(child, dict):
            child = node[name] = {}
        node = child
    node[path[-1]] = text


def first_conflict(paths: list[tuple[str, ...]]) -> tuple[str, str, str] | None:
    """(earlier id, later id, member) of the first unit whose path makes a member both a text
    and an object, the earlier id being the first unit still below or at that member; None
    when every path fits."""
    kinds: dict[tuple[str, ...], str] = {}
    owners: dict[tuple[str, ...], int] = {}
    for number, path in enumerate(paths):
        for end in range(1, len(path) + 1):
            member = path[:end]
            kind = "text" if end == len(path) else "object"
            if kinds.setdefault(member, kind) != kind:
                below = [owner for place, owner in owners.items() if place[: len(member)] == member]
                return ".".join(paths[min(below)]), ".".join(path), ".".join(member)
        owners[path] = number
    return None


@settings(
    max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture]
)
@given(tree_value=TREES, draw=st.data())
def test_outputs_equal_the_standard_encoder(
    tree_value: dict[str, Any], draw: Any, tmp_path: Path
) -> None:
    units: dict[str, Data] = {}
    paths: dict[str, tuple[str, ...]] = {}
    expected_flat: dict[str, dict[str, str]] = {"fr": {}, "de": {}}
    for path, source in leaves(tree_value):
        key = ".".join(path)
        if key in units:
            continue
        recorded = any("." in name for name in path) or draw.draw(st.booleans())
        extensions = {"json_path": json.dumps(list(path), ensure_ascii=False)} if recorded else {}
        targets = {}
        for locale in ("fr", "de"):
            text = draw.draw(st.none() | TEXTS)
            if text is not None:
                targets[locale] = TD(text)
            expected_flat[locale][key] = text or source
        units[key] = Data(source, targets=targets, extensions=extensions)
        paths[key] = path
    expected_nested: dict[str, dict[str, Any]] = {"fr": {}, "de": {}}
    for locale in ("fr", "de"):
        for key, path in paths.items():
            insert(expected_nested[locale], path, expected_flat[locale][key])

    root = Path(tempfile.mkdtemp(dir=tmp_path))
    single = BaseStructure("en", "fr", units, ("fr", "de"))
    export_json_i18n(single, root / "flat.json", False)
    export_json_i18n(single, root / "nested.json", True)
    assert (root / "flat.json").read_bytes() == reference(expected_flat["fr"])
    assert (root / "nested.json").read_bytes() == reference(expected_nested["fr"])
    several = BaseStructure("en", None, units, ("fr", "de"))
    export_json_i18n(several, root / "flat", False)
    export_json_i18n(several, root / "nested", True)
    for locale in ("fr", "de"):
        assert (root / "flat" / f"{locale}.json").read_bytes() == reference(expected_flat[locale])
        assert (root / "nested" / f"{locale}.json").read_bytes() == reference(
            expected_nested[locale]
        )


CLASHING = st.lists(
    st.tuples(st.lists(st.sampled_from(["a", "b", ""]), min_size=1, max_size=3), TEXTS),
    max_size=14,
)


@settings(
    max_examples=200, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture]
)
@given(entries=CLASHING)
def test_clashing_keys_follow_the_last_key_or_are_refused(
    entries: list[tuple[list[str], str]], tmp_path: Path
) -> None:
    items = [(".".join(path), Data(text)) for path, text in entries]
    root = Path(tempfile.mkdtemp(dir=tmp_path))
    conflict = first_conflict([tuple(path) for path, _ in entries])
    if conflict is None:
        expected: dict[str, Any] = {}
        for path, text in entries:
            insert(expected, tuple(path), text)
        export_json_i18n(StreamingStructure("en", None, iter(items)), root / "n.json")
        nested = (root / "n.json").read_bytes()
        assert json.loads(nested) == expected
        # Places hold too: the bytes are those of the same dictionary.
        assert nested == reference(expected)
    else:
        earlier, later, member = conflict
        with pytest.raises(ValueError) as raised:
            export_json_i18n(StreamingStructure("en", None, iter(items)), root / "n.json")
        assert str(raised.value) == (
            f"Nested JSON i18n output cannot hold both {earlier!r} and {later!r}: "
            f"the member {member!r} would be a text and an object"
        )
        assert not (root / "n.json").exists()
    export_json_i18n(StreamingStructure("en", None, iter(items)), root / "f.json", False)
    flat = json.loads((root / "f.json").read_bytes(), object_pairs_hook=list)
    assert flat == [(key, unit.source) for key, unit in items]
