#!/usr/bin/env python3
"""What the project's scripts ask of simple_bench's reports, all read by
report_reader.py; the cases a whole run holds come from the program's case
table (case_table.py).

  reports.py counts REPORT              # "CASES TABLES": cases begun, comparison tables reached
  reports.py check REPORT every-case|compared|gpu-refused
      # exits 1, saying why, unless the report holds every case of the table, in
      # order, and each reached its comparison table (compared) or ended at a
      # refused GPU switch after its CPU phase (gpu-refused)
  reports.py cpu-rates REPORT           # "case passes/s" of each case's CPU phase
  reports.py compare REFERENCE OTHER    # exits 1 with the differences (report_compare.py)
  reports.py rate-ratios FILE
      # from lines "round build case passes/s", builds linux and windows, run in
      # interleaved rounds: per case each build's median and the median of the
      # rounds' windows / linux ratios
  reports.py chain-filter               # brimwend_benchmark's filter for its peers
  reports.py chain-ratios CPUS REPORT PEERS_JSON [REPORT PEERS_JSON]...
      # per case, the program's CPU passes/s against the best peer at its best
      # thread count over rounds of a report and a JSON run of the peers each,
      # measured on CPUS usable CPUs (chain_ratios.py): Markdown tables, and
      # the peers the benchmark refused
"""
import sys
from typing import Dict, List, Tuple

import library_scripts  # noqa: F401  (the library's statistics)
from case_table import read_case_table
from chain_ratios import chain_filter, peers_table, peers_timed, read_round, refusals, summarise, table
from report_compare import compare_reports
from report_reader import ENDED_AT_GPU_SWITCH, Report, read_report
from run_statistics import interleaved_ratio


def counts(report: Report) -> str:
    tables = sum(case.matches is not None for case in report.cases)
    return f"{len(report.cases)} {tables}"


def problems(report: Report, expected: str) -> List[str]:
    if report.unreadable:
        return [report.unreadable]
    table = read_case_table()
    names = [case.name for case in report.cases]
    if names != table.names:
        return [f"it holds the cases {' '.join(names) or 'none'}, not the program's {' '.join(table.names)}"]
    found = []
    for case in report.cases:
        if expected == "compared" and case.matches is None:
            found.append(f"{case.name} has no comparison table ({case.ended}: {case.ending_line.strip()})")
        if expected == "gpu-refused" and (case.ended != ENDED_AT_GPU_SWITCH or case.cpu is None
                                          or case.cpu.passes_per_second is None):
            found.append(f"{case.name} did not end at a refused GPU switch after its CPU phase")
    return found


def cpu_rates(report: Report) -> List[str]:
    return [f"{case.name} {case.cpu.passes_per_second!r}" for case in report.cases
            if case.cpu is not None and case.cpu.passes_per_second is not None]


def rate_ratios(lines: List[str]) -> List[str]:
    rates: Dict[Tuple[str, str, str], float] = {}
    cases: Dict[str, None] = {}
    for line in lines:
        fields = line.split()
        if len(fields) != 4:
            continue
        round_, build, case, rate = fields
        rates[(round_, build, case)] = float(rate)
        cases.setdefault(case)
    rounds = dict.fromkeys(round_ for round_, _, _ in rates)
    table = []
    for case in cases:
        pairs = [(rates[(r, "windows", case)], rates[(r, "linux", case)]) for r in rounds
                 if (r, "windows", case) in rates and (r, "linux", case) in rates]
        ratio = interleaved_ratio(pairs)
        if ratio:
            table.append(f"{case:<4} Linux {ratio.denominator:10.1f}  Windows {ratio.numerator:10.1f}  "
                         f"ratio {ratio.ratio:.2f}  ({ratio.rounds} rounds)")
    return table


def chain_ratio_tables(cpus: int, paths: List[str]) -> List[str]:
    rounds = [read_round(report, peers) for report, peers in zip(paths[::2], paths[1::2])]
    summaries = summarise(rounds, read_case_table().names, cpus)
    lines = table(summaries, len(rounds))
    lines += ["", f"Peers timed, with their thread counts: {peers_timed(rounds, read_case_table().names) or 'none'}."]
    lines += ["", "Each peer at its best thread count (the median over the same rounds, µs per pass, "
              "and the thread count):", ""] + peers_table(summaries)
    refused = refusals(rounds)
    if refused:
        lines += ["", "Refused by the benchmark, so never timed:", ""] + refused
    return lines


def _print_lines(lines: List[str]) -> None:
    sys.stdout.write("".join(line + "\n" for line in lines))


def main(argv: List[str]) -> int:
    command, arguments = (argv[0], argv[1:]) if argv else ("", [])
    if command == "counts" and len(arguments) == 1:
        print(counts(read_report(arguments[0])))
    elif command == "check" and len(arguments) == 2 and arguments[1] in ("every-case", "compared", "gpu-refused"):
        found = problems(read_report(arguments[0]), arguments[1])
        for problem in found:
            print(f"{arguments[0]}: {problem}", file=sys.stderr)
        return 1 if found else 0
    elif command == "cpu-rates" and len(arguments) == 1:
        _print_lines(cpu_rates(read_report(arguments[0])))
    elif command == "compare" and len(arguments) == 2:
        with open(arguments[0], "rb") as ref, open(arguments[1], "rb") as other:
            agree, lines = compare_reports(ref.read(), other.read(), *arguments)
        _print_lines(lines)
        return 0 if agree else 1
    elif command == "rate-ratios" and len(arguments) == 1:
        with open(arguments[0], encoding="utf-8") as file:
            _print_lines(rate_ratios(file.read().splitlines()))
    elif command == "chain-filter" and not arguments:
        print(chain_filter())
    elif command == "chain-ratios" and len(arguments) >= 3 and len(arguments) % 2 == 1 \
            and arguments[0].isdigit():
        _print_lines(chain_ratio_tables(int(arguments[0]), arguments[1:]))
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
