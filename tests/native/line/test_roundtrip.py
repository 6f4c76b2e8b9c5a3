"""Writer then reader over generated documents: everything written reads back equal."""

from __future__ import annotations

import tempfile
from pathlib import Path

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from vemra.data.structure import (
    AdjacentContext,
    CodePart,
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
from vemra.data.tag_types import TieData, TieType

from ..conftest import BATCH_SIZES, read_all, write_document

# Any text the writer can encode: every scalar value except lone surrogates.
texts = st.text(st.characters(exclude_categories=("Cs",)), max_size=12)
small_texts = st.text(st.characters(exclude_categories=("Cs",)), max_size=4)
optional_texts = st.none() | texts
ints = st.integers(min_value=-(2**63), max_value=2**63 - 1)
optional_ints = st.none() | ints
string_maps = st.dictionaries(small_texts, texts, max_size=3)
statuses = st.sampled_from(list(TranslationStatus))

metas = st.builds(
    Meta,
    optional_ints,
    optional_texts,
    optional_texts,
    optional_texts,
    optional_texts,
    optional_ints,
    optional_ints,
    string_maps,
)
plurals = st.builds(
    Plural, texts, optional_ints, st.none() | st.sampled_from(list(PluralCategory)), string_maps
)
origins = st.builds(Origin, optional_texts, optional_texts, optional_texts, string_maps)
comments = st.lists(
    st.builds(Comment, texts, optional_texts, st.none() | origins, optional_texts, string_maps),
    max_size=2,
)
ties = st.builds(
    TieData,
    small_texts,
    st.sampled_from(list(TieType)),
    string_maps,
    texts,
    ints,
    ints,
    optional_texts,
    optional_texts,
    optional_texts,
)
tag_maps = st.dictionaries(small_texts, ties, max_size=2)
parts = st.lists(st.builds(TextPart, texts) | st.builds(CodePart, small_texts), max_size=3)
contexts = st.none() | st.builds(
    AdjacentContext, optional_texts, optional_texts, optional_texts, string_maps
)
targets = st.builds(
    TargetData,
    optional_texts,
    statuses,
    st.none() | st.builds(TargetTags, tag_maps, parts),
    st.none() | plurals,
    metas,
    comments,
    string_maps,
)
units = st.builds(
    Data,
    texts,
    optional_texts,
    st.dictionaries(small_texts, targets, max_size=2),
    st.none() | plurals,
    st.none() | st.builds(Tags, tag_maps, tag_maps, parts, parts),
    metas,
    statuses,
    comments,
    contexts,
    contexts,
    string_maps,
)
documents = st.dictionaries(texts, units, max_size=8)
headers = st.fixed_dictionaries(
    {
        "source_locale": small_texts,
        "target_locale": st.none() | small_texts,
        "target_locales": st.lists(small_texts, max_size=2),
        "format_version": small_texts,
        "export_origin": small_texts,
        "export_timestamp": small_texts,
        "source_language": st.none() | small_texts,
        "target_language": st.none() | small_texts,
        "target_languages": st.lists(small_texts, max_size=2),
        "extensions": string_maps,
    }
)


@settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(documents, headers)
def test_round_trip(document: dict[str, Data], header: dict[str, object]) -> None:
    with tempfile.TemporaryDirectory() as directory:
        path = write_document(Path(directory) / "doc.vemra", document.items(), **header)
        for batch_size in BATCH_SIZES:
            assert read_all(path, batch_size) == list(document.items())
        from vemra import _travex

        reader = _travex.VemraReader(str(path))
        for name, value in header.items():
            expected = list(value) if isinstance(value, list) else value
            assert getattr(reader, name) == expected, name
        reader.close()
