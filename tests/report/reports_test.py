"""What the memcheck run and the Windows check ask of a report through
tools/report/reports.py: which cases a whole run holds (the program's case
table), whether each reached its comparison or a refused GPU switch, the CPU
rates, and the table of interleaved rounds. The fixed reports are those of
tests/bench_runs/reports/ (see bench_runs_test.py)."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "report"))

from case_table import read_case_table  # noqa: E402
from report_reader import read_report  # noqa: E402
from reports import main, rate_ratios  # noqa: E402

REPORTS = os.path.join(ROOT, "tests", "bench_runs", "reports")


def fixture(name):
    return os.path.join(REPORTS, name)


def run_main(*argv):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = main(list(argv))
    return status, out.getvalue(), err.getvalue()


class CaseTable(unittest.TestCase):
    def test_is_what_the_program_runs(self):
        table = read_case_table()
        run = read_report(fixture("linux.txt"))
        self.assertEqual(table.names, [case.name for case in run.cases])
        self.assertEqual({case.compared for case in run.cases}, {table.compared_outputs})

    def test_header_without_a_table_is_refused(self):
        with tempfile.NamedTemporaryFile("w", suffix=".h") as header:
            header.write("constexpr int32_t bench_compared_outputs = 10;\n")
            header.flush()
            self.assertRaises(ValueError, read_case_table, header.name)


class Checks(unittest.TestCase):
    def test_each_check_on_each_kind_of_run(self):
        # report, check, exit status, a piece of what it says
        table = [
            ("linux.txt", "compared", 0, ""),
            ("windows-crlf.txt", "compared", 0, ""),
            ("gpu-refused.txt", "gpu-refused", 0, ""),
            ("gpu-refused.txt", "compared", 1, "S1 has no comparison table (GPU switch error: EnableGPU"),
            ("linux.txt", "gpu-refused", 1, "XL2 did not end at a refused GPU switch after its CPU phase"),
            ("creation-refused.txt", "every-case", 0, ""),
            ("creation-refused.txt", "gpu-refused", 1, "S1 did not end at a refused GPU switch"),
            ("edited-cut-short.txt", "every-case", 1, "holds the cases S1 S2 S3 M1 M2 M3 L1, not the program's"),
        ]
        for name, check, status, said in table:
            got, _, err = run_main("check", fixture(name), check)
            self.assertEqual(got, status, (name, check, err))
            self.assertIn(said, err, (name, check))
        with tempfile.NamedTemporaryFile(suffix=".txt") as empty:
            self.assertEqual(run_main("check", empty.name, "every-case")[:1], (1,))

    def test_counts_and_cpu_rates(self):
        self.assertEqual(run_main("counts", fixture("edited-cut-short.txt"))[1], "7 6\n")
        self.assertEqual(run_main("counts", fixture("gpu-refused.txt"))[1], "10 0\n")
        rates = run_main("cpu-rates", fixture("edited-cut-short.txt"))[1].splitlines()
        self.assertEqual(rates[0], "S1 282687.9")
        self.assertIn("M1 inf", rates)
        self.assertEqual(len(rates), 7)
        self.assertEqual(run_main("cpu-rates", fixture("creation-refused.txt"))[1], "")


class RateRatios(unittest.TestCase):
    def test_medians_of_interleaved_rounds_per_case(self):
        lines = ["1 linux S1 100.0", "1 windows S1 50.0", "2 linux S1 200.0", "2 windows S1 90.0",
                 "3 linux S1 150.0", "3 windows S1 100.0", "4 linux S1 120.0", "4 windows S1 70.0",
                 "1 linux M1 0.0", "1 windows M1 5.0", "2 linux M1 10.0", "2 windows M1 7.0",
                 "3 windows XL1 3.0"]
        # S1: medians of four rounds, the mean of the middle two; its round
        # ratios 0.5, 0.45, 0.67 and 0.58 give 0.54. M1's round over 0 is left
        # out; XL1 has no Linux figure.
        self.assertEqual(rate_ratios(lines), [
            "S1   Linux      135.0  Windows       80.0  ratio 0.54  (4 rounds)",
            "M1   Linux       10.0  Windows        7.0  ratio 0.70  (1 rounds)",
        ])


if __name__ == "__main__":
    unittest.main()
