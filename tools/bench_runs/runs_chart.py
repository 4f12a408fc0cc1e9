"""Draws passes/s per case for both devices: bars at the median over the runs,
whiskers from the minimum to the maximum, on a log scale. The title names the
machine's CPU and what the device switch replies named. A device without a
finite median gets a word where its bar would stand ("none", "nan", "inf")."""
import math
import textwrap
from typing import List, Optional

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402

from report_reader import Report, is_error, named_device  # noqa: E402
from runs_summary import DEVICES, CaseSummary, Spread  # noqa: E402

SIZE_INCHES = (11, 6)
DOTS_PER_INCH = 100
BAR_WIDTH = 0.38
DEVICE_COLOURS = {"cpu": "#3b6ea5", "gpu": "#d9822b"}
SWITCH_OPERATIONS = {"cpu": "DisableGPU", "gpu": "EnableGPU"}


def switch_names(reports: List[Report], device: str) -> str:
    """The distinct devices a device's switch replies named, and how often it was refused."""
    names: List[str] = []
    refused = 0
    for report in reports:
        for case in report.cases:
            phase = case.device(device)
            if phase is None:
                continue
            if is_error(phase.switch_reply):
                refused += 1
            elif named_device(phase.switch_reply) not in names:
                names.append(named_device(phase.switch_reply))
    text = "; ".join(names) if names else "none named"
    return text + (f"; refused in {refused} case runs" if refused else "")


def chart_title(reports: List[Report], cpu_name: str) -> str:
    heading = (f"simple_bench passes/s per case: median of {len(reports)} "
               f"run{'s' if len(reports) != 1 else ''}, whiskers from minimum to maximum")
    devices = (f"Machine's CPU: {cpu_name} | {SWITCH_OPERATIONS['cpu']}: {switch_names(reports, 'cpu')} | "
               f"{SWITCH_OPERATIONS['gpu']}: {switch_names(reports, 'gpu')}")
    return heading + "\n" + textwrap.fill(devices, width=150)


def _missing_word(spread: Spread) -> Optional[str]:
    """None when the median can stand as a bar on a log scale."""
    if spread.median is None:
        return "none"
    if math.isfinite(spread.median) and spread.median > 0:
        return None
    return "nan" if math.isnan(spread.median) else f"{spread.median:g}"


def _draw_device(axes, summaries: List[CaseSummary], device: str, offset: float) -> bool:
    """Draws one device's bars; returns whether any bar was drawn."""
    drawn = False
    for index, summary in enumerate(summaries):
        spread = summary.passes_per_second[device]
        x = index + offset
        word = _missing_word(spread)
        if word:
            axes.annotate(word, (x, 0), xycoords=("data", "axes fraction"), xytext=(0, 4),
                          textcoords="offset points", ha="center", rotation=90, fontsize=8)
            continue
        # An infinite or NaN end of the spread leaves its whisker at the median.
        low = spread.minimum if math.isfinite(spread.minimum) and spread.minimum > 0 else spread.median
        high = spread.maximum if math.isfinite(spread.maximum) else spread.median
        axes.bar(x, spread.median, BAR_WIDTH, color=DEVICE_COLOURS[device],
                 label=device.upper() if not drawn else None)
        axes.errorbar(x, spread.median, yerr=[[spread.median - low], [high - spread.median]],
                      color="black", capsize=3, linewidth=1)
        drawn = True
    return drawn


def draw_chart(reports: List[Report], summaries: List[CaseSummary], cpu_name: str,
               png_path: str, svg_path: str) -> None:
    figure, axes = plt.subplots(figsize=SIZE_INCHES, dpi=DOTS_PER_INCH)
    drawn = [_draw_device(axes, summaries, device, offset)
             for device, offset in zip(DEVICES, (-BAR_WIDTH / 2, BAR_WIDTH / 2))]
    if any(drawn):
        axes.set_yscale("log")
        axes.legend()
    else:
        axes.set_yticks([])
        axes.text(0.5, 0.5, "no passes/s figure in these reports", transform=axes.transAxes, ha="center")
    axes.set_xticks(range(len(summaries)), [summary.name for summary in summaries])
    axes.set_xlim(-0.6, max(len(summaries), 1) - 0.4)
    axes.set_xlabel("case")
    axes.set_ylabel("forward passes per second")
    axes.grid(axis="y", which="both", alpha=0.3)
    axes.set_title(chart_title(reports, cpu_name), fontsize=9)
    figure.tight_layout()
    figure.savefig(png_path)
    figure.savefig(svg_path, metadata={"Date": None})
    plt.close(figure)
