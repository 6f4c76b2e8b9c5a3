"""A generated memory in several languages, matched and read, against what the same calls
returned before the memory's statements and batching were reworked (recorded in
`data/tm_differential.json`, one record for both forms of the memory); and the batch against
the single matches it stands for.

Set VEMRA_RECORD_DIFFERENTIAL=1 to write the record anew from the code under test.
"""

from __future__ import annotations

import json
import os
import random
from collections.abc import AsyncIterator, Iterator
from pathlib import Path
from typing import Any

import pytest

from vemra.data.structure import AdjacentContext, Data, StreamingStructure, TargetData
from vemra.db.connection import connect
from vemra.db.models import MatchInput
from vemra.db.operations import TranslationMemory
from vemra.types.match import MatchResult

_RECORD = Path(__file__).parent / "data" / "tm_differential.json"
_LOCALES = ("de-DE", "fr-FR", "ja-JP", "pt-BR")
_WORDS = (
    "open save file folder delete the a your new settings account window print report "
    "search value list select user name server access update default message error view"
).split()
_PLACEHOLDERS = ("{name}", "%s", "{0}", "%(count)d")
_EDITS = ("quorbix", "zentrafol", "blimmeth")


def _sources() -> list[tuple[str, str, str, str]]:
    """(key, source, previous, next) of the generated memory: a third with a placeholder,
    one in four with context, a few sources repeated under other keys."""
    rng = random.Random(69)
    made: list[tuple[str, str, str, str]] = []
    for number in range(80):
        words = [rng.choice(_WORDS) for _ in range(rng.randint(3, 12))]
        if number % 3 == 0:
            words.insert(rng.randrange(len(words) + 1), rng.choice(_PLACEHOLDERS))
        text = " ".join(words).capitalize()
        context = number % 4 == 1 and made
        previous = made[-1][1] if context else ""
        following = "Then " + rng.choice(_WORDS) if context else ""
        made.append((f"k{number:03d}", text, previous, following))
    repeats = [(f"again-{key}", text, p, n) for key, text, p, n in rng.sample(made, 8)]
    return made + repeats


def _target(text: str, locale: str) -> str:
    words = [word if word in _PLACEHOLDERS else word[::-1] for word in text.split()]
    return locale[:2] + ": " + " ".join(words)


def _units() -> Iterator[tuple[str, Data]]:
    for key, text, previous, following in _sources():
        yield (
            key,
            Data(
                text,
                targets={locale: TargetData(_target(text, locale)) for locale in _LOCALES},
                previous_context=AdjacentContext(source=previous) if previous else None,
                next_context=AdjacentContext(source=following) if following else None,
            ),
        )


def _queries() -> list[MatchInput]:
    rng = random.Random(70)
    found: list[MatchInput] = []
    for key, text, previous, following in _sources()[::3]:
        locale = _LOCALES[int(key[-2:]) % len(_LOCALES)] if key[-2:].isdigit() else "de-DE"
        words = text.split()
        for place in rng.sample(range(len(words)), min(len(words), rng.randint(1, 3))):
            if words[place] not in _PLACEHOLDERS:
                words[place] = rng.choice(_EDITS)
        for source, before, after in (
            (text, "", ""),
            (text, previous, following),
            (" ".join(words), "", ""),
            (text.upper(), "", ""),
        ):
            found.append(
                MatchInput(source=source, source_locale="en-US", target_locale=locale,
                           previous_source=before, next_source=after)
            )  # fmt: skip
    found.append(
        MatchInput(source="Nothing like this was stored", source_locale="en-US",
                   target_locale="fr-FR", previous_source="", next_source="")
    )  # fmt: skip
    return found


@pytest.fixture(params=[True, False], ids=["partitioned", "flat"])
def partitioned(request: pytest.FixtureRequest) -> bool:
    return bool(request.param)


@pytest.fixture
async def memory(pg_dsn: str, partitioned: bool) -> AsyncIterator[TranslationMemory]:
    tm = await connect(pg_dsn, pool_size=2, min_size=1, timeout=10.0)
    try:
        await tm.setup(partitioned=partitioned)
        await tm.load(StreamingStructure("en-US", None, _units()), batch_size=37, progress=False)
        yield tm
    finally:
        await tm.close()


def _plain(results: list[MatchResult]) -> list[list[Any]]:
    return [
        [
            r.unit_id, round(r.score, 6), r.kind, r.translation, r.source_equal,
            r.tags_equal, r.previous_equal, r.next_equal, r.placeholders_reformed, r.can_apply,
        ]
        for r in results
    ]  # fmt: skip


def _document(document: Any) -> list[Any]:
    return [
        [key, data.source, sorted((locale, t.text) for locale, t in data.targets.items())]
        for key, data in document.data.items()
    ]


async def _observed(memory: TranslationMemory) -> dict[str, Any]:
    inputs = _queries()
    singles = {
        str(limit): [
            _plain(await memory.match(**item, limit=limit, threshold=0.3)) for item in inputs
        ]
        for limit in (1, 5)
    }
    units = {}
    for key in ("k000", "k001", _sources()[-1][0], "k079"):
        for locale in ("fr-FR", "ja-JP"):
            data = await memory.unit(key, source_locale="en-US", target_locale=locale)
            units[key + "/" + locale] = [data.source, data.target, data.previous_context is None]
    multilingual = await memory.to_multilingual_document(
        source_locale="en-US", target_locales=["ja-JP", "de-DE"]
    )
    return {"match": singles, "unit": units, "multilingual": _document(multilingual)}


async def test_matches_and_reads_are_those_recorded(
    memory: TranslationMemory, partitioned: bool
) -> None:
    observed = await _observed(memory)
    # The record is plain JSON: tuples are lists there.
    observed = json.loads(json.dumps(observed))
    # Both forms of the memory give the same results: one record serves both.
    if os.environ.get("VEMRA_RECORD_DIFFERENTIAL") == "1" and partitioned:
        _RECORD.parent.mkdir(exist_ok=True)
        text = json.dumps(observed, ensure_ascii=False, separators=(",", ":"))
        _RECORD.write_text(text + "\n", encoding="utf-8")
    assert observed == json.loads(_RECORD.read_text(encoding="utf-8"))
    # The record is no empty shell: exact, in-context and fuzzy results are all in it.
    kinds = {row[2] for results in observed["match"]["5"] for row in results}
    assert {"exact", "ice", "fuzzy"} <= kinds


@pytest.mark.parametrize("limit", [1, 5])
async def test_a_batch_returns_the_single_matches(memory: TranslationMemory, limit: int) -> None:
    inputs = _queries() * 3
    singles = [_plain(await memory.match(**item, limit=limit, threshold=0.3)) for item in inputs]
    batch = await memory.match_batch(iter(inputs), limit=limit, threshold=0.3, progress=False)
    assert [_plain(results) for results in batch] == singles


async def test_a_batch_input_that_reads_past_its_first_page_returns_its_single_match(
    memory: TranslationMemory,
) -> None:
    # Translations that cannot be fitted to the query fill pages without filling the set, so
    # the stages of these inputs go on to further pages.
    broken = {
        f"broken-{number}": Data(
            "Hello {name}, welcome back", f"Hallo {{name}} {{other{number}}}, willkommen"
        )
        for number in range(600)
    }
    broken["fitting"] = Data("Hello {name}, welcome back!", "Hallo {name}, willkommen!")
    await memory.load(StreamingStructure("en-US", "de-DE", iter(broken.items())), progress=False)
    asked = [
        MatchInput(source=source, source_locale="en-US", target_locale="de-DE",
                   previous_source="", next_source="")
        for source in ("Hello {user}, welcome back", "Hello {user}, welcome back!")
    ]  # fmt: skip
    inputs = [*_queries()[:5], *asked, *_queries()[5:9], *asked]
    for limit in (1, 5):
        singles = [
            _plain(await memory.match(**item, limit=limit, threshold=0.3)) for item in inputs
        ]
        batch = await memory.match_batch(inputs, limit=limit, threshold=0.3, progress=False)
        assert [_plain(results) for results in batch] == singles
        assert any(len(results) == limit for results in singles[5:7])
