"""The results file's thread sweep (thread_sweep.py): rates from the medians
of interleaved repetitions, refused caps listed once with the library's
reply, and the chart's points on a log scale."""
import json
import os
import tempfile
import unittest

from thread_sweep import Sweep, chart_figure, results_section

try:
    import matplotlib  # noqa: F401
    HAVE_MATPLOTLIB = True
except ImportError:  # the chart needs Debian's python3-matplotlib
    HAVE_MATPLOTLIB = False

REFUSAL = ('the creation call refused thread count 3: {"error":"NewNetworkFloat32: the fifth argument, '
           'the CPU thread count, must be 0 (automatic), 1 or 2; got 3"}')


def run(name, microseconds, **fields):
    return {"name": name, "run_name": name, "run_type": "iteration", "real_time": microseconds,
            "time_unit": "us", "family_index": 0, **fields}


def sweep_runs():
    # Repetitions interleaved as the benchmark runs them; S1 at cap 1 has
    # medians 2 µs (of 1, 2, 9), so 500,000 passes/s.
    runs = []
    for s1_one, s1_two, xl2_one, xl2_two in ((1.0, 1.0, 1000.0, 500.0), (2.0, 4.0, 1000.0, 250.0),
                                             (9.0, 1.5, 1000.0, 400.0)):
        runs += [run("CallForwardCap/S1/cap:1", s1_one), run("CallForwardCap/S1/cap:2", s1_two),
                 run("CallForwardCap/XL2/cap:1", xl2_one, family_index=1),
                 run("CallForwardCap/XL2/cap:2", xl2_two, family_index=1)]
        runs += [run(f"CallForwardCap/{shape}/cap:3", 0.0, error_occurred=True, error_message=REFUSAL,
                     family_index=index) for index, shape in enumerate(("S1", "XL2"))]
    runs.append(run("CallForward/S1", 1.0))  # not the sweep
    return runs


class ThreadSweep(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.path = os.path.join(self.folder, "sweep.json")
        with open(self.path, "w") as file:
            json.dump({"benchmarks": sweep_runs()}, file)

    def test_rates_from_medians_and_refused_caps_once(self):
        sweep = Sweep(self.path)
        self.assertEqual(sweep.repetitions, 3)
        self.assertEqual(sweep.rates, {"S1": {1: 500000.0, 2: 1e6 / 1.5}, "XL2": {1: 1000.0, 2: 2500.0}})
        self.assertEqual(sweep.caps, [1, 2])
        self.assertEqual(sweep.refused, {3: REFUSAL})

    @unittest.skipUnless(HAVE_MATPLOTLIB, "no matplotlib for the chart")
    def test_results_section_with_its_chart(self):
        png = os.path.join(self.folder, "sweep.png")
        lines = results_section(self.path, png, "Test CPU")
        self.assertIn("| shape | cap 1 | cap 2 | best cap | best / cap 1 |", lines)
        self.assertIn("| S1 | 500000 | 666667 | 2 | 1.33 |", lines)
        self.assertIn("| XL2 | 1000 | 2500 | 2 | 2.50 |", lines)
        self.assertIn(f"- cap 3: {REFUSAL}", lines)
        self.assertEqual(lines[-1], "![Forward passes/s by thread cap per shape](sweep.png)")
        import matplotlib.image
        self.assertEqual(matplotlib.image.imread(png).shape[:2], (600, 1000))

    @unittest.skipUnless(HAVE_MATPLOTLIB, "no matplotlib for the chart")
    def test_chart_draws_each_shape_by_cap_on_a_log_scale(self):
        axes = chart_figure(Sweep(self.path), "Test CPU").axes[0]
        self.assertEqual(axes.get_yscale(), "log")
        drawn = {line.get_label(): (list(line.get_xdata()), list(line.get_ydata())) for line in axes.get_lines()}
        self.assertEqual(drawn, {"S1": ([1, 2], [500000.0, 1e6 / 1.5]), "XL2": ([1, 2], [1000.0, 2500.0])})


if __name__ == "__main__":
    unittest.main()
