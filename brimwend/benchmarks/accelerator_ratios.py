#!/usr/bin/env python3
"""The accelerator's figures from a JSON run of brimwend_benchmark, for the
results file (run_ratios.sh writes it whole):
brimwend_benchmark --benchmark_filter='ForwardOn|AcceleratorFixedCost|AcceleratorLaunches' \
    --benchmark_repetitions=5 --benchmark_out=run.json --benchmark_out_format=json
then: accelerator_ratios.py run.json [min|median]   (min by default)"""
import sys

from benchmark_json import last_label, read_runs, samples_of, shapes_of, times_of


def main(path, statistic="min"):
    runs = read_runs(path)
    times, device = times_of(samples_of(runs), statistic), last_label(runs)
    nan = float("nan")
    print(f"Device: {device}; {statistic} of the repetitions\n")
    print("| shape | CPU backend | accelerator | accelerator throughput / CPU |"
          " one launch | per layer | one / per layer |")
    print("|---|---|---|---|---|---|---|")
    for shape in shapes_of(times, "ForwardOn/cpu"):
        cpu = times.get(f"ForwardOn/cpu/{shape}", nan)
        acc = times.get(f"ForwardOn/accelerator/{shape}", nan)
        one = times.get(f"AcceleratorLaunches/one/{shape}", nan)
        per = times.get(f"AcceleratorLaunches/per_layer/{shape}", nan)
        print(f"| {shape} | {cpu:.1f} µs | {acc:.1f} µs | {cpu / acc:.2f} |"
              f" {one:.1f} µs | {per:.1f} µs | {one / per:.2f} |")
    empty = times.get("AcceleratorFixedCost/empty_kernel", nan)
    tiny = times.get("AcceleratorFixedCost/tiny_forward", nan)
    s1 = times.get("ForwardOn/accelerator/S1", nan)
    m1 = times.get("ForwardOn/accelerator/M1", nan)
    xl2 = times.get("ForwardOn/cpu/XL2", nan) / times.get("ForwardOn/accelerator/XL2", nan)
    print(f"\nFixed cost: empty kernel launch-and-finish {empty:.1f} µs, "
          f"a network of 8 hidden values {tiny:.1f} µs (tiny / empty = {tiny / empty:.2f})")
    print(f"S1 / empty kernel = {s1 / empty:.2f} (target at most 1.3); "
          f"M1 / empty kernel = {m1 / empty:.2f} (at most 1.6); "
          f"XL2 accelerator passes/s over the CPU's = {xl2:.2f} (at least 0.5)")


if __name__ == "__main__":
    main(*sys.argv[1:])
