"""Reads saved simple_bench reports and writes, into one folder, the summary
table (summary.txt, also printed), every figure as CSV (runs.csv), the whole
record as JSON (runs.json) and the chart (chart.png, chart.svg). Run with
Debian's /usr/bin/python3, whose matplotlib tools/install_deps.sh installs.

  summarise_runs.py --out DIR [--this-machine] [--build-facts FILE] [--cpu NAME]
                    [--load-before L] [--load-after L] [--revision R] REPORT...

--this-machine records this machine's facts (the runs were made here);
--build-facts names the simple_bench.build.json of the program run.
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "report"))
import library_scripts  # noqa: E402,F401  (the library's statistics and machine facts)
import machine_facts  # noqa: E402
from report_reader import read_report  # noqa: E402
from run_place import NOT_RECORDED, RunPlace  # noqa: E402
from runs_chart import draw_chart  # noqa: E402
from runs_csv import write_csv  # noqa: E402
from runs_json import write_json  # noqa: E402
from runs_summary import summarise, summary_text  # noqa: E402

OUTPUT_FILES = ("summary.txt", "runs.csv", "runs.json", "chart.png", "chart.svg")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Summarises saved simple_bench reports.")
    parser.add_argument("--out", required=True, help="folder for the summary, the CSV and the chart")
    parser.add_argument("--this-machine", action="store_true", help="the runs were made on this machine")
    parser.add_argument("--build-facts", help="the simple_bench.build.json of the program run")
    parser.add_argument("--cpu", help="the CPU of the machine the reports come from, in place of this one's")
    parser.add_argument("--load-before", help="the load average before the runs")
    parser.add_argument("--load-after", help="the load average after them")
    parser.add_argument("--revision", help="the code revision the runs were made of")
    parser.add_argument("reports", nargs="+", help="report files, one per run")
    options = parser.parse_args(argv)

    reports = [read_report(path) for path in options.reports]
    build = None
    if options.build_facts:
        with open(options.build_facts, encoding="utf-8") as file:
            build = json.load(file)
    place = RunPlace(cpu=options.cpu, machine=machine_facts.machine() if options.this_machine else None,
                     build=build, load_before=options.load_before, load_after=options.load_after,
                     revision=options.revision)
    os.makedirs(options.out, exist_ok=True)
    paths = [os.path.join(options.out, name) for name in OUTPUT_FILES]
    summary, csv_path, json_path, png_path, svg_path = paths
    summaries = summarise(reports)
    text = summary_text(reports, place)
    with open(summary, "w", encoding="utf-8") as out:
        out.write(text)
    with open(csv_path, "w", encoding="utf-8", newline="") as out:
        write_csv(reports, place, out)
    with open(json_path, "w", encoding="utf-8") as out:
        write_json(reports, place, summaries, out)
    cpu_name = place.cpu or (place.machine or {}).get("cpu_model") or NOT_RECORDED
    draw_chart(reports, summaries, cpu_name, png_path, svg_path)
    sys.stdout.write(text)
    print(f"\nWritten: {', '.join(paths)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
