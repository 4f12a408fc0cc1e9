"""Draws passes/s per case for both devices side by side: a marker at the
median over the runs, a band over the median's interval, whiskers from the
minimum to the maximum, on a log scale (where a bar's length would mean
nothing). The title names the machine's CPU and what the device switch
replies named; the legend names the EnableGPU device by the type its reply
gives ("GPU" only for a GPU). A device without a finite median gets a word
where its marker would stand ("none", "nan", "inf")."""
import math
import textwrap
from typing import List, Optional

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402

from report_reader import SWITCH_OPERATION, Report, is_error, named_device  # noqa: E402
from run_place import reply_field, switch_replies  # noqa: E402
from runs_summary import DEVICES, INTERVAL_HEADING, CaseSummary, Spread  # noqa: E402

SIZE_INCHES = (11, 6)
DOTS_PER_INCH = 100
DEVICE_OFFSET = 0.18  # each device's markers this far left and right of the case
DEVICE_STYLE = {"cpu": {"color": "#3b6ea5", "marker": "o"}, "gpu": {"color": "#d9822b", "marker": "s"}}
BAND_WIDTH_POINTS = 9
BAND_ALPHA = 0.35


def device_labels(reports: List[Report]) -> dict:
    """The legend's names: "CPU" for DisableGPU's phase; for EnableGPU's,
    the OpenCL device by the type its replies give ("GPU" only when every
    reply that named one says GPU)."""
    types: List[str] = []
    for reply in switch_replies(reports, "gpu"):
        device_type = None if is_error(reply) else reply_field(reply, "type")
        if device_type and device_type not in types:
            types.append(device_type)
    if types == ["GPU"]:
        gpu = "GPU"
    elif types:
        gpu = f"OpenCL {' / '.join(types)} device{'s' if len(types) > 1 else ''} (EnableGPU)"
    else:
        gpu = "EnableGPU device, of no type named"
    return {"cpu": "CPU", "gpu": gpu}


def switch_names(reports: List[Report], device: str) -> str:
    """The distinct devices a device's switch replies named, and how often it was refused."""
    names: List[str] = []
    refused = 0
    for reply, count in switch_replies(reports, device).items():
        if is_error(reply):
            refused += count
        elif named_device(reply) not in names:
            names.append(named_device(reply))
    text = "; ".join(names) if names else "none named"
    return text + (f"; refused in {refused} case runs" if refused else "")


def chart_title(reports: List[Report], cpu_name: str) -> str:
    heading = (f"simple_bench passes/s per case: median of {len(reports)} "
               f"run{'s' if len(reports) != 1 else ''}, band over its {INTERVAL_HEADING} "
               f"(see the summary where runs are few), whiskers from minimum to maximum")
    devices = (f"Machine's CPU: {cpu_name} | {SWITCH_OPERATION['cpu']}: {switch_names(reports, 'cpu')} | "
               f"{SWITCH_OPERATION['gpu']}: {switch_names(reports, 'gpu')}")
    return heading + "\n" + textwrap.fill(devices, width=150)


def _missing_word(spread: Spread) -> Optional[str]:
    """None when the median can stand on a log scale."""
    if spread.median is None:
        return "none"
    if math.isfinite(spread.median) and spread.median > 0:
        return None
    return "nan" if math.isnan(spread.median) else f"{spread.median:g}"


def _draw_device(axes, summaries: List[CaseSummary], device: str, offset: float, label: str) -> bool:
    """Draws one device's markers, bands and whiskers; returns whether any was drawn."""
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
        interval = summary.intervals[device]
        if interval is not None:
            band_low = interval.low if math.isfinite(interval.low) and interval.low > 0 else spread.median
            band_high = interval.high if math.isfinite(interval.high) else spread.median
            axes.vlines(x, band_low, band_high, linewidth=BAND_WIDTH_POINTS, alpha=BAND_ALPHA,
                        color=DEVICE_STYLE[device]["color"], gid=f"interval-{device}")
        axes.errorbar(x, spread.median, yerr=[[spread.median - low], [high - spread.median]],
                      linestyle="none", capsize=4, linewidth=1.2, markersize=7, **DEVICE_STYLE[device],
                      label=label if not drawn else None)
        drawn = True
    return drawn


def chart_figure(reports: List[Report], summaries: List[CaseSummary], cpu_name: str):
    figure, axes = plt.subplots(figsize=SIZE_INCHES, dpi=DOTS_PER_INCH)
    labels = device_labels(reports)
    drawn = [_draw_device(axes, summaries, device, offset, labels[device])
             for device, offset in zip(DEVICES, (-DEVICE_OFFSET, DEVICE_OFFSET))]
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
    return figure


def draw_chart(reports: List[Report], summaries: List[CaseSummary], cpu_name: str,
               png_path: str, svg_path: str) -> None:
    figure = chart_figure(reports, summaries, cpu_name)
    figure.savefig(png_path)
    figure.savefig(svg_path, metadata={"Date": None})
    plt.close(figure)
