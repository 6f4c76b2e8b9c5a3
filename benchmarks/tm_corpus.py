"""The translation-memory corpus that every translation-memory benchmark stores and queries.

Usage: .venv/bin/python benchmarks/tm_corpus.py [--segments N] [--seed S] [--show K]

`iter_segments(N, seed)` gives N segments (default 1,000,000), the same ones for the same seed:

- a source sentence of 3 to 30 words (about 100 characters on average) drawn from a vocabulary
  of common English words and generated words, Zipf-distributed as words of real text are;
- a translation into one of four target locales, word by word into that locale's own
  generated vocabulary, and one of three source locales;
- about one in twenty-five a repeat of a recent source (sometimes with the same translation,
  so some rows merge when stored), one in twenty with a placeholder (in source and target),
  one in five with the neighbouring sources as context.

`segment_unit` turns a segment into the data-model unit that a load stores. Run on its own
the module prints the corpus's figures and its first K segments; it generates text only and
imports nothing of the package but the data model.
"""

from __future__ import annotations

import argparse
import bisect
import itertools
import random
import sys
from collections.abc import Iterator
from dataclasses import dataclass
from typing import Any

DEFAULT_SEGMENTS = 1_000_000
DEFAULT_SEED = 39

SOURCE_LOCALES = ("en-US", "en-GB", "fr-FR")
TARGET_LOCALES = ("de-DE", "es-ES", "ja-JP", "pt-BR")

_MIN_WORDS = 3
_MAX_WORDS = 30
_VOCABULARY = 20_000
_ZIPF_EXPONENT = 1.05
_DUPLICATE_RATE = 0.04
_SAME_TRANSLATION_RATE = 0.5
_PLACEHOLDER_RATE = 0.05
_CONTEXT_RATE = 0.2
_RECENT = 2_000

_COMMON_WORDS = (
    "the of and to a in is you that it for on with as are this be at your by from or can "
    "not all have new will an file if more use when which one click select page data set "
    "there up out was do has user name settings open save each time we may only other "
    "list text value system window see also menu option box field account delete add "
    "create view display enter change type error message print report search document "
    "line image table number default update server access button tab key mode format"
).split()

_ONSETS = ("", "b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r", "s", "t", "v",
           "br", "ch", "cl", "dr", "gr", "pl", "pr", "sh", "st", "th", "tr")
_VOWELS = ("a", "e", "i", "o", "u", "ai", "ea", "ie", "ou", "y")
_CODAS = ("", "", "n", "r", "s", "t", "l", "m", "nd", "st", "ng", "ck")
_PLACEHOLDERS = ("{name}", "{0}", "%s", "%d", "%(count)d", "{count}", "{{user}}", "${path}")


@dataclass(frozen=True, slots=True)
class Segment:
    key: str
    source_locale: str
    target_locale: str
    source: str
    target: str
    previous_source: str
    next_source: str


def _generated_words(rng: random.Random, count: int, taken: set[str]) -> list[str]:
    words: list[str] = []
    while len(words) < count:
        syllables = rng.choice((1, 2, 2, 2, 3, 3, 4))
        word = "".join(
            rng.choice(_ONSETS) + rng.choice(_VOWELS) + rng.choice(_CODAS)
            for _ in range(syllables)
        )
        if len(word) > 1 and word not in taken:
            taken.add(word)
            words.append(word)
    return words


class _Vocabulary:
    """Words by rank, drawn with Zipf weights."""

    def __init__(self, words: list[str]) -> None:
        self.words = words
        weights = [1.0 / (rank**_ZIPF_EXPONENT) for rank in range(1, len(words) + 1)]
        self.cumulative = list(itertools.accumulate(weights))

    def sentence(self, rng: random.Random, length: int) -> list[str]:
        total = self.cumulative[-1]
        cumulative = self.cumulative
        words = self.words
        return [words[bisect.bisect(cumulative, rng.random() * total)] for _ in range(length)]


class _Translator:
    """One generated word of the target vocabulary for each source word, fixed per locale."""

    def __init__(self, rng: random.Random, size: int) -> None:
        self._words = _generated_words(rng, size, set())
        self._known: dict[str, str] = {}

    def word(self, source: str) -> str:
        found = self._known.get(source)
        if found is None:
            found = self._words[len(self._known) % len(self._words)]
            self._known[source] = found
        return found


def _sentence_length(rng: random.Random) -> int:
    # Triangular, leaning short: about 14 words on average.
    return min(_MAX_WORDS, max(_MIN_WORDS, int(rng.triangular(_MIN_WORDS, _MAX_WORDS + 1, 10))))


def iter_segments(count: int = DEFAULT_SEGMENTS, seed: int = DEFAULT_SEED) -> Iterator[Segment]:
    """The corpus's first `count` segments, lazily; the same for the same seed."""
    rng = random.Random(seed)
    taken = set(_COMMON_WORDS)
    vocabulary = _Vocabulary(
        _COMMON_WORDS + _generated_words(rng, _VOCABULARY - len(_COMMON_WORDS), taken)
    )
    translators = {locale: _Translator(rng, _VOCABULARY) for locale in TARGET_LOCALES}
    recent: list[tuple[str, str, str, str]] = []

    def new_source() -> list[str]:
        words = vocabulary.sentence(rng, _sentence_length(rng))
        words[0] = words[0].capitalize()
        return words

    following = new_source()
    previous = ""
    for index in range(count):
        words = following
        following = new_source()
        source_locale = rng.choice(SOURCE_LOCALES)
        target_locale = rng.choice(TARGET_LOCALES)
        repeat = recent and rng.random() < _DUPLICATE_RATE
        if repeat:
            source_locale, target_locale, source, target = rng.choice(recent)
            if rng.random() >= _SAME_TRANSLATION_RATE:
                target_locale = rng.choice(TARGET_LOCALES)
                target = target + " " + rng.choice(vocabulary.words[:50])
        else:
            translator = translators[target_locale]
            target_words = [translator.word(word.lower()) for word in words]
            if rng.random() < _PLACEHOLDER_RATE:
                placeholder = rng.choice(_PLACEHOLDERS)
                at = rng.randrange(len(words) + 1)
                words = words[:at] + [placeholder] + words[at:]
                target_words = target_words[:at] + [placeholder] + target_words[at:]
            source = " ".join(words) + "."
            target = " ".join(target_words).capitalize() + "."
            recent.append((source_locale, target_locale, source, target))
            if len(recent) > _RECENT:
                recent.pop(rng.randrange(len(recent)))
        with_context = rng.random() < _CONTEXT_RATE
        next_text = " ".join(following) + "."
        yield Segment(
            key=f"seg-{index:07d}",
            source_locale=source_locale,
            target_locale=target_locale,
            source=source,
            target=target,
            previous_source=previous if with_context else "",
            next_source=next_text if with_context else "",
        )
        previous = source


def segment_unit(segment: Segment) -> Any:
    """The unit of the data model that stores `segment`: its source, context and translation
    (as the unit's target and as its one entry of `targets`, so that both a document's
    encoding and the encoding of the unit alone give the segment's row)."""
    from vemra.data.structure import AdjacentContext, Data, TargetData, TranslationStatus

    def context(text: str) -> AdjacentContext | None:
        return AdjacentContext(source=text) if text else None

    return Data(
        segment.source,
        target=segment.target,
        targets={
            segment.target_locale: TargetData(
                text=segment.target, status=TranslationStatus.TRANSLATED
            )
        },
        status=TranslationStatus.TRANSLATED,
        previous_context=context(segment.previous_source),
        next_context=context(segment.next_source),
    )


def perturb(text: str, rng: random.Random) -> str:
    """The segment with one word replaced by a word the vocabulary never makes: a near miss."""
    words = text.split()
    words[rng.randrange(len(words))] = "quorbix"
    return " ".join(words)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--segments", type=int, default=DEFAULT_SEGMENTS)
    parser.add_argument("--seed", type=int, default=DEFAULT_SEED)
    parser.add_argument("--show", type=int, default=5)
    args = parser.parse_args()
    characters = words = placeholders = contexts = 0
    sources: set[tuple[str, str]] = set()
    rows: set[tuple[str, str, str, str, str, str]] = set()
    for index, segment in enumerate(iter_segments(args.segments, args.seed)):
        if index < args.show:
            print(segment)
        characters += len(segment.source)
        words += len(segment.source.split())
        placeholders += any(p in segment.source for p in _PLACEHOLDERS)
        contexts += bool(segment.previous_source or segment.next_source)
        sources.add((segment.source_locale, segment.source))
        rows.add((
            segment.source_locale, segment.target_locale, segment.source.lower(),
            segment.target, segment.previous_source.lower(), segment.next_source.lower(),
        ))
    n = max(args.segments, 1)
    print(f"segments: {args.segments}")
    print(f"average source: {characters / n:.1f} characters, {words / n:.1f} words")
    print(f"with a placeholder: {placeholders / n:.3f}; with context: {contexts / n:.3f}")
    print(f"distinct sources: {len(sources)}; distinct stored rows: {len(rows)}")


if __name__ == "__main__":
    sys.exit(main())
