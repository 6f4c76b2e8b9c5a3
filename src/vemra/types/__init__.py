"""Public types of the package: the inline-content model (`vemra.types.content`) and the match
result record (`vemra.types.match`)."""

from vemra.types.match import MatchResult as MatchResult
