"""The statistics of every script that turns runs into figures: the results
file's scripts here, and the repeated runs and the Windows check of a
project that builds the library. One median for all of them: the middle
value of an odd count, the mean of the two middle values of an even one.

It lives beside the library's benchmarks because the library builds and
measures itself alone and cannot reach into the project around it; the
project's scripts import it from here.

A NaN has no place in an order: spread() leaves NaNs out and counts them,
median() refuses them. An infinity takes its place like any number."""
import math
from dataclasses import dataclass
from typing import Iterable, List, Optional, Sequence, Tuple


def median(values: Iterable[float]) -> float:
    ordered = sorted(values)
    if not ordered:
        raise ValueError("the median of no values")
    if any(math.isnan(value) for value in ordered):
        raise ValueError("a NaN has no median")
    middle = len(ordered) // 2
    if len(ordered) % 2:
        return ordered[middle]
    return (ordered[middle - 1] + ordered[middle]) / 2


@dataclass
class Spread:
    median: Optional[float]  # None when there is no figure; NaN when every figure is NaN
    minimum: Optional[float]
    maximum: Optional[float]
    figures: int  # NaNs included
    nans: int


def spread(values: Sequence[float]) -> Spread:
    """Median, minimum and maximum of the figures that are not NaN."""
    ordered = sorted(value for value in values if not math.isnan(value))
    nans = len(values) - len(ordered)
    if not ordered:
        missing = math.nan if nans else None
        return Spread(missing, missing, missing, len(values), nans)
    return Spread(median(ordered), ordered[0], ordered[-1], len(values), nans)


@dataclass
class RoundsRatio:
    numerator: float  # the median of the numerators over the rounds
    denominator: float
    ratio: float  # the median of the rounds' own ratios
    rounds: int


def interleaved_ratio(rounds: Iterable[Tuple[float, float]]) -> Optional[RoundsRatio]:
    """The ratio of two things measured in interleaved rounds (A, B, A, B, ...),
    as the median of each round's ratio, so that a spell of a busy machine that
    hits one round does not decide it. Rounds whose denominator is not a
    positive number are left out; None when none is left."""
    kept: List[Tuple[float, float]] = [(top, bottom) for top, bottom in rounds
                                       if bottom > 0 and not math.isnan(top)]
    if not kept:
        return None
    return RoundsRatio(median(top for top, _ in kept), median(bottom for _, bottom in kept),
                       median(top / bottom for top, bottom in kept), len(kept))
