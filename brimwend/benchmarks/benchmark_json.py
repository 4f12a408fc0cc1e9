"""Reads a JSON run of brimwend_benchmark (--benchmark_out_format=json) into
each benchmark's repetitions in microseconds, for the results file's
scripts."""
import json
from dataclasses import dataclass
from typing import Dict, List

from run_statistics import median

_MICROSECONDS_PER = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
STATISTICS = {"min": min, "median": median}


def read_runs(path: str) -> List[dict]:
    """The runs in the order the benchmarks were registered, also when their
    repetitions ran interleaved in a random order."""
    with open(path) as file:
        runs = json.load(file)["benchmarks"]
    return sorted(runs, key=lambda run: run.get("family_index", 0))


@dataclass
class ShapeClasses:
    """The shapes of each size class, in the benchmark's order, and the
    size that parts them."""
    small: List[str]
    large: List[str]
    large_bytes: int  # a shape whose weights and biases take more is large


def shape_classes(path: str) -> ShapeClasses:
    """The size classes as the run's context holds them: shape_context.cpp
    writes them from the table of shapes the run measured."""
    with open(path) as file:
        context = json.load(file).get("context", {})
    if "large_shape_bytes" not in context:
        raise ValueError(f"{path}: no shape facts in its context (a run of an older brimwend_benchmark)")
    facts = sorted((json.loads(value)["index"], key[len("shape/"):], json.loads(value)["class"])
                   for key, value in context.items() if key.startswith("shape/"))
    classes = ShapeClasses([], [], int(context["large_shape_bytes"]))
    for _, name, size_class in facts:
        getattr(classes, size_class).append(name)
    return classes


def samples_of(runs: List[dict], clock: str = "real_time") -> Dict[str, List[float]]:
    """Each benchmark's repetitions in microseconds, a failed one left out (its
    time measures nothing). A run saved as aggregates only has its medians
    stand in for the repetitions."""
    only_aggregates = all(run.get("run_type") == "aggregate" for run in runs)
    samples: Dict[str, List[float]] = {}
    for run in runs:
        if run.get("error_occurred"):
            continue
        if run.get("run_type") == "aggregate" and not (
                only_aggregates and run.get("aggregate_name") == "median"):
            continue
        scale = _MICROSECONDS_PER[run["time_unit"]]
        samples.setdefault(run.get("run_name", run["name"]), []).append(run[clock] * scale)
    return samples


def times_of(samples: Dict[str, List[float]], statistic: str = "min") -> Dict[str, float]:
    """One time per benchmark: the minimum or the median of its repetitions."""
    pick = STATISTICS[statistic]
    return {name: pick(values) for name, values in samples.items()}


def shapes_of(times: Dict[str, float], prefix: str) -> List[str]:
    """The shapes of the benchmarks named PREFIX/shape, in the benchmark's own order."""
    return list(dict.fromkeys(name[len(prefix) + 1:].split("/")[0] for name in times
                              if name.startswith(prefix + "/")))


def last_label(runs: List[dict]) -> str:
    """The label the benchmarks last set (the accelerator's device name)."""
    label = ""
    for run in runs:
        if run.get("run_type") != "aggregate" and not run.get("error_occurred"):
            label = run.get("label") or label
    return label
