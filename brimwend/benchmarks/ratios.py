#!/usr/bin/env python3
"""Turns a JSON run of brimwend_benchmark into the README's table of figures
and ratios:
  brimwend_benchmark --benchmark_repetitions=10 --benchmark_out=run.json \
      --benchmark_out_format=json
  ratios.py run.json [min|median] [real_time|cpu_time]
On a shared machine the minimum over the repetitions is each method's time
when it had the cores to itself; the median shows what a busy machine gives."""
import json
import statistics
import sys

PLAIN = ["EigenOneThread", "OpenBlasOneThread", "OpenBlasTwoThreads"]


def main(path, statistic="min", clock="real_time"):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    samples = {}
    # Runs saved as aggregates only: their medians stand in for the samples.
    only_aggregates = all(run.get("run_type") == "aggregate" for run in runs)
    for run in runs:
        if run.get("run_type") == "aggregate" and not (
                only_aggregates and run.get("aggregate_name") == "median"):
            continue
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[run["time_unit"]]
        samples.setdefault(run.get("run_name", run["name"]), []).append(run[clock] * scale)
    # Times in microseconds.
    pick = min if statistic == "min" else statistics.median
    times = {name: pick(values) for name, values in samples.items()}
    print(f"{statistic} of {max(len(v) for v in samples.values())} repetitions, {clock}\n")
    print("| shape | Forward call | layer chain | split all | Eigen 1 thr | OpenBLAS 1 thr "
          "| OpenBLAS 2 thr | best plain / chain | Forward − chain |")
    print("|---|---|---|---|---|---|---|---|---|")
    # The shapes, in the benchmark's own order.
    shapes = list(dict.fromkeys(name.split("/")[1] for name in samples
                                if name.startswith("CallForward/")))
    for shape in shapes:
        get = lambda kind: times.get(f"{kind}/{shape}", float("nan"))
        chain = get("LayerChain")
        best = min(get(kind) for kind in PLAIN)
        cells = [get("CallForward"), chain, get("LayerChainSplitAll")] + [get(k) for k in PLAIN]
        print(f"| {shape} | " + " | ".join(f"{t:.1f} µs" for t in cells)
              + f" | {best / chain:.2f} | {get('CallForward') - chain:.1f} µs |")
    reader = times.get("Parse/brimwend_four_at_once", float("nan"))
    print("\n| input sample read by | time | / library reader |")
    print("|---|---|---|")
    for name in sorted((n for n in times if n.startswith("Parse/")), key=times.get):
        print(f"| {name[6:]} | {times[name]:.2f} µs | {times[name] / reader:.2f} |")


if __name__ == "__main__":
    main(*sys.argv[1:4])
