"""simple_bench's CPU passes/s against the best peer at its best thread count,
per round and over rounds (tools/report/chain_ratios.py), and the tables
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
from chain_ratios import PeerAt, Round, expected_peers, peer_of, round_figure, summarise  # noqa: E402
from reports import main  # noqa: E402

CASES = read_case_table().names
EIGEN, BLAS_1, BLAS_8, XNN_4 = PeerAt("Eigen", 1), PeerAt("OpenBlas", 1), PeerAt("OpenBlas", 8), PeerAt("Xnnpack", 4)


def peers(eigen, blas_one, blas_eight, xnn_four):
    """A case's peer times in a round, seconds per pass; None: not timed."""
    times = {EIGEN: eigen, BLAS_1: blas_one, BLAS_8: blas_eight, XNN_4: xnn_four}
    return {peer: seconds for peer, seconds in times.items() if seconds is not None}


class PeerNames(unittest.TestCase):
    def test_the_benchmarks_peer_names_and_no_other(self):
        self.assertEqual(peer_of("PeerOneDnn/XL2/threads:15"), ("XL2", PeerAt("OneDnn", 15)))
        for name in ("CallForwardCap/S1/cap:2", "EigenOneThread/S1", "PeerEigen/S1", "PeerEigen/S1/threads:x"):
            self.assertIsNone(peer_of(name), name)


class PerRound(unittest.TestCase):
    def test_program_rate_times_the_fastest_peers_seconds(self):
        # The fastest peer and thread count differ between the rounds; above 1 the program is the faster.
        expected = [EIGEN, BLAS_1, BLAS_8, XNN_4]
        for times, best, ratio in [((2e-6, 3e-6, 4e-6, 5e-6), EIGEN, 0.8),
                                   ((5e-6, 3e-6, 2.5e-6, 2.6e-6), BLAS_8, 1.0),
                                   ((4e-6, 3e-6, 2e-6, 1e-6), XNN_4, 0.4)]:
            figure = round_figure(Round({"S1": 400000.0}, {"S1": peers(*times)}), "S1", expected)
            self.assertEqual(figure.best, best)
            self.assertAlmostEqual(figure.ratio, ratio)

    def test_a_round_without_every_expected_peer_has_no_figure(self):
        round_ = Round({"S1": 400000.0}, {"S1": peers(2e-6, 3e-6, None, 1e-6)})
        self.assertIsNone(round_figure(round_, "S1", [EIGEN, BLAS_1, BLAS_8, XNN_4]))
        self.assertIsNotNone(round_figure(round_, "S1", [EIGEN, BLAS_1, XNN_4]))
        self.assertIsNone(round_figure(Round({"S1": 0.0}, {"S1": peers(1e-6, 1e-6, 1e-6, 1e-6)}), "S1",
                                       [EIGEN]))


class OverRounds(unittest.TestCase):
    ROUNDS = [
        Round({"S1": 550000.0, "XL2": 1000.0},
              {"S1": peers(2e-6, 3e-6, 4e-6, 5e-6), "XL2": peers(2e-3, 2e-3, 1e-3, 1.2e-3)}),
        Round({"S1": 400000.0, "XL2": 1040.0},
              {"S1": peers(2.5e-6, 3e-6, 2e-6, 5e-6), "XL2": peers(2e-3, 2e-3, 1e-3, 1.1e-3)}),
        Round({"S1": 600000.0}, {"S1": peers(2e-6, 3e-6, 4e-6, 5e-6)}),
        Round({}, {"S1": peers(1e-6, 1e-6, 1e-6, 1e-6)}),  # a report without S1
        Round({"S1": 500000.0}, {"S1": peers(2e-6, 3e-6, None, 5e-6)}),  # OpenBLAS at 8 missing
    ]

    def test_medians_leave_out_rounds_without_every_figure(self):
        self.assertEqual(expected_peers(self.ROUNDS, "S1"), [EIGEN, BLAS_1, BLAS_8, XNN_4])
        by_case = {summary.case: summary for summary in summarise(self.ROUNDS, CASES, 15)}
        s1 = by_case["S1"]
        # Ratios 1.1, 0.8 and 1.2 over three rounds; counted as 0, the last two
        # rounds would pull the median down to 0.8; taken over the peers they
        # have, the last would give 1.0.
        self.assertEqual((s1.rounds, s1.rate, s1.best_seconds), (3, 550000.0, 2e-6))
        self.assertAlmostEqual(s1.ratio, 1.1)
        self.assertAlmostEqual(s1.lowest_ratio, 0.8)
        self.assertAlmostEqual(s1.highest_ratio, 1.2)
        self.assertEqual((s1.best, s1.best_rounds), (EIGEN, 2))
        # Each peer at the thread count of least median: OpenBLAS's medians are 3 µs on one
        # thread, 4 µs on eight.
        self.assertEqual(s1.peer_best, {"Eigen": (2e-6, 1), "OpenBlas": (3e-6, 1), "Xnnpack": (5e-6, 4)})
        # An even count: the mean of the middle two, 1.0 and 1.04.
        xl2 = by_case["XL2"]
        self.assertEqual((xl2.rounds, xl2.best, xl2.best_rounds), (2, BLAS_8, 2))
        self.assertAlmostEqual(xl2.ratio, 1.02)
        self.assertEqual((by_case["L1"].rounds, by_case["L1"].met), (0, None))

    def test_targets_with_every_cpu_and_on_two(self):
        for cpus, targets in ((15, {"S1": 1.2, "S3": 1.2, "M1": 1.5, "XL2": 1.5}),
                              (5, {"S2": 1.2, "M3": 1.5}),
                              (2, {"S1": 1.0, "M1": 1.0, "XL2": 1.0}),
                              (1, {"S3": 1.0, "L2": 1.0})):
            by_case = {summary.case: summary for summary in summarise(self.ROUNDS, CASES, cpus)}
            self.assertEqual({case: by_case[case].target for case in targets}, targets, f"{cpus} CPUs")
        # S1's 1.1 misses 1.2 with every CPU and meets 1.0 on two; XL2's 1.02 likewise.
        self.assertEqual([s.met for s in summarise(self.ROUNDS, CASES, 15) if s.case in ("S1", "XL2")],
                         [False, False])
        self.assertEqual([s.met for s in summarise(self.ROUNDS, CASES, 2) if s.case in ("S1", "XL2")],
                         [True, True])


def benchmark(name, time, unit="ns", **fields):
    return {"name": name, "run_name": name, "run_type": "iteration", "real_time": time, "time_unit": unit,
            **fields}


class TablesFromSavedRounds(unittest.TestCase):
    def test_a_report_and_a_json_run_of_the_peers(self):
        runs = [  # S1's Eigen at least 2000 ns of two repetitions; the aggregate is not one
            benchmark("PeerEigen/S1/threads:1", 2500.0), benchmark("PeerEigen/S1/threads:1", 2000.0),
            {**benchmark("PeerEigen/S1/threads:1", 100.0), "run_type": "aggregate", "aggregate_name": "median",
             "name": "PeerEigen/S1/threads:1_median"},
            benchmark("PeerOpenBlas/S1/threads:1", 3.0, "us"), benchmark("PeerOpenBlas/S1/threads:2", 1900.0),
            benchmark("PeerXnnpack/S1/threads:2", 0.0, error_occurred=True,
                      error_message="Xnnpack gives a wrong output: output 1 is 0, the reference pass gives 0.05"),
            benchmark("CallForwardCap/S1/cap:1", 1.0),  # not a peer
        ]
        report = os.path.join(ROOT, "tests", "bench_runs", "reports", "linux.txt")  # S1 at 320967.5 passes/s
        with tempfile.NamedTemporaryFile("w", suffix=".json") as run:
            json.dump({"benchmarks": runs}, run)
            run.flush()
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                self.assertEqual(main(["chain-ratios", "2", report, run.name, report, run.name]), 0)
        lines = out.getvalue().splitlines()
        self.assertEqual(lines[2], "| S1 | 320968 | 1.90 | OpenBlas at 2 threads (2 of 2) | 0.61 (0.61–0.61) "
                                   "| ≥ 1.00 (not met) | 2 of 2 |")
        self.assertEqual(lines[1 + len(CASES)], "| XL2 | – | – | – | – | ≥ 1.00 (no rounds) | 0 of 2 |")
        self.assertIn("Peers timed, with their thread counts: Eigen at 1; OpenBlas at 1, 2.", lines)
        self.assertIn("| case | Eigen | OpenBlas |", lines)
        self.assertIn("| S1 | 2.00 (1) | 1.90 (2) |", lines)
        self.assertEqual(lines[-1], "- PeerXnnpack/S1/threads:2, in 2 of 2 rounds: Xnnpack gives a wrong output: "
                                    "output 1 is 0, the reference pass gives 0.05")

    def test_a_cpu_count_is_required(self):
        with contextlib.redirect_stderr(io.StringIO()):
            self.assertEqual(main(["chain-ratios", "report.txt", "peers.json"]), 2)


if __name__ == "__main__":
    unittest.main()
