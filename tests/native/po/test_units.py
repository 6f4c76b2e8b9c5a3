"""Units built from PO entries: ids, statuses by mode, extensions, comments and plural forms."""

from __future__ import annotations

from collections.abc import Callable
from pathlib import Path

import pytest

from vemra.data.structure import PluralCategory, TranslationStatus

from .support import BATCH_SIZES, read_units

MARKER = "vemra-unit-id-v1:"


def marker(unit_id: str) -> str:
    return MARKER + unit_id.encode().hex()


@pytest.mark.parametrize("batch_size", BATCH_SIZES)
def test_unit_ids(temp_file: Callable[..., Path], batch_size: int) -> None:
    path = temp_file(
        "".join(
            [
                'msgid "Open"\n\n',
                'msgid "Open"\n\n',
                'msgctxt "menu"\nmsgid "Open"\n\n',
                'msgctxt ""\nmsgid "Open"\n\n',
                'msgid "bell\\x01"\n\n',
                f'#. {marker("key.1")}\n#. {marker("other")}\n#. note\nmsgid "x"\n\n',
                f'#. {MARKER}6\n#. {MARKER}6g\n#. V{marker("k")[1:]}\n#. {MARKER}01\nmsgid "y"\n\n',
                f'#. {marker("Open")}\nmsgid "z"\n\n',
                f'#. {marker("Open#2")}\nmsgid "w"\n\n',
                'msgid "Open#2"\n\n',
            ]
        ),
        "messages.po",
    )
    units = read_units(path, batch_size)
    assert [unit_id for unit_id, _ in units] == [
        "Open",
        "Open#2",
        "po-2",
        "po-3",
        "po-4",
        "key.1",
        "y",
        "Open#3",
        "Open#2#2",
        "Open#2#3",
    ]
    by_id = dict(units)
    assert by_id["po-4"].extensions["po_msgid"] == "bell\x01"
    assert by_id["po-3"].extensions["po_msgctxt"] == ""
    marked = by_id["key.1"]
    assert marked.extensions["vemra_unit_id"] == "key.1"
    # Every marker that decodes stays out of the comments; the others are ordinary comments.
    assert [c.context for c in marked.comments] == ["note"]
    assert [c.context for c in by_id["y"].comments] == [
        f"{MARKER}6",
        f"{MARKER}6g",
        f"V{marker('k')[1:]}",
        f"{MARKER}01",
    ]
    assert "vemra_unit_id" not in by_id["y"].extensions


ENTRY = '#, fuzzy, c-format\nmsgid "Open"\nmsgstr "Öffnen"\n\n#, c-format\nmsgid "Save"\nmsgstr ""\n\nmsgid "Quit"\nmsgstr "Beenden"\n'


@pytest.mark.parametrize(
    ("mode", "expected"),
    [
        (
            "gettext",
            [("Open", "Öffnen", "draft"), ("Save", None, "new"), ("Quit", "Beenden", "translated")],
        ),
        (
            "msgid_as_source",
            [("Open", "Öffnen", "draft"), ("Save", None, "new"), ("Quit", "Beenden", "translated")],
        ),
        ("source", [("Open", None, "new"), ("Save", None, "new"), ("Quit", None, "new")]),
        (
            "target_as_source",
            [("Öffnen", None, "new"), ("Save", None, "new"), ("Beenden", None, "new")],
        ),
        ("msgid_as_id", [("Öffnen", None, "new"), ("Save", None, "new"), ("Beenden", None, "new")]),
    ],
)
def test_singular_entries_by_mode(
    temp_file: Callable[..., Path], mode: str, expected: list[tuple[str, str | None, str]]
) -> None:
    units = read_units(temp_file(ENTRY, "messages.po"), mode=mode)
    assert [(d.source, d.target, d.status) for _, d in units] == [
        (s, t, TranslationStatus(status)) for s, t, status in expected
    ]
    assert [u for u, _ in units] == ["Open", "Save", "Quit"]
    assert units[0][1].extensions == {
        "po_msgid": "Open",
        "po_entry_index": "0",
        "flags": "c-format",
    }
    assert units[0][1].plural is None


def test_only_fuzzy_gives_no_flags_extension(temp_file: Callable[..., Path]) -> None:
    [(_, data)] = read_units(temp_file('#, fuzzy\nmsgid "a"\nmsgstr "b"\n', "messages.po"))
    assert data.status is TranslationStatus.DRAFT
    assert "flags" not in data.extensions


def plural_po(forms: dict[int, str], header: str = "") -> str:
    lines = [header] if header else []
    lines += ["# translator", "#. extracted", "#, c-format", 'msgid "file"', 'msgid_plural "files"']
    lines += [f'msgstr[{index}] "{text}"' for index, text in forms.items()]
    return "\n".join(lines) + "\n"


C = PluralCategory


@pytest.mark.parametrize(
    ("locale", "count", "categories"),
    [
        ("ja", 1, [C.OTHER]),
        ("de_DE", 2, [C.ONE, C.OTHER]),
        ("pt-BR", 3, [C.ONE, C.MANY, C.OTHER]),
        ("RU", 3, [C.ONE, C.FEW, C.MANY]),
        ("cs", 3, [C.ONE, C.FEW, C.OTHER]),
        ("he", 4, [C.ONE, C.TWO, C.OTHER, C.OTHER]),
        ("ga", 5, [C.ONE, C.TWO, C.FEW, C.MANY, C.OTHER]),
        ("ar_EG", 6, [C.ZERO, C.ONE, C.TWO, C.FEW, C.MANY, C.OTHER]),
        # One form more than the language has gets no category.
        ("de", 3, [C.ONE, C.OTHER, None]),
        ("xx", 2, [None, None]),
        ("deu", 2, [None, None]),
        ("_de", 2, [None, None]),
    ],
)
@pytest.mark.parametrize("batch_size", [1, 2, 256])
def test_plural_forms_per_locale(
    temp_file: Callable[..., Path],
    locale: str,
    count: int,
    categories: list[PluralCategory | None],
    batch_size: int,
) -> None:
    path = temp_file(plural_po({i: f"t{i}" for i in range(count)}), "messages.po")
    units = read_units(path, batch_size, target_locale=locale)
    assert [unit_id for unit_id, _ in units] == ["file"] + [f"file[{i}]" for i in range(1, count)]
    for index, ((_, data), category) in enumerate(zip(units, categories, strict=True)):
        assert data.source == ("file" if index == 0 else "files")
        assert data.target == f"t{index}"
        assert data.status is TranslationStatus.TRANSLATED
        assert data.plural is not None
        assert (data.plural.variant, data.plural.count, data.plural.category) == (
            "files",
            None,
            category,
        )
        assert data.plural.extensions == {"gettext_index": str(index)}
        assert data.extensions == {
            "po_msgid": "file",
            "po_entry_index": "0",
            "po_msgid_plural": "files",
            "flags": "c-format",
            "gettext_index": str(index),
        }
        # Only the first form carries the entry's comments.
        assert [c.context for c in data.comments] == (
            ["translator", "extracted"] if index == 0 else []
        )


def test_declared_plural_count_that_differs_from_the_language(
    temp_file: Callable[..., Path],
) -> None:
    header = 'msgid ""\nmsgstr "Plural-Forms: nplurals=3; plural=n%3;\\n"\n'
    path = temp_file(plural_po({0: "a", 1: "b", 2: "c"}, header + "\n"), "messages.po")
    units = read_units(path, target_locale="de")
    assert [d.plural.category if d.plural else "-" for _, d in units] == [C.ONE, None, None]


@pytest.mark.parametrize(
    ("forms", "mode", "expected"),
    [
        # Missing forms give no unit; form 0 always exists.
        (
            {0: "a", 2: "c"},
            "gettext",
            [("file", "file", "a", "translated"), ("file[2]", "files", "c", "translated")],
        ),
        (
            {1: "b"},
            "gettext",
            [("file", "file", None, "new"), ("file[1]", "files", "b", "translated")],
        ),
        ({0: "a"}, "gettext", [("file", "file", "a", "translated")]),
        (
            {0: "a", 1: ""},
            "target_as_source",
            [("file", "a", None, "new"), ("file[1]", "files", None, "new")],
        ),
        (
            {0: "a", 1: "b"},
            "source",
            [("file", "file", None, "new"), ("file[1]", "files", None, "new")],
        ),
    ],
)
def test_plural_forms_that_are_missing_or_empty(
    temp_file: Callable[..., Path],
    forms: dict[int, str],
    mode: str,
    expected: list[tuple[str, str, str | None, str]],
) -> None:
    path = temp_file(plural_po(forms), "messages.po")
    units = read_units(path, mode=mode, source_locale="en", target_locale="de")
    assert [(u, d.source, d.target, str(d.status)) for u, d in units] == expected


def test_fuzzy_plural_forms_are_drafts(temp_file: Callable[..., Path]) -> None:
    path = temp_file(
        '#, fuzzy\nmsgid "a"\nmsgid_plural "as"\nmsgstr[0] "x"\nmsgstr[1] "y"\n', "messages.po"
    )
    assert [d.status for _, d in read_units(path)] == [TranslationStatus.DRAFT] * 2


def test_plural_form_ids_stay_unique(temp_file: Callable[..., Path]) -> None:
    path = temp_file(
        'msgid "file[1]"\n\nmsgid "file"\nmsgid_plural "files"\nmsgstr[0] "a"\nmsgstr[1] "b"\n\n'
        'msgid "file"\nmsgid_plural "files"\nmsgstr[0] "a"\nmsgstr[1] "b"\n',
        "messages.po",
    )
    assert [u for u, _ in read_units(path)] == [
        "file[1]",
        "file",
        "file[1]#2",
        "file#2",
        "file#2[1]",
    ]


def test_plural_category_follows_the_source_locale_outside_gettext(
    temp_file: Callable[..., Path],
) -> None:
    header = 'msgid ""\nmsgstr "Language: pl\\n"\n\n'
    path = temp_file(plural_po({0: "a", 1: "b", 2: "c"}, header), "messages.po")
    units = read_units(path, mode="target_as_source", target_locale="de")
    assert [d.plural.category if d.plural else "-" for _, d in units] == [C.ONE, C.FEW, C.MANY]


@pytest.mark.parametrize("batch_size", [1, 2, 3, 4, 5])
def test_forms_of_one_entry_may_span_batches(
    temp_file: Callable[..., Path], batch_size: int
) -> None:
    path = temp_file(plural_po({i: str(i) for i in range(6)}) + '\nmsgid "after"\n', "messages.po")
    reader_units = read_units(path, batch_size, target_locale="ar")
    assert [u for u, _ in reader_units] == ["file"] + [f"file[{i}]" for i in range(1, 6)] + [
        "after"
    ]


def test_many_units_keep_unique_ids_past_the_registry_memory_bound(
    temp_file: Callable[..., Path],
) -> None:
    count = 20000
    path = temp_file("".join(f'msgid "id"\nmsgstr "{i}"\n\n' for i in range(count)), "messages.po")
    ids = [u for u, _ in read_units(path, 4096)]
    assert ids == ["id"] + [f"id#{n}" for n in range(2, count + 1)]
