#!/usr/bin/env python3
"""Turns a JSON run of brimwend_benchmark into a table of figures
and ratios:
  brimwend_benchmark --benchmark_repetitions=10 --benchmark_out=run.json \
      --benchmark_out_format=json
  ratios.py run.json [min|median] [real_time|cpu_time]
or into the results file's tables of Forward against the plain alternatives
and the machine's floors (run_ratios.sh writes the whole file):
  ratios.py --targets run.json
and into its table of automatic threads against one thread, from runs of
CallForwardPaired on an idle machine and beside two busy processes:
  ratios.py --paired idle.json loaded.json
and into its thread sweep, Forward by thread cap, with its chart
(thread_sweep.py):
  ratios.py --sweep sweep.json chart.png "chart title"
On a shared machine the minimum over the repetitions is each method's time
when it had the cores to itself; the median shows what a busy machine gives."""
import sys

from benchmark_json import read_runs, samples_of, shape_classes, shapes_of, times_of

PLAIN = ["EigenOneThread", "OpenBlasOneThread", "OpenBlasTwoThreads"]


def read_times(path, statistic="min", clock="real_time"):
    """Each benchmark's time in microseconds, and the repetitions behind it."""
    samples = samples_of(read_runs(path), clock)
    return times_of(samples, statistic), max(len(v) for v in samples.values())


# The targets, by the size class the run's context gives each shape: Forward,
# text included, at least this many times as fast as the best plain
# alternative on parsed floats, and on small shapes at most this many times
# the time of reading the weights once.
PLAIN_TARGET = {"small": 1.3, "large": 1.05}
STREAM_TARGET = 2.0
# And, from medians of interleaved repetitions: Forward on one thread at most
# this many times Eigen's one-thread chain on parsed floats at these shapes,
# and Forward at most this many times reading the weights once at the large
# ones, each layer in as many slices as the plan gives it threads, one run a
# layer (FloorWeightsReadByLayer).
ONE_THREAD_TARGET = (1.0, ["S1", "S2"])
LARGE_FLOOR_TARGET = 1.3


def met(ratio, target):
    return f"{ratio:.2f} ({'met' if ratio <= target else 'not met'})"


def interleaved_targets(path):
    large = shape_classes(path).large
    medians, repetitions = read_times(path, "median")
    get = lambda name: medians.get(name, float("nan"))
    print(f"Medians of {repetitions} repetitions run interleaved in a random order.\n")
    print("| shape | Forward, 1 thread | Eigen 1 thr | ratio (target at most "
          f"{ONE_THREAD_TARGET[0]}) | Forward | weights read by layer, the plan's threads | ratio (target at most "
          f"{LARGE_FLOOR_TARGET} on large shapes) |")
    print("|---|---|---|---|---|---|---|")
    for shape in shapes_of(medians, "CallForward"):
        one, eigen = get(f"CallForwardOneThread/{shape}"), get(f"EigenOneThread/{shape}")
        forward, read = get(f"CallForward/{shape}"), get(f"FloorWeightsReadByLayer/{shape}")
        one_cell = met(one / eigen, ONE_THREAD_TARGET[0]) if shape in ONE_THREAD_TARGET[1] \
            else f"{one / eigen:.2f}"
        read_cell = met(forward / read, LARGE_FLOOR_TARGET) if shape in large \
            else f"{forward / read:.2f}"
        print(f"| {shape} | {one:.2f} µs | {eigen:.2f} µs | {one_cell} | {forward:.2f} µs "
              f"| {read:.2f} µs | {read_cell} |")


def targets(path):
    classes = shape_classes(path)
    small = classes.small
    times, repetitions = read_times(path)
    print(f"Small shapes: {' '.join(small) or 'none'}; large, with weights and biases over "
          f"{classes.large_bytes / 2**20:g} MiB: {' '.join(classes.large) or 'none'}.\n")
    get = lambda name: times.get(name, float("nan"))
    print(f"Minimum of {repetitions} repetitions, real time, per forward pass of one row.\n")
    syncs = sorted((int(name.split("/")[1][:-len("Threads")]), time) for name, time in times.items()
                   if name.startswith("HandOff/") and name.endswith("Threads"))
    print(f"One empty run on two threads of the worker pool (a layer's sync): "
          f"{get('HandOff/RoundTrip') * 1000:.0f} ns"
          + "".join(f"; on {n}: {time * 1000:.0f} ns" for n, time in syncs)
          + f"; between two threads that only spin, passing a counter: "
          f"{get('FloorRoundTrip/TwoSpinningThreads') * 1000:.0f} ns.\n")
    print("| shape | Forward | Forward, 1 thread | Eigen 1 thr | OpenBLAS 2 thr | best plain / Forward "
          "| target | weights read, 1 / 2 thr | Forward / read | FMA peak, 2 thr | Forward / peak |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for shape in shapes_of(times, "CallForward"):
        forward = get(f"CallForward/{shape}")
        best = min(get(f"{kind}/{shape}") for kind in PLAIN)
        read = min(get(f"FloorWeightsReadOneThread/{shape}"), get(f"FloorWeightsReadTwoThreads/{shape}"))
        peak = get(f"FloorFmaPeakTwoThreads/{shape}")
        target = PLAIN_TARGET["small" if shape in small else "large"]
        met = "met" if best / forward >= target else "not met"
        stream = f"{forward / read:.2f}" + ((" (met)" if forward / read <= STREAM_TARGET else " (not met)")
                                            if shape in small else "")
        print(f"| {shape} | {forward:.2f} µs | {get(f'CallForwardOneThread/{shape}'):.2f} µs "
              f"| {get(f'EigenOneThread/{shape}'):.2f} µs | {get(f'OpenBlasTwoThreads/{shape}'):.2f} µs "
              f"| {best / forward:.2f} | {target} ({met}) "
              f"| {get(f'FloorWeightsReadOneThread/{shape}'):.2f} / "
              f"{get(f'FloorWeightsReadTwoThreads/{shape}'):.2f} µs | {stream} "
              f"| {peak:.2f} µs | {forward / peak:.1f} |")


def paired(idle_path, loaded_path):
    def ratios(path):
        return {run["run_name"].split("/")[1]: run["auto_over_one"] for run in read_runs(path)
                if run["run_name"].startswith("CallForwardPaired/")}
    idle, loaded = ratios(idle_path), ratios(loaded_path)
    print("Forward with automatic threads over Forward forced to one thread: the median of the time "
          "ratios of alternating blocks of about 10 ms (under 1: automatic is the faster).\n")
    print("| shape | idle machine | beside two busy processes |")
    print("|---|---|---|")
    for shape in idle:
        print(f"| {shape} | {idle[shape]:.2f} | {loaded.get(shape, float('nan')):.2f} |")


def main(path, statistic="min", clock="real_time"):
    times, repetitions = read_times(path, statistic, clock)
    print(f"{statistic} of {repetitions} repetitions, {clock}\n")
    print("| shape | Forward call | layer chain | split all | Eigen 1 thr | OpenBLAS 1 thr "
          "| OpenBLAS 2 thr | best plain / chain | Forward − chain |")
    print("|---|---|---|---|---|---|---|---|---|")
    for shape in shapes_of(times, "CallForward"):
        get = lambda kind: times.get(f"{kind}/{shape}", float("nan"))
        chain = get("LayerChain")
        best = min(get(kind) for kind in PLAIN)
        cells = [get("CallForward"), chain, get("LayerChainOneThread")] + [get(k) for k in PLAIN]
        print(f"| {shape} | " + " | ".join(f"{t:.1f} µs" for t in cells)
              + f" | {best / chain:.2f} | {get('CallForward') - chain:.1f} µs |")
    reader = times.get("Parse/brimwend_eight_at_once", float("nan"))
    print("\n| input sample read by | time | / library reader |")
    print("|---|---|---|")
    for name in sorted((n for n in times if n.startswith("Parse/")), key=times.get):
        print(f"| {name[6:]} | {times[name]:.2f} µs | {times[name] / reader:.2f} |")


if __name__ == "__main__":
    if sys.argv[1] == "--targets":
        targets(sys.argv[2])
        print()
        interleaved_targets(sys.argv[2])
    elif sys.argv[1] == "--paired":
        paired(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "--sweep":
        from thread_sweep import results_section
        print("\n".join(results_section(*sys.argv[2:5])))
    else:
        main(*sys.argv[1:4])
