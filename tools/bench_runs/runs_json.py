"""Writes the whole record of repeated runs as one JSON document (runs.json)
for other tools: the machine, the build, the load, one record per run with
each case's figures and the library's replies as printed, and the summary
per case and device (median, the median's interval and its coverage,
minimum, maximum, noisy). JSON has no NaN or infinity: those figures are
the strings "nan", "inf" and "-inf"; a figure or fact not recorded is null,
and "not_recorded" names every fact that is."""
import json
import math
from typing import List, Optional, TextIO, Union

from report_reader import CaseResult, DevicePhase, Report
from run_place import RunPlace, library_versions
from runs_summary import CONFIDENCE, DEVICES, NOISY_WIDTH, CaseSummary, is_noisy

FORMAT = "simple_bench repeated runs"
FORMAT_VERSION = 1
MACHINE_FACTS = ("cpu_model", "machine_cpus", "allowed_cpu_count", "allowed_cpus", "memory_bytes", "os", "kernel")
BUILD_FACTS = ("compiler", "compiler_path", "build_type", "flags", "program_options", "library_options")


def figure(value: Optional[float]) -> Union[float, str, None]:
    if value is None or math.isfinite(value):
        return value
    return "nan" if math.isnan(value) else ("inf" if value > 0 else "-inf")


def _phase(phase: Optional[DevicePhase]) -> Optional[dict]:
    if phase is None:
        return None
    return {"seconds": figure(phase.seconds), "passes_per_s": figure(phase.passes_per_second)}


def _case(case: CaseResult) -> dict:
    record = {"case": case.name, **{device: _phase(case.device(device)) for device in DEVICES},
              "speed_up": figure(case.speed_up), "matches": case.matches, "compared": case.compared,
              "match_within": case.match_within or None, "replies": case.replies,
              "ended": case.ended, "ending_line": case.ending_line if case.ended else None}
    return record


def _run(number: int, report: Report) -> dict:
    return {"run": number, "source": report.source, "crlf": report.crlf,
            "unreadable": report.unreadable or None, "cases": [_case(case) for case in report.cases]}


def _device_summary(summary: CaseSummary, device: str) -> dict:
    spread, interval = summary.passes_per_second[device], summary.intervals[device]
    return {"median": figure(spread.median), "minimum": figure(spread.minimum), "maximum": figure(spread.maximum),
            "interval": None if interval is None else {
                "low": figure(interval.low), "high": figure(interval.high),
                "coverage": interval.coverage, "reached": interval.reached},
            "noisy": is_noisy(spread.median, interval), "figures": spread.figures, "nans": spread.nans}


def _summary(summary: CaseSummary) -> dict:
    return {"case": summary.name, "passes_per_s": {device: _device_summary(summary, device) for device in DEVICES},
            "speed_up_median": figure(summary.speed_up.median), "matches": summary.matches}


def _load(text: Optional[str]) -> Optional[List[float]]:
    """The 1, 5 and 15 minute load averages of "0.10 0.20 0.30"."""
    return None if text is None else [float(value) for value in text.split()]


def record(reports: List[Report], place: RunPlace, summaries: List[CaseSummary]) -> dict:
    machine = {name: (place.machine or {}).get(name) for name in MACHINE_FACTS}
    if place.cpu:
        machine["cpu_model"] = place.cpu
    versions = library_versions(reports)
    build = {name: (place.build or {}).get(name) for name in BUILD_FACTS}
    build.update(library_version=", ".join(versions) or None, revision=place.revision)
    load = {"before": _load(place.load_before), "after": _load(place.load_after)}
    not_recorded = [f"{part}.{name}" for part, facts in (("machine", machine), ("build", build), ("load", load))
                    for name, value in facts.items() if value is None]
    return {"format": FORMAT, "format_version": FORMAT_VERSION, "machine": machine, "build": build,
            "load_average": load, "not_recorded": not_recorded,
            "runs": [_run(number, report) for number, report in enumerate(reports, start=1)],
            "summary": {"confidence": CONFIDENCE, "noisy_width": NOISY_WIDTH,
                        "cases": [_summary(summary) for summary in summaries]}}


def write_json(reports: List[Report], place: RunPlace, summaries: List[CaseSummary], out: TextIO) -> None:
    json.dump(record(reports, place, summaries), out, indent=1, ensure_ascii=False, allow_nan=False)
    out.write("\n")
