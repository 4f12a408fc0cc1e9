"""The results file's statistics, its reader of Google Benchmark's JSON and
the machine's facts, which the project's scripts around the library use too."""
import json
import math
import os
import tempfile
import unittest

from benchmark_json import read_runs, samples_of, shape_classes, shapes_of, times_of
from machine_facts import allowed_cpus, cpu_ranges, machine, memory_bytes, os_name
from run_statistics import interleaved_ratio, median, median_interval, spread


class Statistics(unittest.TestCase):
    def test_median_of_odd_and_even_counts(self):
        for values, expected in (([3.0], 3.0), ([5.0, 1.0, 3.0], 3.0), ([4.0, 1.0, 3.0, 2.0], 2.5),
                                 ([1.0, math.inf], math.inf)):
            self.assertEqual(median(values), expected, values)
        for values in ([], [1.0, math.nan]):
            self.assertRaises(ValueError, median, values)

    def test_spread_leaves_nan_out_and_counts_it(self):
        got = spread([math.nan, 3.0, math.inf, 1.0])
        self.assertEqual((got.median, got.minimum, got.maximum, got.figures, got.nans), (3.0, 1.0, math.inf, 4, 1))
        self.assertTrue(math.isnan(spread([math.nan]).median))
        self.assertIsNone(spread([]).median)

    def test_median_interval_from_order_statistics(self):
        # Coverage of the k-th smallest to the k-th largest of n: the binomial
        # sum over k..n-k of C(n, i) / 2^n.
        ten = [float(value) for value in (10, 1, 9, 2, 8, 3, 7, 4, 6, 5)]
        for values, expected in ((ten, (2.0, 9.0, 1002 / 1024, True)),
                                 (ten[:9], (2.0, 9.0, 492 / 512, True)),  # [10 1 9 2 8 3 7 4 6]
                                 (ten[:8], (1.0, 10.0, 254 / 256, True)),
                                 (ten[:6], (1.0, 10.0, 62 / 64, True)),
                                 (ten[:5], (1.0, 10.0, 30 / 32, False)),
                                 ([3.0, math.nan, 1.0], (1.0, 3.0, 0.5, False)),
                                 ([4.0], (4.0, 4.0, 0.0, False)),
                                 (ten[:9] + [math.inf] * 11, (7.0, math.inf, None, True))):
            got = median_interval(values)
            self.assertEqual((got.low, got.high, got.reached), (expected[0], expected[1], expected[3]), values)
            if expected[2] is not None:
                self.assertEqual(got.coverage, expected[2], values)
        # Twenty figures: the 6th to the 15th (coverage 95.86 %); the 7th would give 88.5 %.
        twenty = median_interval(float(value) for value in range(1, 21))
        self.assertEqual((twenty.low, twenty.high), (6.0, 15.0))
        self.assertAlmostEqual(twenty.coverage, 0.9586105, places=6)
        self.assertIsNone(median_interval([math.nan]))

    def test_interleaved_ratio_is_the_median_of_each_rounds_ratio(self):
        # Round ratios 0.5, 0.45, 2/3, 7/12; the round over 0 is left out.
        got = interleaved_ratio([(50, 100), (90, 200), (100, 150), (70, 120), (5, 0)])
        self.assertEqual((got.numerator, got.denominator, got.rounds), (80, 135, 4))
        self.assertAlmostEqual(got.ratio, (0.5 + 7 / 12) / 2)
        self.assertIsNone(interleaved_ratio([(1, 0)]))


def run(name, time, unit="ns", **fields):
    return {"name": name, "run_name": name, "run_type": "iteration", "real_time": time, "cpu_time": time,
            "time_unit": unit, **fields}


class BenchmarkJson(unittest.TestCase):
    def write(self, runs, context=None):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
            json.dump({"context": context or {}, "benchmarks": runs}, file)
        self.addCleanup(os.remove, file.name)
        return file.name

    def read(self, runs):
        return read_runs(self.write(runs))

    def test_shape_classes_come_from_the_runs_context(self):
        def facts(index, widths, count, size):
            return json.dumps({"index": index, "widths": widths, "parameters": count, "class": size})
        # In the table's order, not the keys'.
        path = self.write([], {"host_name": "here", "large_shape_bytes": "4194304",
                               "shape/XL2": facts(2, [784, 2048, 10], 1628170, "large"),
                               "shape/S1": facts(0, [784, 64, 10], 50890, "small"),
                               "shape/L1": facts(1, [784, 768, 10], 610570, "large")})
        classes = shape_classes(path)
        self.assertEqual((classes.small, classes.large, classes.large_bytes), (["S1"], ["L1", "XL2"], 4 << 20))
        self.assertRaisesRegex(ValueError, "no shape facts", shape_classes, self.write([]))

    def test_repetitions_in_microseconds_failed_and_aggregates_left_out(self):
        runs = self.read([run("CallForward/S1", 3000), run("CallForward/S1", 1.0, "us"),
                          run("CallForward/S1", 0, error_occurred=True),
                          run("CallForward/S1", 9000, run_type="aggregate", aggregate_name="median"),
                          run("CallForwardOneThread/M1", 2.0, "ms"), run("CallForward/L1", 4.0, "us")])
        samples = samples_of(runs)
        self.assertEqual(samples, {"CallForward/S1": [3.0, 1.0], "CallForwardOneThread/M1": [2000.0],
                                   "CallForward/L1": [4.0]})
        self.assertEqual(times_of(samples, "median")["CallForward/S1"], 2.0)
        self.assertEqual(times_of(samples, "min")["CallForward/S1"], 1.0)
        self.assertEqual(shapes_of(times_of(samples), "CallForward"), ["S1", "L1"])

    def test_a_file_of_aggregates_only_gives_its_medians(self):
        runs = self.read([run("ForwardOn/cpu/S1", time, "us", run_type="aggregate", aggregate_name=name)
                          for name, time in (("mean", 99.0), ("median", 7.0))])
        self.assertEqual(samples_of(runs), {"ForwardOn/cpu/S1": [7.0]})



class MachineFacts(unittest.TestCase):
    def write(self, text):
        with tempfile.NamedTemporaryFile("w", delete=False) as file:
            file.write(text)
        self.addCleanup(os.remove, file.name)
        return file.name

    def test_cpu_ranges_as_taskset_writes_them(self):
        for cpus, text in (([0, 1, 2, 3, 8, 10, 11, 12, 13, 14], "0-3,8,10-14"), ([5], "5"), ([1, 3], "1,3"), ([], "")):
            self.assertEqual(cpu_ranges(cpus), text)

    def test_allowed_cpus_are_this_process_s_not_the_machine_s(self):
        facts = machine()
        self.assertEqual(facts["allowed_cpu_count"], len(os.sched_getaffinity(0)))
        self.assertEqual(facts["allowed_cpus"], cpu_ranges(allowed_cpus()))
        self.assertEqual(facts["machine_cpus"], os.cpu_count())
        self.assertGreaterEqual(facts["machine_cpus"], facts["allowed_cpu_count"])

    def test_memory_and_system_from_their_files(self):
        self.assertEqual(memory_bytes(self.write("MemFree:  10 kB\nMemTotal:       24677080 kB\n")), 24677080 * 1024)
        self.assertIsNone(memory_bytes(self.write("MemTotal: lots\n")))
        self.assertIsNone(memory_bytes("/nonexistent/meminfo"))
        self.assertEqual(os_name(self.write('NAME="Debian GNU/Linux"\nPRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\n')),
                         "Debian GNU/Linux 12 (bookworm)")


if __name__ == "__main__":
    unittest.main()
