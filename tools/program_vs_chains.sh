#!/usr/bin/env bash
# Measures simple_bench's CPU phase against the library's bare layer chains
# (brimwend_benchmark's chains on floats already parsed) in interleaved rounds,
# and writes docs/program_vs_chains.md whole: where and when it ran, the
# method, and per case the medians over the rounds with the targets.
#
#   tools/program_vs_chains.sh
#
# ROUNDS (default 5) is the number of rounds; the default run takes about a
# minute and a half on a 2-core machine. Each round's report, and the chains'
# JSON run and what they said on stderr, stay in build/program_vs_chains/.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-5}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "ROUNDS must be a positive whole number" >&2; exit 2; }
# Each chain's time in a round is the least of a few short repetitions: the
# chains' run stays short beside the program's (about a quarter of a minute).
repetitions=3
min_time=0.02
results=docs/program_vs_chains.md
runs=build/program_vs_chains

reports_tool() { /usr/bin/python3 -B tools/report/reports.py "$@"; }
facts() { /usr/bin/python3 -B brimwend/benchmarks/machine_facts.py "$@"; }

tools/build.sh simple_bench brimwend brimwend_benchmark
rm -rf "$runs"
mkdir -p "$runs"
before=$(facts load)
build/simple_bench >/dev/null
round_files=()
for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds"
  build/simple_bench >"$runs/report.$round.txt"
  build/brimwend_benchmark --benchmark_filter="$(reports_tool chain-filter)" \
    --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
    --benchmark_out="$runs/chains.$round.json" --benchmark_out_format=json \
    >/dev/null 2>"$runs/chains.$round.log" || { cat "$runs/chains.$round.log" >&2; exit 1; }
  round_files+=("$runs/report.$round.txt" "$runs/chains.$round.json")
done
after=$(facts load)
table=$(reports_tool chain-ratios "${round_files[@]}")
# The file itself, written by the last run, is not a change to the code.
revision=$(facts revision --leave-out "../../$results")
{
  echo "# simple_bench against the bare layer chains"
  echo
  echo "Written whole by \`tools/program_vs_chains.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'),"
  echo "code revision ${revision:-unknown}; $(facts cpu-model), $(facts cpus);"
  echo "load average (1, 5, 15 min) $before before the runs and $after after them."
  echo
  echo "After one warm-up run of simple_bench, $rounds interleaved rounds each ran simple_bench once"
  echo "(its CPU phase's passes/s per case) and then the library benchmark's three bare layer chains"
  echo "on floats already parsed (each chain's time the least of $repetitions repetitions of at least"
  echo "$min_time s), and a round's ratio is simple_bench's passes/s times the fastest chain's seconds"
  echo "per pass, so that above 1 the program, reading its text, is the faster. Every figure below"
  echo "is the median over the rounds that have the case's every figure, its lowest and highest"
  echo "ratio beside it."
  echo
  echo "$table"
} >"$results"
cat "$results"
