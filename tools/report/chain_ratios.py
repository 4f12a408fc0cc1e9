"""simple_bench's CPU phase against the best peer at its best thread count:
the library benchmark's peers (brimwend_benchmark's "Peer<name>/<case>/
threads:<n>", other libraries running the same layer chain on floats already
parsed), from interleaved rounds: each round one run of the program and one
run of the peers. tools/program_vs_chains.sh runs the rounds; reports.py
chain-ratios prints the tables.

A round's ratio for a case is the program's CPU passes/s times the seconds
per pass of the fastest peer and thread count in that round: above 1 the
program, reading its text, is faster than every peer on parsed floats.
A round that lacks the case's program figure or any peer and thread count
another round has for the case is left out of that case's figures, never
counted as 0: the fastest of all is not known from some. A peer the benchmark
refused (its output off the reference pass, or it could not run) has no time
and is listed apart."""
import math
import re
from collections import Counter
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

import library_scripts  # noqa: F401  (the library's statistics and benchmark reader)
from benchmark_json import read_runs, samples_of, times_of
from report_reader import read_report
from run_statistics import median

# The benchmark's names of its peers (brimwend/benchmarks/peer_benchmarks.cpp).
PEER_PREFIX = "Peer"
_PEER_NAME = re.compile(PEER_PREFIX + r"(?P<peer>[A-Za-z0-9]+)/(?P<case>[^/]+)/threads:(?P<threads>\d+)$")

# The least median ratio each case is held to. With every CPU the runs may
# use: the small cases, and a first large case with every later one of the
# table. On two CPUs or fewer (peers at 1 or 2 threads), every case.
SMALL_CASES_TARGET = (("S1", "S2", "S3"), 1.2)
LARGE_CASES_TARGET = ("M1", 1.5)
TWO_CPUS_TARGET = 1.0


def chain_filter() -> str:
    """brimwend_benchmark's --benchmark_filter for the peers alone."""
    return "^" + PEER_PREFIX + "[A-Za-z0-9]+/"


@dataclass(frozen=True)
class PeerAt:
    peer: str
    threads: int

    def __str__(self) -> str:
        return f"{self.peer} at {self.threads} thread{'s' if self.threads != 1 else ''}"


def peer_of(benchmark: str) -> Optional[Tuple[str, PeerAt]]:
    """(case, peer and threads) of a peer benchmark's name; None for any other."""
    found = _PEER_NAME.match(benchmark)
    if not found:
        return None
    return found["case"], PeerAt(found["peer"], int(found["threads"]))


@dataclass
class Round:
    program: Dict[str, float]  # case -> the program's CPU passes/s
    peers: Dict[str, Dict[PeerAt, float]]  # case -> seconds per pass, the round's least repetition
    refused: Dict[str, str] = field(default_factory=dict)  # benchmark -> the benchmark's reason


def read_round(report_path: str, peers_path: str) -> Round:
    """One round from a simple_bench report and a JSON run of the peers."""
    program = {case.name: case.cpu.passes_per_second for case in read_report(report_path).cases
               if case.cpu is not None and case.cpu.passes_per_second is not None}
    runs = read_runs(peers_path)
    peers: Dict[str, Dict[PeerAt, float]] = {}
    for name, microseconds in times_of(samples_of(runs), "min").items():
        named = peer_of(name)
        if named:
            peers.setdefault(named[0], {})[named[1]] = microseconds / 1e6
    refused = {run.get("run_name", run["name"]): run.get("error_message", "")
               for run in runs if run.get("error_occurred")}
    return Round(program, peers, refused)


@dataclass
class RoundFigure:
    rate: float  # the program's passes/s
    best_seconds: float  # the fastest peer's seconds per pass
    best: PeerAt

    @property
    def ratio(self) -> float:
        return self.rate * self.best_seconds


def _usable(value: Optional[float]) -> bool:
    return value is not None and math.isfinite(value) and value > 0


def round_figure(round_: Round, case: str, expected: Sequence[PeerAt]) -> Optional[RoundFigure]:
    """The round's figure for a case, when it has the program's rate and a
    time for every one of `expected`."""
    rate = round_.program.get(case)
    times = round_.peers.get(case, {})
    if not expected or not _usable(rate) or not all(_usable(times.get(peer)) for peer in expected):
        return None
    # Ties go to the peer and thread count first in `expected`.
    best = min(expected, key=lambda peer: times[peer])
    return RoundFigure(rate, times[best], best)


def expected_peers(rounds: Sequence[Round], case: str) -> List[PeerAt]:
    """Every peer and thread count some round timed for the case, in the benchmark's order."""
    seen: Dict[PeerAt, None] = {}
    for round_ in rounds:
        seen.update(dict.fromkeys(round_.peers.get(case, {})))
    return list(seen)


def target_of(case: str, cases: Sequence[str], cpus: int) -> Optional[float]:
    if cpus <= 2:
        return TWO_CPUS_TARGET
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
    best: Optional[PeerAt] = None  # the peer and thread count fastest in the most rounds
    best_rounds: int = 0
    # Each peer's median seconds per pass at its thread count of least median.
    peer_best: Dict[str, Tuple[float, int]] = field(default_factory=dict)

    @property
    def met(self) -> Optional[bool]:
        if self.target is None or self.ratio is None:
            return None
        return self.ratio >= self.target


def _peer_best(rounds: Sequence[Round], case: str, expected: Sequence[PeerAt]) -> Dict[str, Tuple[float, int]]:
    best: Dict[str, Tuple[float, int]] = {}
    for peer in expected:
        times = [r.peers[case][peer] for r in rounds if _usable(r.peers.get(case, {}).get(peer))]
        seconds = median(times)
        if peer.peer not in best or seconds < best[peer.peer][0]:
            best[peer.peer] = (seconds, peer.threads)
    return best


def summarise(rounds: Sequence[Round], cases: Sequence[str], cpus: int) -> List[CaseSummary]:
    summaries = []
    for case in cases:
        expected = expected_peers(rounds, case)
        kept = [(r, f) for r, f in ((r, round_figure(r, case, expected)) for r in rounds) if f]
        summary = CaseSummary(case, len(kept), target_of(case, cases, cpus))
        if kept:
            figures = [figure for _, figure in kept]
            ratios = [figure.ratio for figure in figures]
            summary.rate = median(figure.rate for figure in figures)
            summary.best_seconds = median(figure.best_seconds for figure in figures)
            summary.ratio, summary.lowest_ratio, summary.highest_ratio = median(ratios), min(ratios), max(ratios)
            counts = Counter(figure.best for figure in figures)
            summary.best = max(expected, key=lambda peer: counts[peer])  # ties: the first in order
            summary.best_rounds = counts[summary.best]
            summary.peer_best = _peer_best([r for r, _ in kept], case, expected)
        summaries.append(summary)
    return summaries


def _target_cell(summary: CaseSummary) -> str:
    if summary.target is None:
        return "–"
    verdict = {True: "met", False: "not met", None: "no rounds"}[summary.met]
    return f"≥ {summary.target:.2f} ({verdict})"


def table(summaries: Sequence[CaseSummary], rounds: int) -> List[str]:
    lines = ["| case | simple_bench passes/s | best peer, µs per pass | best peer most often "
             "| ratio (lowest–highest) | target | rounds |",
             "|---|---|---|---|---|---|---|"]
    for s in summaries:
        if not s.rounds:
            lines.append(f"| {s.case} | – | – | – | – | {_target_cell(s)} | 0 of {rounds} |")
            continue
        lines.append(f"| {s.case} | {s.rate:.0f} | {s.best_seconds * 1e6:.2f} "
                     f"| {s.best} ({s.best_rounds} of {s.rounds}) "
                     f"| {s.ratio:.2f} ({s.lowest_ratio:.2f}–{s.highest_ratio:.2f}) "
                     f"| {_target_cell(s)} | {s.rounds} of {rounds} |")
    return lines


def peers_table(summaries: Sequence[CaseSummary]) -> List[str]:
    """Each peer at its best thread count per case: median µs per pass (threads)."""
    peers = list(dict.fromkeys(peer for s in summaries for peer in s.peer_best))
    if not peers:
        return []
    lines = ["| case | " + " | ".join(peers) + " |", "|---|" + "---|" * len(peers)]
    for s in summaries:
        cells = [f"{s.peer_best[p][0] * 1e6:.2f} ({s.peer_best[p][1]})" if p in s.peer_best else "–"
                 for p in peers]
        lines.append(f"| {s.case} | " + " | ".join(cells) + " |")
    return lines


def peers_timed(rounds: Sequence[Round], cases: Sequence[str]) -> str:
    """Each peer's thread counts that some round timed, over all cases."""
    counts: Dict[str, Dict[int, None]] = {}
    for case in cases:
        for peer in expected_peers(rounds, case):
            counts.setdefault(peer.peer, {})[peer.threads] = None
    return "; ".join(f"{peer} at {', '.join(str(n) for n in sorted(threads))}"
                     for peer, threads in counts.items())


def refusals(rounds: Sequence[Round]) -> List[str]:
    """Each benchmark refused in some round, with its reason and in how many rounds."""
    counts: Counter = Counter()
    reasons: Dict[str, str] = {}
    for round_ in rounds:
        for name, reason in round_.refused.items():
            counts[name] += 1
            reasons.setdefault(name, reason)
    return [f"- {name}, in {counts[name]} of {len(rounds)} rounds: {reasons[name]}" for name in counts]
