"""Reads saved simple_bench reports and writes, into one folder, the summary
table (summary.txt, also printed), every figure as CSV (runs.csv) and the
chart (chart.png, chart.svg). Run with Debian's /usr/bin/python3, whose
matplotlib tools/install_deps.sh installs.

  summarise_runs.py --out DIR [--cpu NAME] [--load-before L] [--load-after L] [--revision R] REPORT...
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "report"))
import library_scripts  # noqa: E402,F401  (the library's statistics)
from report_reader import read_report  # noqa: E402
from run_place import NOT_RECORDED, RunPlace  # noqa: E402
from runs_chart import draw_chart  # noqa: E402
from runs_csv import write_csv  # noqa: E402
from runs_summary import summarise, summary_text  # noqa: E402

OUTPUT_FILES = ("summary.txt", "runs.csv", "chart.png", "chart.svg")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Summarises saved simple_bench reports.")
    parser.add_argument("--out", required=True, help="folder for the summary, the CSV and the chart")
    parser.add_argument("--cpu", default=NOT_RECORDED,
                        help="the CPU of the machine the reports come from, for the chart's title")
    parser.add_argument("--load-before", default=NOT_RECORDED, help="the load average before the runs")
    parser.add_argument("--load-after", default=NOT_RECORDED, help="the load average after them")
    parser.add_argument("--revision", default=NOT_RECORDED, help="the code revision the runs were made of")
    parser.add_argument("reports", nargs="+", help="report files, one per run")
    options = parser.parse_args(argv)

    reports = [read_report(path) for path in options.reports]
    place = RunPlace(options.cpu, options.load_before, options.load_after, options.revision)
    os.makedirs(options.out, exist_ok=True)
    summary, csv_path, png_path, svg_path = (os.path.join(options.out, name) for name in OUTPUT_FILES)
    text = summary_text(reports, place)
    with open(summary, "w", encoding="utf-8") as out:
        out.write(text)
    with open(csv_path, "w", encoding="utf-8", newline="") as out:
        write_csv(reports, place, out)
    draw_chart(reports, summarise(reports), options.cpu, png_path, svg_path)
    sys.stdout.write(text)
    print(f"\nWritten: {summary}, {csv_path}, {png_path}, {svg_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
