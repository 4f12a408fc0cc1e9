"""Reads one saved simple_bench report into plain data; every script that
reads a report goes through here.

A report may come from Linux or Windows (LF or CRLF line ends), may stop in the
middle of a case (the program was killed or crashed), and may hold cases that
ended at an error reply. Figures are kept as printed: "nan" stays a NaN and
"inf" an infinity, and a figure the report does not have is None, never 0.
"""
import json
import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

BANNER = "Simple Velmora CPU vs GPU Benchmark (portable)"
ERROR_MARKER = '"error"'

# A figure as the report prints it: fixed-point, or nan/inf/-inf.
_FIGURE = r"(-?(?:\d+\.\d+|inf)|nan)"
CASE_HEADING = re.compile(r"^=== Case: (.*) ===$")
# The arrow is matched as any one word so that a report passed through a
# console of another code page still reads.
REPLY_LINE = re.compile(r"^(NewNetwork|PerturbWeights|DisableGPU|EnableGPU) (\S+) (.*)$")
SWITCH_OPERATION = {"cpu": "DisableGPU", "gpu": "EnableGPU"}  # each device's switch
TIME_LINE = re.compile(r"^  time  " + _FIGURE + r"s  \(" + _FIGURE + r" inf/s\)$")
SPEEDUP_LINE = re.compile(r"^  speed-up " + _FIGURE + r"x$")
_MATCH_LINE = re.compile(r"^Match within (\S+): (\d+)/(\d+)$")

# Why a case ended before its comparison table.
ENDED_AT_CREATION = "creation error"
ENDED_AT_PERTURBATION = "perturbation error"
ENDED_AT_GPU_SWITCH = "GPU switch error"
CUT_SHORT = "report cut short"

_ENDING_REPLIES = {
    "NewNetwork": ENDED_AT_CREATION,
    "PerturbWeights": ENDED_AT_PERTURBATION,
    "EnableGPU": ENDED_AT_GPU_SWITCH,
}


@dataclass
class DevicePhase:
    switch_reply: str
    seconds: Optional[float] = None
    passes_per_second: Optional[float] = None


@dataclass
class CaseResult:
    name: str
    cpu: Optional[DevicePhase] = None
    gpu: Optional[DevicePhase] = None
    speed_up: Optional[float] = None
    matches: Optional[int] = None
    compared: Optional[int] = None  # outputs compared, beside matches
    match_within: str = ""  # the tolerance as the match line prints it
    ended: Optional[str] = None  # None when the case reached its match line
    ending_line: str = ""  # the reply line that ended it, or the last line read
    replies: Dict[str, str] = field(default_factory=dict)  # each operation's reply as printed

    def device(self, name: str) -> Optional[DevicePhase]:
        return self.cpu if name == "cpu" else self.gpu


@dataclass
class Report:
    source: str
    crlf: bool
    cases: List[CaseResult] = field(default_factory=list)
    unreadable: str = ""  # why the text is not a simple_bench report, if it is not


def is_error(reply: str) -> bool:
    return ERROR_MARKER in reply


def named_device(reply: str) -> str:
    """What a device switch reply says it switched to: its "device" value with
    the CPU path or the device type beside it (an older library's CPU reply
    names a backend instead), or the reply itself when it names none."""
    try:
        fields = json.loads(reply)
    except ValueError:
        fields = None
    if not isinstance(fields, dict) or not isinstance(fields.get("device"), str):
        return reply
    detail = fields.get("path", fields.get("backend", fields.get("type")))
    return fields["device"] + (f" ({detail})" if isinstance(detail, str) else "")


def _read_line(case: CaseResult, phase: Optional[DevicePhase], line: str) -> Optional[DevicePhase]:
    """Applies one line of a case; returns the device phase now being read."""
    reply = REPLY_LINE.match(line)
    if reply:
        operation, _, text = reply.groups()
        case.replies[operation] = text
        if operation in SWITCH_OPERATION.values():
            phase = DevicePhase(switch_reply=text)
            if operation == SWITCH_OPERATION["cpu"]:
                case.cpu = phase
            else:
                case.gpu = phase
        if operation in _ENDING_REPLIES and is_error(text):
            case.ended, case.ending_line = _ENDING_REPLIES[operation], line
        return phase
    time = TIME_LINE.match(line)
    if time and phase is not None:
        phase.seconds, phase.passes_per_second = float(time.group(1)), float(time.group(2))
        return phase
    speed_up = SPEEDUP_LINE.match(line)
    if speed_up:
        case.speed_up = float(speed_up.group(1))
    match = _MATCH_LINE.match(line)
    if match:
        case.match_within, case.matches, case.compared = match.group(1), int(match.group(2)), int(match.group(3))
    return phase


def _read_case(name: str, lines: List[str]) -> CaseResult:
    case = CaseResult(name=name)
    phase = None
    for line in lines:
        phase = _read_line(case, phase, line)
        if case.ended:
            return case
    if case.matches is None:
        case.ended = CUT_SHORT
        case.ending_line = next((line for line in reversed(lines) if line.strip()), "")
    return case


def _text_of(data: bytes) -> str:
    if data.startswith((b"\xff\xfe", b"\xfe\xff")):
        return data.decode("utf-16")
    return data.decode("utf-8-sig", errors="replace")


def report_lines(data: bytes) -> Tuple[List[str], bool]:
    """The report's lines without carriage returns (none after the last line
    end), and whether its lines ended in CRLF."""
    raw_lines = _text_of(data).split("\n")
    if len(raw_lines) > 1 and raw_lines[-1] == "":
        raw_lines.pop()
    crlf = any(line.endswith("\r") for line in raw_lines)
    return [line.replace("\r", "") for line in raw_lines], crlf


def case_starts(lines: List[str]) -> List[int]:
    """The index of each case heading."""
    return [i for i, line in enumerate(lines) if CASE_HEADING.match(line)]


def parse_report(data: bytes, source: str) -> Report:
    lines, crlf = report_lines(data)
    report = Report(source=source, crlf=crlf)
    if lines[0] != BANNER:
        report.unreadable = f"not a simple_bench report, its first line is {lines[0][:80]!r}"
        return report
    starts = case_starts(lines)
    for at, start in enumerate(starts):
        end = starts[at + 1] if at + 1 < len(starts) else len(lines)
        name = CASE_HEADING.match(lines[start]).group(1)
        report.cases.append(_read_case(name, lines[start + 1:end]))
    return report


def read_report(path: str) -> Report:
    with open(path, "rb") as file:
        return parse_report(file.read(), path)
