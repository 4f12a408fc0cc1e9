"""The statistics of every script that turns runs into figures: the results
file's scripts here, and the repeated runs and the Windows check of a
project that builds the library. One median for all of them: the middle
value of an odd count, the mean of the two middle values of an even one.

It lives beside the library's benchmarks because the library builds and
measures itself alone and cannot reach into the project around it; the
project's scripts import it from here.

A NaN has no place in an order: spread() and median_interval() leave NaNs
out (spread() counts them), median() refuses them. An infinity takes its
place like any number."""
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
class MedianInterval:
    low: float
    high: float
    coverage: float  # the chance that [low, high] holds the median of what the figures sample
    reached: bool  # whether the coverage is the one asked for; False when no pair of figures gives it


def _bracket_coverage(count: int, rank: int) -> float:
    """The chance that the rank-th smallest and the rank-th largest of count
    draws bracket the median of what they are drawn from: each draw falls
    below it with chance 1/2, whatever the distribution."""
    return sum(math.comb(count, below) for below in range(rank, count - rank + 1)) / 2 ** count


def median_interval(values: Iterable[float], confidence: float = 0.95) -> Optional[MedianInterval]:
    """The distribution-free interval of the median: the pair of order
    statistics nearest the middle that brackets it with at least the
    confidence asked. Fewer than 6 figures have no such pair at 95 %: then
    the minimum and maximum stand, with their own coverage (50 % for 2
    figures, 93.75 % for 5), and reached is False. None without a figure."""
    ordered = sorted(value for value in values if not math.isnan(value))
    if not ordered:
        return None
    rank = 1
    while rank + 1 <= len(ordered) // 2 and _bracket_coverage(len(ordered), rank + 1) >= confidence:
        rank += 1
    coverage = _bracket_coverage(len(ordered), rank)
    return MedianInterval(ordered[rank - 1], ordered[-rank], coverage, coverage >= confidence)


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
