"""The results file's statistics and its reader of Google Benchmark's JSON,
which the project's scripts around the library use too."""
import json
import math
import os
import tempfile
import unittest

from benchmark_json import read_runs, samples_of, shapes_of, times_of
from run_statistics import interleaved_ratio, median, spread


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
    def read(self, runs):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
            json.dump({"context": {}, "benchmarks": runs}, file)
        self.addCleanup(os.remove, file.name)
        return read_runs(file.name)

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


if __name__ == "__main__":
    unittest.main()
