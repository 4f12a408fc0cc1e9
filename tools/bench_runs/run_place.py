"""Where repeated runs were made, as the first lines of summary.txt and
runs.csv record it: the machine's CPU, the load average before and after the
runs, the code revision, and what the device switch replies said, so that
two summaries tell whether they come from the same machine and code."""
from dataclasses import dataclass
from typing import Dict, List

from report_reader import SWITCH_OPERATION, Report

NOT_RECORDED = "not recorded with these reports"


@dataclass
class RunPlace:
    cpu: str = NOT_RECORDED
    load_before: str = NOT_RECORDED
    load_after: str = NOT_RECORDED
    revision: str = NOT_RECORDED


def switch_replies(reports: List[Report], device: str) -> Dict[str, int]:
    """Each distinct reply of the device's switch, with the case runs that got it."""
    replies: Dict[str, int] = {}
    for report in reports:
        for case in report.cases:
            phase = case.device(device)
            if phase is not None:
                replies[phase.switch_reply] = replies.get(phase.switch_reply, 0) + 1
    return replies


def place_lines(place: RunPlace, reports: List[Report]) -> List[str]:
    load = (f"load average (1, 5, 15 min): {place.load_before} before the runs, {place.load_after} after them"
            if (place.load_before, place.load_after) != (NOT_RECORDED, NOT_RECORDED) else f"load average: {NOT_RECORDED}")
    lines = [f"CPU: {place.cpu}", load, f"code revision: {place.revision}"]
    for device, operation in SWITCH_OPERATION.items():
        replies = switch_replies(reports, device)
        lines += [f"{operation} in {count} case run{'s' if count != 1 else ''}: {reply}"
                  for reply, count in replies.items()] or [f"{operation}: no reply in these reports"]
    return lines
