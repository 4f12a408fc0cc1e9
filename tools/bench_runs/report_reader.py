"""Reads one saved simple_bench report into plain data.

A report may come from Linux or Windows (LF or CRLF line ends), may stop in the
middle of a case (the program was killed or crashed), and may hold cases that
ended at an error reply. Figures are kept as printed: "nan" stays a NaN and
"inf" an infinity, and a figure the report does not have is None, never 0.
"""
import json
import re
from dataclasses import dataclass, field
from typing import List, Optional

BANNER = "Simple Velmora CPU vs GPU Benchmark (portable)"
ERROR_MARKER = '"error"'
COMPARED_OUTPUTS = 10
MATCH_WITHIN = "1e-4"

# A figure as the report prints it: fixed-point, or nan/inf/-inf.
_FIGURE = r"(-?(?:\d+\.\d+|inf)|nan)"
_CASE_HEADING = re.compile(r"^=== Case: (.*) ===$")
# The arrow is matched as any one word so that a report passed through a
# console of another code page still reads.
_REPLY_LINE = re.compile(r"^(NewNetwork|PerturbWeights|DisableGPU|EnableGPU) \S+ (.*)$")
_TIME_LINE = re.compile(r"^  time  " + _FIGURE + r"s  \(" + _FIGURE + r" inf/s\)$")
_SPEEDUP_LINE = re.compile(r"^  speed-up " + _FIGURE + r"x$")
_MATCH_LINE = re.compile(rf"^Match within {re.escape(MATCH_WITHIN)}: (\d+)/{COMPARED_OUTPUTS}$")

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
    ended: Optional[str] = None  # None when the case reached its match line
    ending_line: str = ""  # the reply line that ended it, or the last line read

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
    the backend or device type beside it, or the reply itself when it names none."""
    try:
        fields = json.loads(reply)
    except ValueError:
        fields = None
    if not isinstance(fields, dict) or not isinstance(fields.get("device"), str):
        return reply
    detail = fields.get("backend", fields.get("type"))
    return fields["device"] + (f" ({detail})" if isinstance(detail, str) else "")


def _read_line(case: CaseResult, phase: Optional[DevicePhase], line: str) -> Optional[DevicePhase]:
    """Applies one line of a case; returns the device phase now being read."""
    reply = _REPLY_LINE.match(line)
    if reply:
        operation, text = reply.groups()
        if operation in ("DisableGPU", "EnableGPU"):
            phase = DevicePhase(switch_reply=text)
            if operation == "DisableGPU":
                case.cpu = phase
            else:
                case.gpu = phase
        if operation in _ENDING_REPLIES and is_error(text):
            case.ended, case.ending_line = _ENDING_REPLIES[operation], line
        return phase
    time = _TIME_LINE.match(line)
    if time and phase is not None:
        phase.seconds, phase.passes_per_second = float(time.group(1)), float(time.group(2))
        return phase
    speed_up = _SPEEDUP_LINE.match(line)
    if speed_up:
        case.speed_up = float(speed_up.group(1))
    match = _MATCH_LINE.match(line)
    if match:
        case.matches = int(match.group(1))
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


def parse_report(data: bytes, source: str) -> Report:
    raw_lines = _text_of(data).split("\n")
    crlf = any(line.endswith("\r") for line in raw_lines)
    lines = [line.rstrip("\r") for line in raw_lines]
    report = Report(source=source, crlf=crlf)
    if lines[0] != BANNER:
        report.unreadable = f"not a simple_bench report, its first line is {lines[0][:80]!r}"
        return report
    starts = [i for i, line in enumerate(lines) if _CASE_HEADING.match(line)]
    for at, start in enumerate(starts):
        end = starts[at + 1] if at + 1 < len(starts) else len(lines)
        name = _CASE_HEADING.match(lines[start]).group(1)
        report.cases.append(_read_case(name, lines[start + 1:end]))
    return report


def read_report(path: str) -> Report:
    with open(path, "rb") as file:
        return parse_report(file.read(), path)
