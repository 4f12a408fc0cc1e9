"""The repeated-runs summary on fixed reports, one per run:

  linux.txt             a run of build/simple_bench on this machine (LF)
  windows-crlf.txt      a run of the Windows build under Wine (CRLF)
  edited-cut-short.txt  a Linux run edited by hand: S2's GPU time nan, M1's CPU time
                        0 (inf passes/s), S3 at 9/10, cut in the middle of L1's GPU time line
  gpu-refused.txt       a run whose library found no OpenCL loader: every EnableGPU refused
  creation-refused.txt  the scripted library's run in which every creation fails

The expected figures were worked out by hand from those files.
Run with Debian's /usr/bin/python3 (matplotlib); BENCH_RUNS_DOUBLE names the
simple_bench beside the scripted library, for the run of the whole script.
"""
import csv
import io
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [os.path.join(ROOT, "tools", "bench_runs"), os.path.join(ROOT, "tools", "report")]

import matplotlib.image  # noqa: E402

import library_scripts  # noqa: E402,F401
from machine_facts import cpu_ranges  # noqa: E402
from report_reader import parse_report, read_report  # noqa: E402
from run_place import RunPlace  # noqa: E402
from runs_chart import DEVICE_OFFSET, chart_figure, chart_title, device_labels, draw_chart  # noqa: E402
from runs_csv import write_csv  # noqa: E402
from runs_json import write_json  # noqa: E402
from runs_summary import flags_of, interval_lines, summarise, summary_text, table_rows  # noqa: E402

RUN_FILES = ["linux.txt", "windows-crlf.txt", "edited-cut-short.txt", "gpu-refused.txt", "creation-refused.txt"]
CASE_NAMES = ["S1", "S2", "S3", "M1", "M2", "M3", "L1", "L2", "XL1", "XL2"]


def fixture(name):
    return os.path.join(HERE, "reports", name)


def read_runs(names=RUN_FILES):
    return [read_report(fixture(name)) for name in names]


class ReportReading(unittest.TestCase):
    def test_crlf_report_reads_as_its_lf_twin(self):
        with open(fixture("windows-crlf.txt"), "rb") as file:
            data = file.read()
        crlf = parse_report(data, "crlf")
        lf = parse_report(data.replace(b"\r\n", b"\n"), "lf")
        self.assertTrue(crlf.crlf)
        self.assertFalse(lf.crlf)
        self.assertEqual(crlf.cases, lf.cases)
        # As a Windows shell may save it: UTF-16 with its byte order mark, or
        # through a code page without the arrow.
        for variant in (data.decode("utf-8").encode("utf-16"), data.replace("→".encode(), b"?")):
            self.assertEqual(parse_report(variant, "variant").cases, crlf.cases)
        self.assertEqual([case.name for case in crlf.cases], CASE_NAMES)
        s1 = crlf.cases[0]
        self.assertEqual((s1.cpu.seconds, s1.cpu.passes_per_second), (0.000328, 304878.0))
        self.assertEqual((s1.speed_up, s1.matches, s1.ended), (0.02, 10, None))
        self.assertTrue(s1.gpu.switch_reply.endswith('through OpenCL"}'))

    def test_what_ends_a_case_and_non_finite_figures(self):
        edited, refused, creation = read_runs(RUN_FILES[2:])
        s2, m1, l1 = (next(case for case in edited.cases if case.name == name) for name in ("S2", "M1", "L1"))
        self.assertTrue(math.isnan(s2.gpu.seconds) and math.isnan(s2.gpu.passes_per_second))
        self.assertTrue(math.isnan(s2.speed_up))
        self.assertEqual((m1.cpu.seconds, m1.cpu.passes_per_second, m1.speed_up), (0.0, math.inf, 0.0))
        self.assertEqual((l1.ended, l1.ending_line, l1.gpu.seconds), ("report cut short", "  time  0.0421", None))
        self.assertEqual(l1.cpu.passes_per_second, 5395.9)
        self.assertEqual([case.name for case in edited.cases], CASE_NAMES[:7])
        for case in refused.cases:
            self.assertEqual(case.ended, "GPU switch error")
            self.assertTrue(case.ending_line.startswith('EnableGPU → {"error":"EnableGPU: no OpenCL loader'))
            self.assertIsNotNone(case.cpu.passes_per_second)
            self.assertIsNone(case.gpu.seconds)
        self.assertEqual({(case.ended, case.cpu) for case in creation.cases}, {("creation error", None)})

    def test_text_that_is_no_report(self):
        for data in (b"", b"wine: cannot find simple_bench.exe\n"):
            report = parse_report(data, "other")
            self.assertEqual(report.cases, [])
            self.assertIn("not a simple_bench report", report.unreadable)


class Summary(unittest.TestCase):
    def test_table_rows(self):
        rows = {row[0]: row[1:] for row in table_rows(summarise(read_runs()))}
        self.assertEqual(list(rows), CASE_NAMES)
        # CPU median, min, max, 95% interval, runs; the same for the GPU; speed-up median; matches
        # by run. Under 6 figures the interval is min..max with its coverage: 50 % for 2 figures,
        # 75 % for 3, 87.5 % for 4.
        expected = {
            "S1": ["293783.0", "268671.3", "320967.5", "268671.3..320967.5 (87.5%)", "4",
                   "6084.7", "5116.5", "17666.6", "5116.5..17666.6 (75%)", "3", "0.02x", "10 10 10 - -"],
            "S2": [None, "154583.4", "190938.4", None, "4",
                   "12015.3", "5957.1", "18073.5", "5957.1..18073.5 (50%)", "2+1 nan", None, "10 10 10 - -"],
            "S3": [None, None, None, None, "4", None, None, None, None, "3", None, "10 10 9 - -"],
            "M1": ["81621.5", "77060.1", "inf", "77060.1..inf (87.5%)", "4",
                   None, None, None, None, "3", "0.09x", "10 10 10 - -"],
            "L1": [None, "5395.9", "20028.1", None, "4",
                   "4411.8", "4368.1", "4455.4", "4368.1..4455.4 (50%)", "2", None, "10 10 - - -"],
            "L2": ["4958.2", "4913.3", "11751.9", "4913.3..11751.9 (75%)", "3", None, None, None, None, "2",
                   None, "10 10 - - -"],
        }
        for name, cells in expected.items():
            for column, cell in enumerate(cells):
                if cell is not None:
                    self.assertEqual(rows[name][column], cell, f"{name} column {column + 1}")

    def test_medians_leave_nan_out_and_keep_inf(self):
        summaries = {summary.name: summary for summary in summarise(read_runs())}
        s2_gpu = summaries["S2"].passes_per_second["gpu"]
        self.assertEqual((s2_gpu.figures, s2_gpu.nans), (3, 1))
        self.assertAlmostEqual(s2_gpu.median, (5957.1 + 18073.5) / 2)
        self.assertAlmostEqual(summaries["S2"].speed_up.median, (0.09 + 0.04) / 2)
        self.assertEqual(summaries["M1"].passes_per_second["cpu"].maximum, math.inf)
        self.assertAlmostEqual(summaries["L1"].passes_per_second["cpu"].median, (9140.4 + 10215.7) / 2)
        nothing = summarise(read_runs(["creation-refused.txt"]))[0]
        self.assertEqual(table_rows([nothing])[0][1:], ["-", "-", "-", "-", "0"] * 2 + ["-", "-"])
        self.assertIsNone(nothing.passes_per_second["cpu"].median)

    def test_intervals_reach_95_percent_from_six_runs_and_flag_noisy_cases(self):
        # Three runs of each of two machines: every case has six figures, three of each value, so
        # the interval is the pair of values (coverage 62/64). S1's CPU figures differ by 5 % of
        # their median, its GPU figures by 98 %.
        summaries = summarise(read_runs(["linux.txt"] * 3 + ["windows-crlf.txt"] * 3))
        rows = {row[0]: row[1:] for row in table_rows(summaries)}
        self.assertEqual((rows["S1"][3], rows["S1"][8]), ("304878.0..320967.5", "6084.7..17666.6"))
        s1_cpu = summaries[0].intervals["cpu"]
        self.assertEqual((s1_cpu.low, s1_cpu.high, s1_cpu.coverage, s1_cpu.reached), (304878.0, 320967.5, 62 / 64, True))
        lines = interval_lines(summaries)
        self.assertEqual(lines[1], "Noisy, the interval wider than 0.2 times its median:")
        noisy = [line.strip() for line in lines[2:]]
        self.assertTrue(any(line.startswith("S1 GPU: 6084.7..17666.6 around 11875.") and line.endswith(", 0.98 of it")
                            for line in noisy), noisy)
        self.assertFalse(any(line.startswith("S1 CPU") for line in noisy), noisy)
        # Five runs: no interval reaches 95 %, which the summary says.
        few = interval_lines(summarise(read_runs()))
        self.assertEqual(few[1], "Fewer than 6 figures have no such interval: there the minimum to the maximum "
                                 "stands, with its own confidence in brackets.")
        quiet = interval_lines(summarise(read_runs(["linux.txt"] * 6)))
        self.assertEqual(quiet[1:], ["Noisy: none, no interval is wider than 0.2 times its median."])

    def test_flags_name_every_run_to_look_at(self):
        flags = flags_of(read_runs() + [parse_report(b"", "empty.txt")])
        self.assertIn("run 3, S3: 9/10 outputs match within 1e-4", flags)
        self.assertIn("run 3, S2: GPU time nan s, nan passes/s", flags)
        self.assertIn("run 3, M1: CPU time 0.000000 s, inf passes/s", flags)
        self.assertIn("run 3, L1: report cut short; its last line: time  0.0421", flags)
        self.assertIn("run 3: no case L2 XL1 XL2 (not in its report)", flags)
        everything = " ".join(CASE_NAMES)
        self.assertIn(f'run 5, {everything}: ended at a creation error: NewNetwork → {{"error":"cannot create network"}}',
                      flags)
        refused = [flag for flag in flags if flag.startswith(f"run 4, {everything}: ended at a GPU switch error: "
                                                             'EnableGPU → {"error":"EnableGPU: no OpenCL loader')]
        self.assertEqual(len(refused), 1)
        self.assertIn("run 6: not a simple_bench report, its first line is ''", flags)
        self.assertEqual(len(flags), 8)


MACHINE = {"cpu_model": "Test CPU", "machine_cpus": 15, "allowed_cpu_count": 5, "allowed_cpus": "10-14",
           "memory_bytes": 25270333440, "os": "Debian GNU/Linux 12 (bookworm)", "kernel": "Linux 6.1.0 x86_64"}
BUILD = {"compiler": "GNU 12.2.0", "compiler_path": "/usr/bin/c++", "build_type": "Release", "flags": "-O3 -DNDEBUG",
         "program_options": "-Wall -Wextra", "library_options": "-Wall -Wextra -ffp-contract=off",
         "library_version": "1.0.0"}
PLACE = RunPlace(machine=MACHINE, build=BUILD, load_before="0.10 0.20 0.30", load_after="1.10 1.20 1.30",
                 revision="abc1234")


class WhereRunsWereMade(unittest.TestCase):
    def test_summary_opens_with_the_machine_the_code_and_each_switch_reply(self):
        text = summary_text(read_runs(), PLACE)
        place = text[:text.index("\n\nRuns:")].splitlines()
        self.assertEqual(place[:8], [
            "Where the runs were made:",
            "  CPU: Test CPU; the machine has 15 logical CPUs, the runs were allowed 5 (10-14)",
            "  memory: 23.5 GiB", "  system: Debian GNU/Linux 12 (bookworm), kernel Linux 6.1.0 x86_64",
            "  build: GNU 12.2.0 (/usr/bin/c++), Release, flags '-O3 -DNDEBUG', program options '-Wall -Wextra', "
            "library options '-Wall -Wextra -ffp-contract=off'",
            "  library version: 1.0.0 (as the DisableGPU replies give it)",
            "  load average (1, 5, 15 min): 0.10 0.20 0.30 before the runs, 1.10 1.20 1.30 after them",
            "  code revision: abc1234"])
        # Every case run's reply counted once, distinct texts apart (the
        # creation-refused run has none): the CPU switch answers for each
        # network's plan, so its seven shapes of plan give seven texts.
        cpu = [line for line in place[8:] if line.startswith("  DisableGPU in ")]
        self.assertEqual(place[8:8 + len(cpu)], cpu)
        self.assertEqual(len(cpu), 7)
        self.assertEqual(sum(int(line.split()[2]) for line in cpu), 37)
        self.assertTrue(all('case runs: {"device":"cpu","path":"avx2",' in line for line in cpu), cpu)
        self.assertTrue(place[15].startswith('  EnableGPU in 27 case runs: {"accelerator":"enabled"'))
        self.assertTrue(place[16].startswith('  EnableGPU in 10 case runs: {"error":"EnableGPU: no OpenCL loader'))
        self.assertEqual(len(place), 17)

    def test_saved_reports_say_what_was_not_recorded(self):
        text = summary_text(read_runs(), RunPlace(cpu="Their CPU"))
        self.assertEqual(text.splitlines()[1:7], [
            "  CPU: Their CPU",
            "  the machine's CPUs, the CPUs allowed, memory, system and kernel: not recorded with these reports",
            "  build (compiler and flags): not recorded with these reports",
            "  library version: 1.0.0 (as the DisableGPU replies give it)",
            "  load average: not recorded with these reports",
            "  code revision: not recorded with these reports"])


def strict_json(text):
    """JSON as other tools read it: NaN and infinities are no JSON numbers."""
    def refuse(constant):
        raise ValueError(f"{constant} in the JSON")
    return json.loads(text, parse_constant=refuse)


class JsonRecord(unittest.TestCase):
    def record(self, place, names=RUN_FILES):
        out = io.StringIO()
        reports = read_runs(names)
        write_json(reports, place, summarise(reports), out)
        return strict_json(out.getvalue())

    def test_runs_machine_build_and_summary(self):
        record = self.record(PLACE)
        self.assertEqual(record["machine"], MACHINE)
        self.assertEqual(record["build"], {**{key: BUILD[key] for key in BUILD if key != "library_version"},
                                           "library_version": "1.0.0", "revision": "abc1234"})
        self.assertEqual(record["load_average"], {"before": [0.1, 0.2, 0.3], "after": [1.1, 1.2, 1.3]})
        self.assertEqual(record["not_recorded"], [])
        runs = record["runs"]
        self.assertEqual([len(run["cases"]) for run in runs], [10, 10, 7, 10, 10])
        s1 = runs[0]["cases"][0]
        self.assertEqual((s1["case"], s1["cpu"], s1["gpu"]["passes_per_s"], s1["matches"]),
                         ("S1", {"seconds": 0.000312, "passes_per_s": 320967.5}, 17666.6, 10))
        with open(fixture("linux.txt"), encoding="utf-8") as report:
            printed = report.read().splitlines()
        self.assertEqual(list(s1["replies"]), ["NewNetwork", "PerturbWeights", "DisableGPU", "EnableGPU"])
        for operation, reply in s1["replies"].items():
            self.assertIn(f"{operation} → {reply}", printed)
        edited = {case["case"]: case for case in runs[2]["cases"]}
        self.assertEqual((edited["S2"]["gpu"]["passes_per_s"], edited["S2"]["speed_up"]), ("nan", "nan"))
        self.assertEqual(edited["M1"]["cpu"], {"seconds": 0.0, "passes_per_s": "inf"})
        self.assertEqual((edited["L1"]["ended"], edited["L1"]["gpu"]["seconds"]), ("report cut short", None))
        self.assertEqual(runs[4]["cases"][0]["ended"], "creation error")
        summary = {case["case"]: case["passes_per_s"] for case in record["summary"]["cases"]}
        self.assertEqual(summary["S1"]["cpu"]["interval"],
                         {"low": 268671.3, "high": 320967.5, "coverage": 0.875, "reached": False})
        # 268671.3 282687.9 304878.0 320967.5: the interval spans 0.18 of the median.
        self.assertAlmostEqual(summary["S1"]["cpu"]["median"], (282687.9 + 304878.0) / 2)
        self.assertFalse(summary["S1"]["cpu"]["noisy"])
        self.assertEqual((summary["M1"]["cpu"]["maximum"], summary["M1"]["cpu"]["noisy"]), ("inf", True))
        self.assertEqual((summary["S2"]["gpu"]["figures"], summary["S2"]["gpu"]["nans"]), (3, 1))
        self.assertEqual(record["summary"]["confidence"], 0.95)

    def test_saved_reports_name_every_fact_not_recorded(self):
        record = self.record(RunPlace(), ["windows-crlf.txt"])
        self.assertEqual(record["not_recorded"],
                         [f"machine.{name}" for name in MACHINE] +
                         [f"build.{name}" for name in BUILD if name != "library_version"] +
                         ["build.revision", "load.before", "load.after"])
        self.assertEqual(record["build"]["library_version"], "1.0.0")
        self.assertIsNone(record["machine"]["machine_cpus"])


class CsvFile(unittest.TestCase):
    def test_rows_hold_every_figure_as_read(self):
        out = io.StringIO()
        write_csv(read_runs(), PLACE, out)
        lines = out.getvalue().splitlines(keepends=True)
        place = [line for line in lines if line.startswith("# ")]
        self.assertEqual(lines[:len(place)], place)
        self.assertIn("# code revision: abc1234\n", place)
        rows = list(csv.DictReader(lines[len(place):]))
        self.assertEqual(len(rows), 2 * (10 + 10 + 7 + 10 + 10))
        by_key = {(row["run"], row["case"], row["device"]): row for row in rows}

        def cells(run, case, device, *columns):
            return [by_key[(run, case, device)][column] for column in columns]

        figures = ("seconds", "passes_per_s", "speed_up", "matches", "ended")
        self.assertEqual(cells("2", "S1", "cpu", *figures), ["0.000328", "304878.0", "", "", ""])
        self.assertEqual(cells("1", "XL2", "gpu", *figures[2:4]), ["0.31", "10"])
        self.assertEqual(cells("3", "S2", "gpu", *figures), ["nan", "nan", "nan", "10", ""])
        self.assertEqual(cells("3", "M1", "cpu", "seconds", "passes_per_s"), ["0.0", "inf"])
        self.assertEqual(cells("3", "L1", "gpu", *figures), ["", "", "", "", "report cut short:   time  0.0421"])
        self.assertEqual(cells("3", "L1", "cpu", "passes_per_s"), ["5395.9"])
        refused = cells("4", "XL2", "gpu", *figures)
        self.assertEqual(refused[:4], ["", "", "", ""])
        self.assertTrue(refused[4].startswith('GPU switch error: EnableGPU → {"error"'))
        self.assertEqual(cells("5", "S1", "cpu", "seconds", "ended"),
                         ["", 'creation error: NewNetwork → {"error":"cannot create network"}'])


class Chart(unittest.TestCase):
    def test_png_and_svg_are_readable_and_of_the_set_size(self):
        with tempfile.TemporaryDirectory() as folder:
            for runs in (RUN_FILES, ["creation-refused.txt"]):
                reports = read_runs(runs)
                png, svg = os.path.join(folder, "chart.png"), os.path.join(folder, "chart.svg")
                draw_chart(reports, summarise(reports), "Test CPU", png, svg)
                self.assertEqual(matplotlib.image.imread(png).shape, (600, 1100, 4))
                self.assertTrue(ElementTree.parse(svg).getroot().tag.endswith("svg"))

    def test_markers_at_medians_with_whiskers_from_minimum_to_maximum(self):
        reports = read_runs()
        axes = chart_figure(reports, summarise(reports), "Test CPU").axes[0]
        self.assertEqual(len(axes.patches), 0, "no bars: a bar's length means nothing on a log axis")
        drawn = {}
        for container in axes.containers:
            data_line, _, (whisker,) = container
            (x, median), = data_line.get_xydata()
            (_, low), (_, high) = whisker.get_segments()[0]
            drawn[round(x, 2)] = (median, low, high)
        # S1's CPU left of its tick, its GPU right of it; M1's CPU maximum is
        # inf, which leaves its whisker at the median.
        for x, expected in ((-DEVICE_OFFSET, (293783.0, 268671.3, 320967.5)),
                            (DEVICE_OFFSET, (6084.7, 5116.5, 17666.6)),
                            (3 - DEVICE_OFFSET, (81621.5, 77060.1, 81621.5))):
            for got, figure in zip(drawn[round(x, 2)], expected):
                self.assertAlmostEqual(got, figure, delta=0.06, msg=x)
        self.assertGreater(axes.get_ylim()[1] / axes.get_ylim()[0], 100)
        self.assertEqual(axes.get_yscale(), "log")
        # The bands over the medians' intervals: S1's CPU from its minimum to its maximum (4 runs).
        bands = {}
        for collection in axes.collections:
            if (collection.get_gid() or "").startswith("interval-"):
                bands.setdefault(collection.get_gid(), []).append(collection)
        self.assertEqual(set(bands), {"interval-cpu", "interval-gpu"})
        (x, low), (_, high) = bands["interval-cpu"][0].get_segments()[0]
        self.assertEqual((round(x, 2), low, high), (round(-DEVICE_OFFSET, 2), 268671.3, 320967.5))

    def test_legend_names_the_opencl_device_by_its_type(self):
        with open(fixture("linux.txt"), "rb") as file:
            data = file.read()
        as_gpu = parse_report(data.replace(b'"type":"CPU"', b'"type":"GPU"'), "gpu")
        for reports, label in ((read_runs(), "OpenCL CPU device (EnableGPU)"), ([as_gpu], "GPU"),
                               (read_runs(["gpu-refused.txt"]), "EnableGPU device, of no type named")):
            self.assertEqual(device_labels(reports), {"cpu": "CPU", "gpu": label})
        legend = chart_figure(read_runs(), summarise(read_runs()), "Test CPU").axes[0].get_legend()
        self.assertEqual([text.get_text() for text in legend.get_texts()], ["CPU", "OpenCL CPU device (EnableGPU)"])

    def test_title_names_cpu_and_switched_devices(self):
        title = chart_title(read_runs(), "Test CPU")
        self.assertIn("median of 5 runs", title)
        self.assertIn("Machine's CPU: Test CPU", title)
        self.assertIn("DisableGPU: cpu (avx2)", title)
        self.assertIn("EnableGPU: pthread-skylake-avx512-AMD EPYC (CPU); refused in 10 case runs",
                      title.replace("\n", " "))


class WholeScript(unittest.TestCase):
    """tools/bench_runs.sh itself, on the simple_bench that loads the scripted library."""

    def run_script(self, *arguments, scenario="gpu_error"):
        environment = dict(os.environ, FAKE_SCENARIO=scenario, BENCH_RUNS_CPU="Test CPU",
                           BENCH_RUNS_PROGRAM=os.environ["BENCH_RUNS_DOUBLE"])
        done = subprocess.run([os.path.join(ROOT, "tools", "bench_runs.sh"), *arguments], env=environment,
                              cwd=os.path.join(HERE, "reports"), capture_output=True, text=True, check=True)
        folder = done.stdout.splitlines()[-1].removeprefix("results in ")
        self.addCleanup(shutil.rmtree, folder)
        return done.stdout, folder

    @unittest.skipUnless(os.environ.get("BENCH_RUNS_DOUBLE"), "BENCH_RUNS_DOUBLE not set")
    def test_runs_keep_reports_and_summarise_them(self):
        output, folder = self.run_script("2")
        self.assertIn("run 1/2: 10 cases, 0 comparison tables,", output)
        self.assertIn("run 2/2: 10 cases, 0 comparison tables,", output)
        self.assertIn('run 2, S1 S2 S3 M1 M2 M3 L1 L2 XL1 XL2: ended at a GPU switch error: '
                      'EnableGPU → {"error":"no accelerator"}', output)
        self.assertEqual(sorted(os.listdir(folder)), ["chart.png", "chart.svg", "report-1.txt", "report-2.txt",
                                                      "runs.csv", "runs.json", "summary.txt"])
        with open(os.path.join(folder, "summary.txt"), encoding="utf-8") as summary:
            text = summary.read()
        self.assertIn(text, output)
        # Where the runs were made, measured here, also as the CSV's first lines.
        place = text[:text.index("\n\nRuns:")].splitlines()[1:]
        figures = r"\d+\.\d\d \d+\.\d\d \d+\.\d\d"
        allowed = sorted(os.sched_getaffinity(0))
        self.assertEqual(place[0], f"  CPU: Test CPU; the machine has {os.cpu_count()} logical CPUs, "
                                   f"the runs were allowed {len(allowed)} ({cpu_ranges(allowed)})")
        self.assertRegex(place[1], r"^  memory: \d+\.\d GiB$")
        self.assertRegex(place[2], r"^  system: .+, kernel .+$")
        # The program beside the scripted library has no build facts beside it, nor a version in its replies.
        self.assertEqual(place[3:5], ["  build (compiler and flags): not recorded with these reports",
                                      "  library version: not in the DisableGPU replies"])
        self.assertRegex(place[5], rf"^  load average \(1, 5, 15 min\): {figures} before the runs, {figures} after them$")
        self.assertRegex(place[6], r"^  code revision: ([0-9a-f]{7,}( with local changes)?|none: not run from a checkout) "
                                   r"\(of this checkout; the program run is .*/simple_bench\)$")
        self.assertEqual(place[8], '  EnableGPU in 20 case runs: {"error":"no accelerator"}')
        with open(os.path.join(folder, "runs.json"), encoding="utf-8") as json_file:
            record = strict_json(json_file.read())
        self.assertEqual((record["machine"]["machine_cpus"], record["machine"]["allowed_cpu_count"],
                          record["machine"]["cpu_model"]), (os.cpu_count(), len(allowed), "Test CPU"))
        self.assertEqual([len(run["cases"]) for run in record["runs"]], [10, 10])
        self.assertIn("build.compiler", record["not_recorded"])
        with open(os.path.join(folder, "runs.csv"), encoding="utf-8") as csv_file:
            self.assertEqual(csv_file.read().splitlines()[:len(place)], ["# " + line.strip() for line in place])

    @unittest.skipUnless(os.environ.get("BENCH_RUNS_DOUBLE"), "BENCH_RUNS_DOUBLE not set")
    def test_saved_reports_by_paths_relative_to_the_caller(self):
        output, folder = self.run_script("--from", "linux.txt", "windows-crlf.txt")
        self.assertIn("run 2: windows-crlf.txt (CRLF line ends)", output)
        self.assertIn("  CPU: Test CPU\n  the machine's CPUs, the CPUs allowed, memory, system and kernel: "
                      "not recorded with these reports\n", output)
        self.assertIn("  load average: not recorded with these reports\n"
                      "  code revision: not recorded with these reports\n", output)
        self.assertFalse(any(name.startswith("report-") for name in os.listdir(folder)))


if __name__ == "__main__":
    unittest.main()
