"""simple_bench's CPU phase against the bare layer chains of the library's
benchmark (brimwend_benchmark's chains on floats already parsed), from
interleaved rounds: each round one run of the program and one run of the
chains. tools/program_vs_chains.sh runs the rounds; reports.py chain-ratios
prints the table.

A round's ratio for a case is the program's CPU passes/s times the seconds
per pass of the fastest of the three chains in that round: above 1 the
program, reading its text, is faster than the fastest chain on parsed floats.
A round that lacks the case's program figure or any of its three chains is
left out of that case's figures, never counted as 0: the fastest of three is
not known from two."""
import math
from collections import Counter
from dataclasses import dataclass
from typing import Dict, List, Optional, Sequence

import library_scripts  # noqa: F401  (the library's statistics and benchmark names)
from benchmark_json import read_runs, samples_of, times_of
from ratios import PLAIN as CHAINS  # the bare chains' benchmark names
from report_reader import read_report
from run_statistics import median

# The least median ratio each case is held to: none for the cases between.
SMALL_CASES_TARGET = (("S1", "S2"), 1.0)
LARGE_CASES_TARGET = ("L1", 1.05)  # that case and every later one of the table


def chain_filter() -> str:
    """brimwend_benchmark's --benchmark_filter for the chains alone."""
    return "^(" + "|".join(CHAINS) + ")/"


@dataclass
class Round:
    program: Dict[str, float]  # case -> the program's CPU passes/s
    chains: Dict[str, float]  # "Chain/case" -> seconds per pass, the round's minimum


def read_round(report_path: str, chains_path: str) -> Round:
    """One round from a simple_bench report and a JSON run of the chains."""
    program = {case.name: case.cpu.passes_per_second for case in read_report(report_path).cases
               if case.cpu is not None and case.cpu.passes_per_second is not None}
    microseconds = times_of(samples_of(read_runs(chains_path)), "min")
    return Round(program, {name: time / 1e6 for name, time in microseconds.items()})


@dataclass
class RoundFigure:
    rate: float  # the program's passes/s
    best_seconds: float  # the fastest chain's seconds per pass
    best_chain: str

    @property
    def ratio(self) -> float:
        return self.rate * self.best_seconds


def round_figure(round_: Round, case: str) -> Optional[RoundFigure]:
    rate = round_.program.get(case)
    times = [(round_.chains.get(f"{chain}/{case}"), chain) for chain in CHAINS]
    if rate is None or not math.isfinite(rate) or rate <= 0:
        return None
    if any(seconds is None or not math.isfinite(seconds) or seconds <= 0 for seconds, _ in times):
        return None
    seconds, chain = min(times)
    return RoundFigure(rate, seconds, chain)


def target_of(case: str, cases: Sequence[str]) -> Optional[float]:
    small, small_target = SMALL_CASES_TARGET
    first_large, large_target = LARGE_CASES_TARGET
    if case in small:
        return small_target
    if first_large in cases and cases.index(case) >= cases.index(first_large):
        return large_target
    return None


@dataclass
class CaseSummary:
    case: str
    rounds: int  # the rounds that had every figure of the case
    target: Optional[float]
    rate: Optional[float] = None  # medians over those rounds
    best_seconds: Optional[float] = None
    ratio: Optional[float] = None
    lowest_ratio: Optional[float] = None
    highest_ratio: Optional[float] = None
    best_chain: str = ""  # the chain fastest in the most rounds
    best_chain_rounds: int = 0

    @property
    def met(self) -> Optional[bool]:
        if self.target is None or self.ratio is None:
            return None
        return self.ratio >= self.target


def summarise(rounds: Sequence[Round], cases: Sequence[str]) -> List[CaseSummary]:
    summaries = []
    for case in cases:
        figures = [figure for figure in (round_figure(r, case) for r in rounds) if figure]
        summary = CaseSummary(case, len(figures), target_of(case, cases))
        if figures:
            ratios = [figure.ratio for figure in figures]
            summary.rate = median(figure.rate for figure in figures)
            summary.best_seconds = median(figure.best_seconds for figure in figures)
            summary.ratio, summary.lowest_ratio, summary.highest_ratio = median(ratios), min(ratios), max(ratios)
            # Ties go to the chain first in the benchmark's own order.
            counts = Counter(figure.best_chain for figure in figures)
            summary.best_chain = max(CHAINS, key=lambda chain: counts[chain])
            summary.best_chain_rounds = counts[summary.best_chain]
        summaries.append(summary)
    return summaries


def _target_cell(summary: CaseSummary) -> str:
    if summary.target is None:
        return "–"
    verdict = {True: "met", False: "not met", None: "no rounds"}[summary.met]
    return f"≥ {summary.target:.2f} ({verdict})"


def table(summaries: Sequence[CaseSummary], rounds: int) -> List[str]:
    lines = ["| case | simple_bench passes/s | fastest chain, µs per pass | fastest chain most often "
             "| ratio (lowest–highest) | target | rounds |",
             "|---|---|---|---|---|---|---|"]
    for s in summaries:
        if not s.rounds:
            lines.append(f"| {s.case} | – | – | – | – | {_target_cell(s)} | 0 of {rounds} |")
            continue
        lines.append(f"| {s.case} | {s.rate:.0f} | {s.best_seconds * 1e6:.2f} "
                     f"| {s.best_chain} ({s.best_chain_rounds} of {s.rounds}) "
                     f"| {s.ratio:.2f} ({s.lowest_ratio:.2f}–{s.highest_ratio:.2f}) "
                     f"| {_target_cell(s)} | {s.rounds} of {rounds} |")
    return lines
