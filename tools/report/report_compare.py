"""Compares two reports of simple_bench from different builds of the same
commit, line by line, case by case.

Carriage returns are dropped, the figures of the time, throughput and speed-up
lines and the text of the device switch replies are masked: those depend on
the machine and the platform, everything else must not. A case may end
earlier on one side only where that side's GPU switch was refused (an
accelerator that one platform has and the other lacks); up to there both must
agree."""
from dataclasses import dataclass
from typing import List, Tuple

from report_reader import (REPLY_LINE, SPEEDUP_LINE, SWITCH_OPERATION, TIME_LINE, case_starts, is_error,
                           report_lines)

_TIME_MASKED = "  time  #s  (# inf/s)"
_SPEEDUP_MASKED = "  speed-up #x"


def masked(line: str) -> str:
    """The line with what may differ between platforms masked. A line out of
    shape stays as it is and shows up as a difference."""
    if TIME_LINE.match(line):
        return _TIME_MASKED
    if SPEEDUP_LINE.match(line):
        return _SPEEDUP_MASKED
    reply = REPLY_LINE.match(line)
    if reply and reply.group(1) in SWITCH_OPERATION.values():
        return f"{reply.group(1)} {reply.group(2)} <reply>"
    return line


@dataclass
class Block:
    """The banner (before the first case) or one case: its lines as printed."""
    name: str
    lines: List[str]

    def ran_gpu(self) -> bool:
        return any(SPEEDUP_LINE.match(line) for line in self.lines)

    def ends_at_refused_gpu_switch(self, length: int) -> bool:
        if length == 0:
            return False
        reply = REPLY_LINE.match(self.lines[length - 1])
        return bool(reply) and reply.group(1) == SWITCH_OPERATION["gpu"] and is_error(reply.group(3))


def blocks_of(data: bytes) -> List[Block]:
    lines, _ = report_lines(data)
    if lines == [""]:
        lines = []
    starts = case_starts(lines)
    bounds = [0] + starts + [len(lines)]
    blocks = []
    for at in range(len(bounds) - 1):
        part = lines[bounds[at]:bounds[at + 1]]
        # The empty line before each heading belongs to the next case, not to
        # the end of this one.
        if at < len(bounds) - 2 and part and part[-1] == "":
            part = part[:-1]
        blocks.append(Block("banner" if at == 0 else part[0], part))
    return blocks


def _block_differences(ref: Block, other: Block, ref_name: str, other_name: str) -> List[str]:
    shorter = min(len(ref.lines), len(other.lines))
    for index in range(shorter):
        if masked(ref.lines[index]) != masked(other.lines[index]):
            return [f"{ref.name}, line {index + 1} differs:\n  {ref_name}: {ref.lines[index]}\n"
                    f"  {other_name}: {other.lines[index]}"]
    if (len(ref.lines) < len(other.lines) and not ref.ends_at_refused_gpu_switch(shorter) or
            len(other.lines) < len(ref.lines) and not other.ends_at_refused_gpu_switch(shorter)):
        return [f"{ref.name}: {ref_name} ends after line {len(ref.lines)}, {other_name} after line "
                f"{len(other.lines)}, and not at a refused GPU switch"]
    return []


def compare_reports(ref_data: bytes, other_data: bytes, ref_name: str, other_name: str) -> Tuple[bool, List[str]]:
    """Whether the reports agree, and what to print: the differences (the first
    of each case), or one line that says how far they agree."""
    ref, other = blocks_of(ref_data), blocks_of(other_data)
    differences = []
    if len(ref) != len(other):
        differences.append(f"{ref_name} has {len(ref) - 1} cases, {other_name} has {len(other) - 1}")
    for ref_block, other_block in zip(ref, other):
        differences += _block_differences(ref_block, other_block, ref_name, other_name)
    if differences:
        return False, differences
    ref_gpu = sum(block.ran_gpu() for block in ref)
    other_gpu = sum(block.ran_gpu() for block in other)
    return True, [f"reports agree: {len(ref) - 1} cases; GPU phase run in {ref_gpu} ({ref_name}) and "
                  f"{other_gpu} ({other_name})"]
