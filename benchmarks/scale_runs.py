"""What the scale runs of the reading and converting benchmarks print over several sizes."""

from __future__ import annotations

from collections.abc import Mapping


def against_smallest(rates: Mapping[int, float]) -> str:
    """Each larger size's rate over the smallest size's, as "5,000,000: 0.98x, 10,000,000: ..."."""
    smallest = min(rates)
    return ", ".join(
        f"{size:,}: {rates[size] / rates[smallest]:.2f}x"
        for size in sorted(rates)
        if size != smallest
    )
