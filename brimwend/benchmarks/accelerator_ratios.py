#!/usr/bin/env python3
"""The README's accelerator figures from a JSON run of brimwend_benchmark:
brimwend_benchmark --benchmark_filter='ForwardOn|AcceleratorFixedCost' \
    --benchmark_out=run.json --benchmark_out_format=json
then: accelerator_ratios.py run.json"""
import json
import sys


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    # With repetitions, the median; else the single run. Times in microseconds.
    times, device = {}, ""
    for run in runs:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        name = run.get("run_name", run["name"])
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[run["time_unit"]]
        times[name] = run["real_time"] * scale
        device = run.get("label") or device
    print(f"Device: {device}\n")
    print("| shape | CPU backend | accelerator | accelerator throughput / CPU |")
    print("|---|---|---|---|")
    # The shapes, in the benchmark's own order.
    prefix = "ForwardOn/cpu/"
    shapes = list(dict.fromkeys(name[len(prefix):] for name in times if name.startswith(prefix)))
    for shape in shapes:
        cpu = times.get(f"ForwardOn/cpu/{shape}", float("nan"))
        acc = times.get(f"ForwardOn/accelerator/{shape}", float("nan"))
        print(f"| {shape} | {cpu:.1f} µs | {acc:.1f} µs | {cpu / acc:.2f} |")
    empty = times.get("AcceleratorFixedCost/empty_kernel", float("nan"))
    tiny = times.get("AcceleratorFixedCost/tiny_forward", float("nan"))
    print(f"\nFixed cost: empty kernel launch-and-finish {empty:.1f} µs, "
          f"784 → 8 → 10 forward {tiny:.1f} µs (tiny / empty = {tiny / empty:.2f})")


if __name__ == "__main__":
    main(sys.argv[1])
