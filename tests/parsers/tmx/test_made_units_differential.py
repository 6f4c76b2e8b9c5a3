"""Complex TMX units that the native reader reads whole (their inline codes, usage attributes,
props and notes) and makes itself, against the same units walked from their XML by the
package, as every complex unit was: not one value of a unit, its types, the header or an error
may show which of the two made it.

The walked side reads the same file through a wrapper of the native reader, whose records the
extractor takes as they come, each complex one walked from its XML."""

from __future__ import annotations

import functools
import itertools
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from tests.parsers.test_projection_differential import (
    OPTIONS,
    RAW,
    TMX_PASSES,
    extracted,
    pass_outcome,
    shape,
    streamed,
    tmx_document,
)
from vemra import _travex
from vemra.parsers.interchange import try_native_materialize

# Units the native reader makes, each with what its XML walked reads from its props and notes.
MADE: dict[str, str] = {
    "bench": (
        '<tu tuid="bench" changedate="20240101T000000Z"><prop type="x-status">translated</prop>'
        '<prop type="x-domain">ui</prop><prop type="x-po-msgid">Open file</prop>'
        '<prop type="x-po-flags">python-format</prop><note>Button label</note>'
        '<tuv xml:lang="en-US"><seg>Open <bpt i="1">&lt;b&gt;</bpt>file<ept i="1">&lt;/b&gt;</ept>'
        ' in %(folder)s <ph x="2">&lt;br/&gt;</ph></seg></tuv><tuv xml:lang="de-DE"><seg>Öffne '
        '<bpt i="1">&lt;b&gt;</bpt>Datei<ept i="1">&lt;/b&gt;</ept> {0}</seg></tuv></tu>'
    ),
    "usage": (
        '<tu tuid="usage" creationid="ann" creationdate="20200101T000000Z" '
        'lastusagedate="" changeid="bob" usagecount="0012" changedate="20230101T000000Z" '
        'datatype="plaintext"><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>'
    ),
    "usage-empty": '<tu tuid="usage-empty" usagecount="" creationdate=""><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "usage-words": '<tu tuid="usage-words" usagecount="twelve"><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "attribute-only": '<tu tuid="attribute-only" srclang="en-US"><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "duplicates": (
        '<tu tuid="duplicates"><prop type="x-status"> APPROVED </prop><prop type="status">bogus</prop>'
        '<prop type="x-po-previous">one</prop><prop type="x-po-previous">two</prop>'
        '<prop type="x-po-msgid">first</prop><prop type="x-po-msgid">last</prop>'
        '<prop type="x-domain">a</prop><prop type="Client Name">x</prop><prop type="x-domain">b</prop>'
        '<prop type="client-name">y</prop><tuv xml:lang="en-US"><seg>a</seg></tuv>'
        '<tuv xml:lang="de-DE"><seg>b</seg></tuv><tuv xml:lang="de-DE"><seg>c</seg></tuv></tu>'
    ),
    "empty-values": (
        '<tu tuid="empty-values"><prop type="x-note"/><note/><note></note><prop type=""/><prop/>'
        '<prop type="x-previous-id"></prop><prop type="x-previous-source">s</prop>'
        '<prop type="x-next-target"/><tuv xml:lang="en-US"><seg></seg></tuv>'
        '<tuv xml:lang="de-DE"><seg/></tuv></tu>'
    ),
    "languages-on-props": (
        '<tu tuid="languages-on-props"><prop type="x-project" xml:lang="de" o-encoding="utf-8">p'
        '</prop><note xml:lang="fr" o-encoding="base64">  Hinweis\u00a0\u3000</note>'
        '<prop type="X-System">sys</prop><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>'
    ),
    "origin-without-note": (
        '<tu tuid="origin-without-note" creationid="c"><prop type="x-context">key</prop>'
        '<prop type="x-next-id">n</prop><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>'
    ),
    "key-only": '<tu tuid="key-only"><prop type="x-key">k</prop><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "po-comments": (
        '<tu tuid="po-comments"><note>same</note><prop type="comment"> other </prop>'
        '<prop type="x-po-translator-comment">same</prop><prop type="x-po-extracted-comment">'
        'dev</prop><prop type="x-po-msgctxt">ctx</prop><prop type="x-po-references">a.py:1</prop>'
        '<prop type="x-po-entry-index">7</prop><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>'
    ),
    "fuzzy": '<tu tuid="fuzzy"><prop type="x-status">approved</prop><prop type="x-po-flags">c-format,\u00a0fuzzy </prop><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "not-fuzzy": '<tu tuid="not-fuzzy"><prop type="x-po-flags">c-format, Fuzzy</prop><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "status-shapes": (
        '<tu tuid="status-shapes"><prop type="x-review-status">review</prop><prop type="x-status">'
        '\u2003final\u2003</prop><prop type="x-status">unknown-word</prop><tuv xml:lang="en-US">'
        "<seg>a</seg></tuv></tu>"
    ),
    "references": (
        '<tu tuid="references"><prop type="x-note">a &amp; b <![CDATA[<i>]]> &#x263A;</prop>'
        '<tuv xml:lang="en-US"><seg>a &lt; b</seg></tuv><tuv xml:lang="fr-FR"><seg>c</seg></tuv></tu>'
    ),
}
# Units whose props, notes or variants the walk of their XML reads otherwise than the native
# reader would: they stay with that walk.
WALKED: dict[str, str] = {
    "plural": (
        '<tu tuid="plural[0]"><prop type="x-po-msgid">one</prop><prop type="x-po-plural-index">0'
        '</prop><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>'
    ),
    "plural-form": (
        '<tu tuid="plural[1]"><prop type="x-po-msgid-plural">many</prop>'
        '<prop type="x-po-plural-index">1</prop><tuv xml:lang="en-US"><seg>b</seg></tuv></tu>'
    ),
    "prop-in-tuv": '<tu tuid="prop-in-tuv"><tuv xml:lang="en-US"><prop type="x-note">n</prop><seg>a</seg></tuv></tu>',
    "comment-in-note": '<tu tuid="comment-in-note"><note>a<!-- c -->b</note><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "element-in-prop": '<tu tuid="element-in-prop"><prop type="x-note">a<b>c</b>d</prop><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "carriage-return": '<tu tuid="carriage-return"><note>a&#13;b</note><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "carriage-return-segment": '<tu tuid="carriage-return-segment"><note>n</note><tuv xml:lang="en-US"><seg>a&#13;b</seg></tuv></tu>',
    "prefixed-type": (
        '<tu tuid="prefixed-type" xmlns:v="urn:v"><prop v:type="x-note">a</prop>'
        '<tuv xml:lang="en-US"><seg>a</seg></tuv></tu>'
    ),
    "prefixed-element": (
        '<tu tuid="prefixed-element"><v:note xmlns:v="urn:v">a</v:note>'
        '<tuv xml:lang="en-US"><seg>a</seg></tuv></tu>'
    ),
    "non-ascii-type": '<tu tuid="non-ascii-type"><prop type="x-dömain">a</prop><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "arabic-digits": '<tu tuid="arabic-digits" usagecount="\u0661\u0662"><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "long-count": f'<tu tuid="long-count" usagecount="{"9" * 25}"><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "tab-in-attribute": '<tu tuid="tab-in-attribute" changedate="a\tb"><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "two-languages": '<tu tuid="two-languages"><note>n</note><tuv lang="de-DE" xml:lang="fr-FR"><seg>a</seg></tuv></tu>',
    "empty-language": '<tu tuid="empty-language"><note>n</note><tuv xml:lang=""><seg>a</seg></tuv><tuv xml:lang="en-US"><seg>b</seg></tuv></tu>',
    "no-segment": '<tu tuid="no-segment"><note>n</note><tuv xml:lang="en-US"><seg>a</seg></tuv><tuv xml:lang="fr-FR"/></tu>',
    "other-child": '<tu tuid="other-child"><foo/><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "comment-in-segment": '<tu tuid="comment-in-segment"><note>n</note><tuv xml:lang="en-US"><seg>a<!-- c -->b</seg></tuv></tu>',
    # Without a tuid, then a plural form whose entry is named by the walk's number.
    "no-tuid": '<tu><note>n</note><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    "numbered-plural": (
        '<tu><prop type="x-po-plural-index">0</prop><tuv xml:lang="en-US"><seg>b</seg></tuv></tu>'
    ),
}


def document(units: dict[str, str]) -> str:
    return tmx_document("\n".join(units.values()) + "\n")


class WrappedReader:
    """The native reader behind an object of another type: the extractor reads its records
    through `read_batch` and walks every complex one from its XML."""

    def __init__(self, *arguments: Any) -> None:
        self._reader = READER(*arguments)

    def __getattr__(self, name: str) -> Any:
        return getattr(self._reader, name)


READER = _travex.Reader


def walked(run: Callable[..., Any], monkeypatch: pytest.MonkeyPatch, *arguments: Any) -> Any:
    with monkeypatch.context() as patch:
        patch.setattr(_travex, "Reader", WrappedReader)
        return pass_outcome(functools.partial(run, *arguments))


def made_ids(path: Path, **arguments: Any) -> set[str]:
    """The ids of the units the native reader makes in the batches of an unprojected pass."""
    reader = _travex.Reader(str(path), "tmx", arguments.get("source_language"),
                            arguments.get("target_language"), arguments.get("mode", "full"))
    ids: set[str] = set()
    while True:
        batch, _pending = _travex._read_interchange_batch_made(reader, 256)
        if not batch:
            return ids
        ids.update(item[0] for item in batch if len(item) == 2)


def test_units_read_whole_are_made_natively(temp_file: Callable[..., Path]) -> None:
    path = temp_file(document({**MADE, **WALKED}), "units.tmx")
    assert made_ids(path) == set(MADE)
    # In the other modes props and notes stay with the walk; plain units are records there.
    assert made_ids(path, mode="text") == set()


@pytest.mark.parametrize(
    "units", [MADE, WALKED, {**WALKED, **MADE}], ids=["made", "walked", "mixed"]
)
def test_made_units_read_as_walked(
    units: dict[str, str], temp_file: Callable[..., Path], monkeypatch: pytest.MonkeyPatch
) -> None:
    path = temp_file(document(units), "units.tmx")
    for arguments, extra, run in itertools.product(
        [*TMX_PASSES, {"target_language": "de-DE"}, {"target_language": ""}],
        [RAW, *OPTIONS],
        (streamed, extracted),
    ):
        now = pass_outcome(functools.partial(run, path, arguments, extra, False))
        before = walked(run, monkeypatch, path, arguments, extra, False)
        assert now == before, (arguments, extra, run.__name__)
        if extra is RAW:
            assert now[0] == "value", now


def test_whole_file_read_as_walked(
    temp_file: Callable[..., Path], monkeypatch: pytest.MonkeyPatch
) -> None:
    path = temp_file(document(MADE), "made.tmx")
    whole = try_native_materialize(str(path), "tmx")
    assert whole is not None
    items = walked(streamed, monkeypatch, path, {}, RAW, False)
    assert items[0] == "value"
    assert [shape(item) for item in whole.data.items()] == items[1]
    # A unit the walk keeps leaves the whole file to it.
    assert try_native_materialize(str(temp_file(document(WALKED), "walked.tmx")), "tmx") is None


@pytest.mark.parametrize(
    ("unit", "message"),
    [
        # Errors of the file are those of the reader wherever the unit is made.
        ('<tu tuid="a"><note>n</note><tuv xml:lang="en-US"><seg>a &bogus; b</seg></tuv></tu>', "unresolved"),
        ('<tu tuid="a" changedate="x"><note>n &#1; </note></tu>', "not permitted"),
        ('<tu tuid="a"><prop type="x-note">n</prop><tuv xml:lang="en-US"><seg>a</tuv></tu>', "does not match"),
    ],
)
def test_errors_as_walked(
    unit: str, message: str, temp_file: Callable[..., Path], monkeypatch: pytest.MonkeyPatch
) -> None:
    path = temp_file(document({"ok": MADE["bench"], "bad": unit}), "bad.tmx")
    for run in (streamed, extracted):
        now = pass_outcome(functools.partial(run, path, {}, RAW, False))
        assert now == walked(run, monkeypatch, path, {}, RAW, False)
        assert now[0] == "error" and message in now[2] and len(now[3]) == 1


@pytest.mark.parametrize(
    "unit",
    [
        '<tu tuid="a"><prop t@ype="x-domain">ui</prop><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
        '<tu tuid="a"><note f@rom="x">n</note><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
        '<tu tuid="a" c@hangedate="x"><tuv xml:lang="en-US"><seg>a</seg></tuv></tu>',
    ],
    ids=["prop", "note", "unit"],
)
def test_an_attribute_name_not_in_utf8_fails_as_walked(
    unit: str, temp_file: Callable[..., Path], monkeypatch: pytest.MonkeyPatch
) -> None:
    # "@" stands for a byte that starts a sequence and is cut short.
    text = document({"ok": MADE["bench"], "bad": unit}).encode("utf-8")
    path = temp_file(text.replace(b"@", b"\xc3"), "bad-name.tmx")
    for run in (streamed, extracted):
        now = pass_outcome(functools.partial(run, path, {}, RAW, False))
        assert now == walked(run, monkeypatch, path, {}, RAW, False)
        assert now[0] == "error" and len(now[3]) == 1
