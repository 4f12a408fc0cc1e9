"""Summarises several reports: where they were made, per case and device the
median, minimum and maximum passes/s over the runs (run_statistics.spread: a
NaN left out and counted beside them), the median speed-up, the match counts,
and a list of the runs that need a second look.
"""
import math
from dataclasses import dataclass
from typing import Dict, List, Optional

from case_table import read_case_table
from report_reader import CUT_SHORT, CaseResult, Report
from run_place import RunPlace, place_lines
from run_statistics import Spread, spread

DEVICES = ("cpu", "gpu")


@dataclass
class CaseSummary:
    name: str
    passes_per_second: Dict[str, Spread]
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
    passes = {}
    for device in DEVICES:
        phases = [case.device(device) for case in found]
        passes[device] = spread([phase.passes_per_second for phase in phases
                                 if phase is not None and phase.passes_per_second is not None])
    speed_up = spread([case.speed_up for case in found if case.speed_up is not None])
    matches = [case.matches if case is not None else None for case in runs]
    return CaseSummary(name, passes, speed_up, matches)


def summarise(reports: List[Report]) -> List[CaseSummary]:
    return [_summarise_case(name, reports) for name in case_names(reports)]


def _figure_text(value: Optional[float], decimals: int) -> str:
    return "-" if value is None else f"{value:.{decimals}f}"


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
HEADER = ["case",
          "CPU median", "CPU min", "CPU max", "CPU runs",
          "GPU median", "GPU min", "GPU max", "GPU runs",
          "speed-up median", f"matches /{COMPARED_OUTPUTS} by run"]


def table_rows(summaries: List[CaseSummary]) -> List[List[str]]:
    rows = []
    for summary in summaries:
        row = [summary.name]
        for device in DEVICES:
            spread = summary.passes_per_second[device]
            row += [_figure_text(spread.median, 1), _figure_text(spread.minimum, 1),
                    _figure_text(spread.maximum, 1), _count_text(spread)]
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


def summary_text(reports: List[Report], place: RunPlace) -> str:
    """The whole text: where the runs were made, the runs read, the table
    (passes/s), and the flagged runs."""
    sources = [f"  run {run}: {report.source}{' (CRLF line ends)' if report.crlf else ''}"
               for run, report in enumerate(reports, start=1)]
    flags = flags_of(reports)
    parts = ["Where the runs were made:", *("  " + line for line in place_lines(place, reports)), "",
             "Runs:", *sources, "", "Passes/s per case and device over the runs:",
             table_text(summarise(reports)), ""]
    parts += (["Runs to look at:", *("  " + flag for flag in flags)] if flags else
              [f"Nothing to flag: every case of every run reached its table with "
               f"{COMPARED_OUTPUTS}/{COMPARED_OUTPUTS}."])
    return "\n".join(parts) + "\n"
