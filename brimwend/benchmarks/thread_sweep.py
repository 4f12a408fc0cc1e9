"""The results file's thread sweep: Forward's passes/s by thread cap per shape
(brimwend_benchmark's "CallForwardCap/<shape>/cap:<n>", the creation call's
thread count as the cap), from the medians of repetitions run interleaved,
as a table and a chart on a log scale. A cap the library refused has a
failed benchmark with the creation call's reply, and is listed, not drawn."""
import os
import re
from typing import Dict, List

from benchmark_json import read_runs, samples_of, times_of

SWEEP_PREFIX = "CallForwardCap"
_SWEEP_NAME = re.compile(SWEEP_PREFIX + r"/(?P<shape>[^/]+)/cap:(?P<cap>\d+)$")

SIZE_INCHES = (10, 6)
DOTS_PER_INCH = 100


class Sweep:
    def __init__(self, path: str):
        runs = read_runs(path)
        samples = samples_of(runs)
        self.repetitions = max((len(values) for values in samples.values()), default=0)
        # shape -> cap -> passes/s, in the benchmark's order
        self.rates: Dict[str, Dict[int, float]] = {}
        for name, microseconds in times_of(samples, "median").items():
            found = _SWEEP_NAME.match(name)
            if found and microseconds > 0:
                self.rates.setdefault(found["shape"], {})[int(found["cap"])] = 1e6 / microseconds
        # cap -> the first reason given for refusing it
        self.refused: Dict[int, str] = {}
        for run in runs:
            found = _SWEEP_NAME.match(run.get("run_name", run["name"]))
            if found and run.get("error_occurred"):
                self.refused.setdefault(int(found["cap"]), run.get("error_message", ""))
        self.caps = sorted({cap for rates in self.rates.values() for cap in rates})


def table(sweep: Sweep) -> List[str]:
    lines = ["| shape | " + " | ".join(f"cap {cap}" for cap in sweep.caps) + " | best cap | best / cap 1 |",
             "|---|" + "---|" * (len(sweep.caps) + 2)]
    for shape, rates in sweep.rates.items():
        cells = [f"{rates[cap]:.0f}" if cap in rates else "–" for cap in sweep.caps]
        best = max(rates, key=rates.get)
        gain = f"{rates[best] / rates[1]:.2f}" if 1 in rates else "–"
        lines.append(f"| {shape} | " + " | ".join(cells) + f" | {best} | {gain} |")
    return lines


def refusals(sweep: Sweep) -> List[str]:
    return [f"- cap {cap}: {reason}" for cap, reason in sorted(sweep.refused.items())]


def chart_figure(sweep: Sweep, title: str):
    import matplotlib

    matplotlib.use("Agg")  # files only, no display
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=SIZE_INCHES, dpi=DOTS_PER_INCH)
    for shape, rates in sweep.rates.items():
        caps = sorted(rates)
        axes.plot(caps, [rates[cap] for cap in caps], marker="o", label=shape)
    axes.set_yscale("log")  # the shapes' rates span three orders of magnitude
    axes.set_xticks(sweep.caps)
    axes.set_xlabel("thread cap (the creation call's thread count)")
    axes.set_ylabel("Forward passes/s (median)")
    axes.set_title(title)
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(loc="center left", bbox_to_anchor=(1.0, 0.5))
    figure.tight_layout()
    return figure


def draw_chart(sweep: Sweep, title: str, png_path: str) -> None:
    figure = chart_figure(sweep, title)
    figure.savefig(png_path)
    import matplotlib.pyplot as plt

    plt.close(figure)


def results_section(path: str, png_path: str, title: str) -> List[str]:
    """The results file's lines for the sweep in the JSON run at `path`; draws
    the chart, which the lines show from the results file's folder."""
    sweep = Sweep(path)
    lines = [f"Forward through the C functions, passes/s: the median of {sweep.repetitions} repetitions "
             "run interleaved in a random order, by the creation call's thread count (at most that many "
             "threads).", ""] + table(sweep)
    if sweep.refused:
        lines += ["", "Caps the library refused, so not measured:", ""] + refusals(sweep)
    if sweep.rates:
        draw_chart(sweep, title, png_path)
        lines += ["", f"![Forward passes/s by thread cap per shape]({os.path.basename(png_path)})"]
    return lines
