"""Summarises several reports: where they were made, per case and device the
median, minimum and maximum passes/s over the runs (run_statistics.spread: a
NaN left out and counted beside them) and the median's 95 % interval
(run_statistics.median_interval), the median speed-up, the match counts, the
cases whose interval is too wide to tell a change from noise, and a list of
the runs that need a second look.
"""
import math
from dataclasses import dataclass
from typing import Dict, List, Optional

from case_table import read_case_table
from report_reader import CUT_SHORT, CaseResult, Report
from run_place import RunPlace, place_lines
from run_statistics import MedianInterval, Spread, median_interval, spread

DEVICES = ("cpu", "gpu")
CONFIDENCE = 0.95
# A case is noisy when its median's interval is wider than this share of the
# median: a change of the median smaller than that is not told from noise.
NOISY_WIDTH = 0.2


@dataclass
class CaseSummary:
    name: str
    passes_per_second: Dict[str, Spread]
    intervals: Dict[str, Optional[MedianInterval]]  # of the passes/s median; None without a figure
    speed_up: Spread
    matches: List[Optional[int]]  # one per run; None where the run has no comparison


def case_names(reports: List[Report]) -> List[str]:
    """Every case of any run, in the order the runs met them."""
    names: List[str] = []
    for report in reports:
        names.extend(case.name for case in report.cases if case.name not in names)
    return names


def case_in(report: Report, name: str) -> Optional[CaseResult]:
    return next((case for case in report.cases if case.name == name), None)


def _summarise_case(name: str, reports: List[Report]) -> CaseSummary:
    runs = [case_in(report, name) for report in reports]
    found = [case for case in runs if case is not None]
    passes, intervals = {}, {}
    for device in DEVICES:
        phases = [case.device(device) for case in found]
        figures = [phase.passes_per_second for phase in phases
                   if phase is not None and phase.passes_per_second is not None]
        passes[device], intervals[device] = spread(figures), median_interval(figures, CONFIDENCE)
    speed_up = spread([case.speed_up for case in found if case.speed_up is not None])
    matches = [case.matches if case is not None else None for case in runs]
    return CaseSummary(name, passes, intervals, speed_up, matches)


def is_noisy(median: Optional[float], interval: Optional[MedianInterval]) -> Optional[bool]:
    """Whether the interval is wider than NOISY_WIDTH of the median; None
    where there is no positive finite median to measure it by."""
    if interval is None or median is None or not (math.isfinite(median) and median > 0):
        return None
    width = interval.high - interval.low
    return not width <= NOISY_WIDTH * median  # an infinite end is noisy too


def summarise(reports: List[Report]) -> List[CaseSummary]:
    return [_summarise_case(name, reports) for name in case_names(reports)]


def _figure_text(value: Optional[float], decimals: int) -> str:
    return "-" if value is None else f"{value:.{decimals}f}"


def coverage_text(coverage: float) -> str:
    return f"{coverage * 100:.3g}%"


def _interval_text(interval: Optional[MedianInterval]) -> str:
    """low..high, with its own coverage where it falls short of CONFIDENCE."""
    if interval is None:
        return "-"
    text = f"{_figure_text(interval.low, 1)}..{_figure_text(interval.high, 1)}"
    return text if interval.reached else f"{text} ({coverage_text(interval.coverage)})"


def _case_flags(case: CaseResult) -> List[str]:
    flags = []
    for device in DEVICES:
        phase = case.device(device)
        figures = [] if phase is None else [phase.seconds, phase.passes_per_second]
        if any(value is not None and not math.isfinite(value) for value in figures):
            flags.append(f"{device.upper()} time {_figure_text(phase.seconds, 6)} s, "
                         f"{_figure_text(phase.passes_per_second, 1)} passes/s")
    if case.matches is not None and case.matches < case.compared:
        flags.append(f"{case.matches}/{case.compared} outputs match within {case.match_within}")
    if case.ended == CUT_SHORT:
        flags.append(f"{CUT_SHORT}; its last line: {case.ending_line.strip()}")
    elif case.ended:
        flags.append(f"ended at a {case.ended}: {case.ending_line}")
    return flags


def _run_flags(run: int, report: Report, names: List[str]) -> List[str]:
    """One line per distinct flag of a run, naming the cases it holds for."""
    if report.unreadable:
        return [f"run {run}: {report.unreadable}"]
    flags = []
    missing = [name for name in names if case_in(report, name) is None]
    if missing:
        flags.append(f"run {run}: no case {' '.join(missing)} (not in its report)")
    cases_by_flag: Dict[str, List[str]] = {}
    for case in report.cases:
        for flag in _case_flags(case):
            cases_by_flag.setdefault(flag, []).append(case.name)
    flags.extend(f"run {run}, {' '.join(cases)}: {flag}" for flag, cases in cases_by_flag.items())
    return flags


def flags_of(reports: List[Report]) -> List[str]:
    names = case_names(reports)
    flags = []
    for run, report in enumerate(reports, start=1):
        flags.extend(_run_flags(run, report, names))
    return flags


def _count_text(spread: Spread) -> str:
    return f"{spread.figures - spread.nans}+{spread.nans} nan" if spread.nans else str(spread.figures)


def _matches_text(matches: List[Optional[int]]) -> str:
    return " ".join("-" if count is None else str(count) for count in matches)


COMPARED_OUTPUTS = read_case_table().compared_outputs
INTERVAL_HEADING = f"{CONFIDENCE * 100:g}% interval"
HEADER = ["case",
          "CPU median", "CPU min", "CPU max", f"CPU {INTERVAL_HEADING}", "CPU runs",
          "GPU median", "GPU min", "GPU max", f"GPU {INTERVAL_HEADING}", "GPU runs",
          "speed-up median", f"matches /{COMPARED_OUTPUTS} by run"]


def table_rows(summaries: List[CaseSummary]) -> List[List[str]]:
    rows = []
    for summary in summaries:
        row = [summary.name]
        for device in DEVICES:
            spread = summary.passes_per_second[device]
            row += [_figure_text(spread.median, 1), _figure_text(spread.minimum, 1),
                    _figure_text(spread.maximum, 1), _interval_text(summary.intervals[device]),
                    _count_text(spread)]
        speed_up = summary.speed_up.median
        row += ["-" if speed_up is None else _figure_text(speed_up, 2) + "x", _matches_text(summary.matches)]
        rows.append(row)
    return rows


def table_text(summaries: List[CaseSummary]) -> str:
    rows = [HEADER] + table_rows(summaries)
    widths = [max(len(row[column]) for row in rows) for column in range(len(HEADER))]
    lines = []
    for row in rows:
        cells = [row[0].ljust(widths[0])] + [cell.rjust(width) for cell, width in zip(row[1:-1], widths[1:-1])]
        lines.append("  ".join(cells + [row[-1]]).rstrip())
    return "\n".join(lines)


def noisy_lines(summaries: List[CaseSummary]) -> List[str]:
    lines = []
    for summary in summaries:
        for device in DEVICES:
            median, interval = summary.passes_per_second[device].median, summary.intervals[device]
            if is_noisy(median, interval):
                lines.append(f"{summary.name} {device.upper()}: {_interval_text(interval)} around "
                             f"{_figure_text(median, 1)}, {(interval.high - interval.low) / median:.2f} of it")
    return lines


def interval_lines(summaries: List[CaseSummary]) -> List[str]:
    """What the interval column means, and which cases it calls noisy."""
    short = any(interval is not None and not interval.reached
                for summary in summaries for interval in summary.intervals.values())
    lines = [f"The {INTERVAL_HEADING} holds the median with at least {CONFIDENCE * 100:g}% confidence "
             f"whatever the distribution (the order statistics that bracket it)."]
    if short:
        lines.append(f"Fewer than 6 figures have no such interval: there the minimum to the maximum "
                     f"stands, with its own confidence in brackets.")
    noisy = noisy_lines(summaries)
    width = f"wider than {NOISY_WIDTH:g} times its median"
    lines += ([f"Noisy, the interval {width}:", *("  " + line for line in noisy)] if noisy else
              [f"Noisy: none, no interval is {width}."])
    return lines


def summary_text(reports: List[Report], place: RunPlace) -> str:
    """The whole text: where the runs were made, the runs read, the table
    (passes/s) with what its intervals say, and the flagged runs."""
    sources = [f"  run {run}: {report.source}{' (CRLF line ends)' if report.crlf else ''}"
               for run, report in enumerate(reports, start=1)]
    flags = flags_of(reports)
    summaries = summarise(reports)
    parts = ["Where the runs were made:", *("  " + line for line in place_lines(place, reports)), "",
             "Runs:", *sources, "", "Passes/s per case and device over the runs:",
             table_text(summaries), *interval_lines(summaries), ""]
    parts += (["Runs to look at:", *("  " + flag for flag in flags)] if flags else
              [f"Nothing to flag: every case of every run reached its table with "
               f"{COMPARED_OUTPUTS}/{COMPARED_OUTPUTS}."])
    return "\n".join(parts) + "\n"
