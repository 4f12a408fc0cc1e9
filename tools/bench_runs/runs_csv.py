"""Writes every figure of the runs as CSV for spreadsheets: first where the
runs were made, one "# " line each, then one row per run, case and device. Speed-up and match count belong to the case's comparison and
stand on its GPU row; "ended" on both rows of a case that ended early says why,
with the line that ended it. A figure the report lacks is an empty cell; NaN
and infinities are written "nan", "inf" and "-inf"."""
import csv
from typing import List, Optional, TextIO

from report_reader import CaseResult, Report
from run_place import RunPlace, place_lines
from runs_summary import DEVICES

COLUMNS = ["run", "case", "device", "seconds", "passes_per_s", "speed_up", "matches", "ended"]


def _cell(value: Optional[float]) -> str:
    return "" if value is None else repr(value)


def _rows_of_case(run: int, case: CaseResult) -> List[List[str]]:
    rows = []
    ended = f"{case.ended}: {case.ending_line}" if case.ended else ""
    for device in DEVICES:
        phase = case.device(device)
        on_gpu = device == "gpu"
        seconds = None if phase is None else phase.seconds
        passes = None if phase is None else phase.passes_per_second
        rows.append([str(run), case.name, device, _cell(seconds), _cell(passes),
                     _cell(case.speed_up) if on_gpu else "",
                     "" if not on_gpu or case.matches is None else str(case.matches), ended])
    return rows


def write_csv(reports: List[Report], place: RunPlace, out: TextIO) -> None:
    out.writelines(f"# {line}\n" for line in place_lines(place, reports))
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(COLUMNS)
    for run, report in enumerate(reports, start=1):
        for case in report.cases:
            writer.writerows(_rows_of_case(run, case))
