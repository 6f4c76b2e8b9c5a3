"""What the translation memory compares when it matches.

The match key of a source text is its canonical placeholder form (placeholders replaced by
tokens that name only their family, slot, role and value type), case-folded with its whitespace
collapsed, together with the placeholder signature. Loading stores the key of every row and
matching computes it for the query; the database compares the two byte for byte, so both sides
must come from `canonical_match_text`. Tag signatures compare a query's source inline tags with
a candidate's stored ones, and `rows_to_match_results` turns one page of candidate rows into
`MatchResult` records, best first.

Everything here is a pure function of its arguments: reindexing calls `canonical_match_text`
from worker threads.
"""

from __future__ import annotations

from collections.abc import Iterable
from typing import Final, TypeAlias

from vemra.data.structure import Data, Tags
from vemra.data.tag_types import TieData
from vemra.db.models import MatchRow
from vemra.placeholders import CanonicalPlaceholderText, canonicalize, reform
from vemra.types.match import MatchResult

__all__ = [
    "PLACEHOLDER_INDEX_VERSION",
    "TagSignature",
    "canonical_match_text",
    "normalize_text",
    "rows_to_match_results",
    "tag_rows_signature",
    "tags_signature",
    "tags_signature_from_tags",
]

PLACEHOLDER_INDEX_VERSION: Final = 1

TagSignature: TypeAlias = tuple[tuple[str, str | None], ...]

# The canonical text opens and closes every placeholder token with this character, which is
# also whitespace to `str.split`; it stands in as a marker while whitespace is collapsed.
_SEPARATOR: Final = "\x1f"
_MARKER_OPEN: Final = "\ufdd0"
_MARKER_CLOSE: Final = "\ufdef"
_MARKER_NAME: Final = "VEMRA"
_FOLDED_MARKER_PREFIX: Final = "\ufdd0vemra"
_KIND_ICE: Final = "ice"
_KIND_EXACT: Final = "exact"
_KIND_FUZZY: Final = "fuzzy"


def normalize_text(value: str) -> str:
    """`value` case-folded, its whitespace runs collapsed to one space and its ends trimmed."""
    # str.split() without a separator cuts at exactly the Zs and bidi WS, B and S characters.
    return " ".join(value.casefold().split())


def _free_marker_number(folded: str) -> int:
    """The smallest n whose folded marker does not occur in `folded`, found in one scan."""
    prefix_length = len(_FOLDED_MARKER_PREFIX)
    found: list[str] = []
    start = folded.find(_FOLDED_MARKER_PREFIX)
    while start >= 0:
        digits_start = start + prefix_length
        end = digits_start
        while end < len(folded) and "0" <= folded[end] <= "9":
            end += 1
        if end > digits_start and end < len(folded) and folded[end] == _MARKER_CLOSE:
            found.append(folded[digits_start:end])
        # The prefix holds one U+FDD0 only, at its start, so occurrences cannot overlap.
        start = folded.find(_FOLDED_MARKER_PREFIX, end)
    if not found:
        return 0
    # With k markers present the answer is at most k, so longer numbers cannot matter.
    longest = len(str(len(found)))
    present: set[int] = set()
    for digits in found:
        if len(digits) <= longest and (digits == "0" or digits[0] != "0"):
            present.add(int(digits))
    number = 0
    while number in present:
        number += 1
    return number


def _normalize_canonical_text(value: str) -> str:
    """`normalize_text` that keeps every U+001F of `value` in place."""
    if _SEPARATOR not in value:
        # Nothing to protect; a marker could never be put back.
        return normalize_text(value)
    number = str(_free_marker_number(value.casefold()))
    marker = _MARKER_OPEN + _MARKER_NAME + number + _MARKER_CLOSE
    folded_marker = _FOLDED_MARKER_PREFIX + number + _MARKER_CLOSE
    return normalize_text(value.replace(_SEPARATOR, marker)).replace(folded_marker, _SEPARATOR)


def canonical_match_text(value: str) -> CanonicalPlaceholderText:
    """The match key of a source text: normalised canonical text and placeholder signature."""
    canonical = canonicalize(value)
    return CanonicalPlaceholderText(_normalize_canonical_text(canonical.text), canonical.signature)


def _tie_order(tie: TieData) -> int:
    return tie.order


def tags_signature_from_tags(tags: Tags) -> TagSignature:
    """The (type, pair id) pairs of the source tags, by order; equal orders keep map order."""
    ties = sorted(tags.source_tag_map.values(), key=_tie_order)
    return tuple([(_type_value(tie), tie.pair_id) for tie in ties])


def _type_value(tie: TieData) -> str:
    value: str = tie.type.value
    return value


def tags_signature(unit: Data) -> TagSignature:
    tags = unit.tags
    if tags is None:
        return ()
    return tags_signature_from_tags(tags)


def tag_rows_signature(rows: list[tuple[str, str]]) -> TagSignature:
    """The signature of stored tag rows, where a missing pair id is kept as the empty string."""
    return tuple([(tag_type, pair_id if pair_id else None) for tag_type, pair_id in rows])


def _reformed_translation(
    candidate_source: str, candidate_target: str, query_source: str
) -> tuple[str | None, bool]:
    """The candidate's translation fitted to the query's placeholders, and whether it changed.

    A candidate whose placeholders cannot be carried over offers no translation.
    """
    try:
        reformed = reform(candidate_source, candidate_target, query_source)
    except ValueError:
        return None, False
    return reformed.text, reformed.changed


def _sort_key(result: MatchResult) -> tuple[bool, float]:
    return result.can_apply, result.score


def rows_to_match_results(
    rows: Iterable[MatchRow],
    source: str,
    previous_source: str,
    next_source: str,
    require_context: bool,
    require_tags: bool,
    source_tag_signature: TagSignature,
    candidate_tag_signatures: dict[str, TagSignature],
) -> list[MatchResult]:
    """One result per candidate row: applicable ones first, then by score, else in row order.

    The kind follows from the key, context and tag comparisons alone, whichever statement
    delivered the row.
    """
    query_key = canonical_match_text(source)
    previous_text = normalize_text(previous_source)
    next_text = normalize_text(next_source)
    required = require_context or require_tags
    results: list[MatchResult] = []
    for row in rows:
        if row.source_match_text and row.placeholder_signature:
            candidate_key = CanonicalPlaceholderText(
                row.source_match_text, row.placeholder_signature
            )
        else:
            candidate_key = canonical_match_text(row.source_text)
        source_equal = candidate_key == query_key
        if require_context:
            previous_equal = normalize_text(row.previous_source) == previous_text
            next_equal = normalize_text(row.next_source) == next_text
        else:
            previous_equal = next_equal = True
        if require_tags:
            tags_equal = candidate_tag_signatures.get(row.id, ()) == source_tag_signature
        else:
            tags_equal = True
        if required and source_equal and previous_equal and next_equal and tags_equal:
            kind = _KIND_ICE
            score = 1.0
        else:
            kind = _KIND_EXACT if source_equal else _KIND_FUZZY
            score = row.score
        translation, reformed = _reformed_translation(row.source_text, row.target_text, source)
        results.append(
            MatchResult(
                unit_id=row.unit_key,
                score=score,
                kind=kind,
                source_equal=source_equal,
                tags_equal=tags_equal,
                previous_equal=previous_equal,
                next_equal=next_equal,
                translation=translation,
                placeholders_reformed=reformed,
                can_apply=tags_equal and translation is not None,
            )
        )
    # A reversed stable sort keeps rows with equal keys in row order.
    results.sort(key=_sort_key, reverse=True)
    return results
