"""simple_bench's CPU passes/s against the fastest bare layer chain, per round
and over rounds (tools/report/chain_ratios.py), and the table
tools/program_vs_chains.sh writes from saved rounds (reports.py chain-ratios)."""
import contextlib
import io
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "report"))

from case_table import read_case_table  # noqa: E402
from chain_ratios import Round, round_figure, summarise  # noqa: E402
from reports import main  # noqa: E402

CASES = read_case_table().names


def chains(case, eigen, openblas_one, openblas_two):
    """A round's chain times of one case, in seconds per pass."""
    times = {"EigenOneThread": eigen, "OpenBlasOneThread": openblas_one, "OpenBlasTwoThreads": openblas_two}
    return {f"{chain}/{case}": seconds for chain, seconds in times.items() if seconds is not None}


class PerRound(unittest.TestCase):
    def test_program_rate_times_the_fastest_chains_seconds(self):
        # The fastest chain differs between the rounds; above 1 the program is the faster.
        for times, best, ratio in [((2e-6, 3e-6, 4e-6), "EigenOneThread", 0.8),
                                   ((5e-6, 3e-6, 2.5e-6), "OpenBlasTwoThreads", 1.0),
                                   ((4e-6, 1e-6, 2e-6), "OpenBlasOneThread", 0.4)]:
            figure = round_figure(Round({"S1": 400000.0}, chains("S1", *times)), "S1")
            self.assertEqual(figure.best_chain, best)
            self.assertAlmostEqual(figure.ratio, ratio)


class OverRounds(unittest.TestCase):
    def test_medians_leave_out_rounds_without_every_figure(self):
        rounds = [
            Round({"S1": 550000.0, "XL2": 1000.0}, {**chains("S1", 2e-6, 3e-6, 4e-6), **chains("XL2", 2e-3, 2e-3, 1e-3)}),
            Round({"S1": 400000.0, "XL2": 1040.0}, {**chains("S1", 2.5e-6, 3e-6, 2e-6), **chains("XL2", 2e-3, 2e-3, 1e-3)}),
            Round({"S1": 600000.0}, chains("S1", 2e-6, 3e-6, 4e-6)),
            Round({}, chains("S1", 1e-6, 1e-6, 1e-6)),  # a report without S1
            Round({"S1": 500000.0}, chains("S1", 2e-6, 3e-6, None)),  # one chain missing
        ]
        by_case = {summary.case: summary for summary in summarise(rounds, CASES)}
        s1 = by_case["S1"]
        # Ratios 1.1, 0.8 and 1.2 over three rounds; counted as 0, the last two
        # rounds would pull the median down to 0.8.
        self.assertEqual((s1.rounds, s1.rate, s1.best_seconds), (3, 550000.0, 2e-6))
        self.assertAlmostEqual(s1.ratio, 1.1)
        self.assertAlmostEqual(s1.lowest_ratio, 0.8)
        self.assertAlmostEqual(s1.highest_ratio, 1.2)
        self.assertEqual((s1.best_chain, s1.best_chain_rounds), ("EigenOneThread", 2))
        self.assertEqual((s1.target, s1.met), (1.0, True))
        # An even count: the mean of the middle two, 1.0 and 1.04, short of 1.05.
        xl2 = by_case["XL2"]
        self.assertEqual((xl2.rounds, xl2.best_chain), (2, "OpenBlasTwoThreads"))
        self.assertAlmostEqual(xl2.ratio, 1.02)
        self.assertEqual((xl2.target, xl2.met), (1.05, False))
        self.assertEqual((by_case["L1"].target, by_case["L1"].rounds, by_case["L1"].met), (1.05, 0, None))
        self.assertEqual([by_case[case].target for case in ("S2", "S3", "M3")], [1.0, None, None])


class TableFromSavedRounds(unittest.TestCase):
    def test_a_report_and_a_json_run_of_the_chains(self):
        runs = [  # S1's Eigen chain at least 2000 ns of two repetitions; the aggregate is not one
            {"run_name": "EigenOneThread/S1", "run_type": "iteration", "real_time": 2500.0, "time_unit": "ns"},
            {"run_name": "EigenOneThread/S1", "run_type": "iteration", "real_time": 2000.0, "time_unit": "ns"},
            {"run_name": "EigenOneThread/S1", "run_type": "aggregate", "aggregate_name": "median",
             "real_time": 100.0, "time_unit": "ns"},
            {"run_name": "OpenBlasOneThread/S1", "run_type": "iteration", "real_time": 3.0, "time_unit": "us"},
            {"run_name": "OpenBlasTwoThreads/S1", "run_type": "iteration", "real_time": 4000.0, "time_unit": "ns"},
        ]
        for run in runs:
            run["name"] = run["run_name"] + ("_median" if run["run_type"] == "aggregate" else "")
        report = os.path.join(ROOT, "tests", "bench_runs", "reports", "linux.txt")  # S1 at 320967.5 passes/s
        with tempfile.NamedTemporaryFile("w", suffix=".json") as run:
            json.dump({"benchmarks": runs}, run)
            run.flush()
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(main(["chain-ratios", report, run.name]), 0)
        lines = out.getvalue().splitlines()
        self.assertEqual(len(lines), 2 + len(CASES))
        self.assertEqual(lines[2], "| S1 | 320968 | 2.00 | EigenOneThread (1 of 1) | 0.64 (0.64–0.64) "
                                   "| ≥ 1.00 (not met) | 1 of 1 |")
        self.assertEqual(lines[-1], "| XL2 | – | – | – | – | ≥ 1.05 (no rounds) | 0 of 1 |")


if __name__ == "__main__":
    unittest.main()
