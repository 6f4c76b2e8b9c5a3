"""The statement catalogue as a module: its names, and the parameters each statement takes."""

from __future__ import annotations

import re

import pytest
from psycopg import _queries as psycopg_queries

import vemra.db.queries as queries
from vemra.db.serialization import (
    META_KEY,
    NEXT_CONTEXT_KEY,
    PLURAL_EXTENSIONS_KEY,
    PLURAL_PRESENT_KEY,
    PREVIOUS_CONTEXT_KEY,
    TAG_ORIGINAL_TEXT_PRESENCE_KEY,
)

# name -> the casts of its parameters, in order
_PARAMETERS: dict[str, list[str]] = {
    "ICE_MATCH_QUERY": ["text"] * 7 + ["integer", "timestamptz", "uuid", "integer"],
    "MATCH_QUERY": ["text"] * 7 + ["boolean", "integer", "timestamptz", "uuid", "integer"],
    "FUZZY_MATCH_QUERY": ["text"] * 5
    + ["float", "float", "integer", "timestamptz", "uuid", "integer"],
    "EXACT_THEN_FUZZY_MATCH_QUERY": ["text"] * 7
    + ["boolean", "integer", "timestamptz", "uuid", "integer"]
    + ["text"] * 5
    + ["float", "float", "integer", "timestamptz", "uuid", "integer", "integer"],
    "UPSERT_UNITS_QUERY": [],
    "UPDATE_EXISTING_UNTRANSLATED_QUERY": ["text"],
    "MAP_EXISTING_UNTRANSLATED_QUERY": ["text"],
    "DELETE_MAPPED_STAGED_UNITS_QUERY": [],
    "DELETE_MAPPED_TAGS_QUERY": [],
    "DELETE_MAPPED_PARTS_QUERY": [],
    "DELETE_MAPPED_COMMENTS_QUERY": [],
    "INSERT_TAGS_QUERY": [],
    "INSERT_PARTS_QUERY": [],
    "INSERT_COMMENTS_QUERY": [],
    "COUNT_MAPPED_UNITS_QUERY": [],
    "FETCH_UNIT_BY_KEY_QUERY": ["text"] * 5,
    "FETCH_UNITS_QUERY": ["text", "text"],
    "FETCH_UNITS_BY_SOURCE_QUERY": ["text"],
    "FETCH_UNITS_BY_SOURCE_TARGETS_QUERY": ["text", "text[]"],
    "FETCH_TAGS_FOR_UNITS_QUERY": ["uuid[]"],
    "FETCH_PARTS_FOR_UNITS_QUERY": ["uuid[]"],
    "FETCH_COMMENTS_FOR_UNITS_QUERY": ["uuid[]"],
    "FETCH_TAG_SIGNATURES_QUERY": ["uuid[]", "text"],
}


def test_module_holds_exactly_the_statements_in_order() -> None:
    names = [name for name in vars(queries) if not name.startswith("__")]
    assert names == list(_PARAMETERS)
    for name in names:
        assert type(getattr(queries, name)) is str


@pytest.mark.parametrize(("name", "casts"), list(_PARAMETERS.items()))
def test_parameters_are_positional_and_cast(name: str, casts: list[str]) -> None:
    text = getattr(queries, name).replace("%%", "")
    assert "%" not in re.sub(r"%s", "", text)
    assert re.findall(r"%s(?:::([a-z]+(?:\[\])?))?", text) == casts


def test_the_one_literal_percent_sign_is_the_similarity_operator() -> None:
    doubled = [name for name in _PARAMETERS if "%%" in getattr(queries, name)]
    assert doubled == ["FUZZY_MATCH_QUERY", "EXACT_THEN_FUZZY_MATCH_QUERY"]
    for name in doubled:
        assert "tu.source_match_text %% p.source_match_text" in getattr(queries, name)


def test_the_exact_and_fuzzy_page_is_the_two_statements_and_short_enough_to_be_kept() -> None:
    text = queries.EXACT_THEN_FUZZY_MATCH_QUERY
    for part in (queries.MATCH_QUERY, queries.FUZZY_MATCH_QUERY):
        lines = [line.strip() for line in part.strip().removesuffix(";").splitlines()]
        assert "\n".join(lines) in text
    # The driver keeps the parsed form of a statement only up to this length.
    assert len(text.encode()) <= psycopg_queries.MAX_CACHED_STATEMENT_LENGTH


@pytest.mark.parametrize("name", ["UPSERT_UNITS_QUERY", "UPDATE_EXISTING_UNTRANSLATED_QUERY"])
def test_merges_drop_every_reserved_key_of_the_codec(name: str) -> None:
    dropped = re.search(r"- ARRAY\[(.*?)\]", getattr(queries, name), re.S)
    assert dropped is not None
    keys = {key.strip().strip("'") for key in dropped.group(1).split(",")}
    assert keys == {
        META_KEY,
        PLURAL_PRESENT_KEY,
        PLURAL_EXTENSIONS_KEY,
        PREVIOUS_CONTEXT_KEY,
        NEXT_CONTEXT_KEY,
        TAG_ORIGINAL_TEXT_PRESENCE_KEY,
    }


def test_count_statement() -> None:
    assert queries.COUNT_MAPPED_UNITS_QUERY.strip() == "SELECT count(*)::int FROM tmp_vemra_unit_map;"
