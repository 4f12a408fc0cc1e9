"""Where repeated runs were made, as the first lines of summary.txt and
runs.csv and the machine and build of runs.json record it: the machine (CPU
model, its logical CPUs and those the runs were allowed, memory, system,
kernel), the build (compiler, flags, the library's version), the load
average before and after the runs, the code revision, and what the device
switch replies said, so that two summaries tell whether they come from the
same machine and code. A fact not recorded is None here and said so."""
import json
from dataclasses import dataclass
from typing import Dict, List, Optional

from report_reader import SWITCH_OPERATION, Report, is_error

NOT_RECORDED = "not recorded with these reports"


@dataclass
class RunPlace:
    cpu: Optional[str] = None  # the CPU model, or the name BENCH_RUNS_CPU gives
    machine: Optional[dict] = None  # machine_facts.machine() where the runs were made here
    build: Optional[dict] = None  # simple_bench.build.json of the program run
    load_before: Optional[str] = None
    load_after: Optional[str] = None
    revision: Optional[str] = None


def switch_replies(reports: List[Report], device: str) -> Dict[str, int]:
    """Each distinct reply of the device's switch, with the case runs that got it."""
    replies: Dict[str, int] = {}
    for report in reports:
        for case in report.cases:
            phase = case.device(device)
            if phase is not None:
                replies[phase.switch_reply] = replies.get(phase.switch_reply, 0) + 1
    return replies


def reply_field(reply: str, name: str) -> Optional[str]:
    """A text field of a reply that is a JSON object, else None."""
    try:
        fields = json.loads(reply)
    except ValueError:
        return None
    value = fields.get(name) if isinstance(fields, dict) else None
    return value if isinstance(value, str) else None


def library_versions(reports: List[Report]) -> List[str]:
    """The versions the library's CPU switch replies name, each once."""
    versions: List[str] = []
    for reply in switch_replies(reports, "cpu"):
        version = None if is_error(reply) else reply_field(reply, "version")
        if version and version not in versions:
            versions.append(version)
    return versions


def _machine_lines(place: RunPlace) -> List[str]:
    machine = place.machine
    cpu = place.cpu or (machine or {}).get("cpu_model") or NOT_RECORDED
    if machine is None:
        return [f"CPU: {cpu}", f"the machine's CPUs, the CPUs allowed, memory, system and kernel: {NOT_RECORDED}"]
    memory = machine.get("memory_bytes")
    return [f"CPU: {cpu}; the machine has {machine['machine_cpus']} logical CPUs, "
            f"the runs were allowed {machine['allowed_cpu_count']} ({machine['allowed_cpus']})",
            f"memory: {memory / 2**30:.1f} GiB" if memory else "memory: unknown",
            f"system: {machine['os']}, kernel {machine['kernel']}"]


def _build_lines(place: RunPlace, reports: List[Report]) -> List[str]:
    build = place.build
    versions = library_versions(reports)
    version = (f"library version: {', '.join(versions)} (as the DisableGPU replies give it)" if versions
               else "library version: not in the DisableGPU replies")
    if build is None:
        return [f"build (compiler and flags): {NOT_RECORDED}", version]
    return [f"build: {build['compiler']} ({build['compiler_path']}), {build['build_type']}, "
            f"flags {build['flags']!r}, program options {build['program_options']!r}, "
            f"library options {build['library_options']!r}", version]


def place_lines(place: RunPlace, reports: List[Report]) -> List[str]:
    load = (f"load average (1, 5, 15 min): {place.load_before} before the runs, {place.load_after} after them"
            if place.load_before and place.load_after else f"load average: {NOT_RECORDED}")
    lines = [*_machine_lines(place), *_build_lines(place, reports), load,
             f"code revision: {place.revision or NOT_RECORDED}"]
    for device, operation in SWITCH_OPERATION.items():
        replies = switch_replies(reports, device)
        lines += [f"{operation} in {count} case run{'s' if count != 1 else ''}: {reply}"
                  for reply, count in replies.items()] or [f"{operation}: no reply in these reports"]
    return lines
