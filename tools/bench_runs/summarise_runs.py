"""Reads saved simple_bench reports and writes, into one folder, the summary
table (summary.txt, also printed), every figure as CSV (runs.csv) and the
chart (chart.png, chart.svg). Run with Debian's /usr/bin/python3, whose
matplotlib tools/install_deps.sh installs.

  summarise_runs.py --out DIR [--cpu NAME] REPORT...
"""
import argparse
import os
import sys

from report_reader import read_report
from runs_chart import draw_chart
from runs_csv import write_csv
from runs_summary import summarise, summary_text

OUTPUT_FILES = ("summary.txt", "runs.csv", "chart.png", "chart.svg")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Summarises saved simple_bench reports.")
    parser.add_argument("--out", required=True, help="folder for the summary, the CSV and the chart")
    parser.add_argument("--cpu", default="not recorded with these reports",
                        help="the CPU of the machine the reports come from, for the chart's title")
    parser.add_argument("reports", nargs="+", help="report files, one per run")
    options = parser.parse_args(argv)

    reports = [read_report(path) for path in options.reports]
    os.makedirs(options.out, exist_ok=True)
    summary, csv_path, png_path, svg_path = (os.path.join(options.out, name) for name in OUTPUT_FILES)
    text = summary_text(reports)
    with open(summary, "w", encoding="utf-8") as out:
        out.write(text)
    with open(csv_path, "w", encoding="utf-8", newline="") as out:
        write_csv(reports, out)
    draw_chart(reports, summarise(reports), options.cpu, png_path, svg_path)
    sys.stdout.write(text)
    print(f"\nWritten: {summary}, {csv_path}, {png_path}, {svg_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
