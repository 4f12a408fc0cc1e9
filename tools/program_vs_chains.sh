#!/usr/bin/env bash
# Measures simple_bench's CPU phase against the best peer at its best thread
# count (brimwend_benchmark's peers: Eigen, OpenBLAS, oneDNN and XNNPACK where
# the build has them, on floats already parsed) in interleaved rounds, and
# writes the results file whole: where and when it ran, the CPUs and the
# load, the method, and per case the medians over the rounds with the targets.
#
#   tools/program_vs_chains.sh                  # every CPU: docs/program_vs_chains.md
#   taskset -c 0-1 tools/program_vs_chains.sh   # two CPUs: docs/program_vs_chains_two_cpus.md
#
# The peers' thread counts (1, 2, 4, 8 and every CPU) stop at the CPUs the
# process may use, so under taskset -c 0-1 they run at 1 or 2 threads, as the
# program does; two CPUs or fewer take the two-CPU targets and file.
# ROUNDS (default 5) is the number of rounds. Each round's report, and the
# peers' JSON run and what they said on stderr, stay in build/program_vs_chains/.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-5}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "ROUNDS must be a positive whole number" >&2; exit 2; }
# Each peer's time in a round is the least of a few short repetitions, which
# keeps a round of every peer at every thread count near half a minute.
repetitions=3
min_time=0.02
cpus=$(nproc)  # the CPUs of this process's affinity mask
if [ "$cpus" -le 2 ]; then
  results=docs/program_vs_chains_two_cpus.md
  mode="pinned to $cpus of the machine's $(nproc --all) CPUs, the peers at 1 or 2 threads"
else
  results=docs/program_vs_chains.md
  mode="on $cpus CPUs of the machine's $(nproc --all)"
fi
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
    --benchmark_out="$runs/peers.$round.json" --benchmark_out_format=json \
    >/dev/null 2>"$runs/peers.$round.log" || { cat "$runs/peers.$round.log" >&2; exit 1; }
  round_files+=("$runs/report.$round.txt" "$runs/peers.$round.json")
done
after=$(facts load)
tables=$(reports_tool chain-ratios "$cpus" "${round_files[@]}")
# The file itself, written by the last run, is not a change to the code.
revision=$(facts revision --leave-out "../../$results")
{
  echo "# simple_bench against the best peer at its best thread count"
  echo
  echo "Written whole by \`tools/program_vs_chains.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'),"
  echo "code revision ${revision:-unknown}; $(facts cpu-model), $(facts cpus), run $mode;"
  echo "load average (1, 5, 15 min) $before before the runs and $after after them."
  echo
  echo "After one warm-up run of simple_bench, $rounds interleaved rounds each ran simple_bench once"
  echo "(its CPU phase's passes/s per case) and then the library benchmark's peers, other libraries"
  echo "running the same layer chain on floats already parsed, one row a pass, each at the thread"
  echo "counts listed below the tables (each time the least of $repetitions repetitions of at least"
  echo "$min_time s; a peer whose output is off the reference pass is refused, not timed)."
  echo "A round's ratio is simple_bench's passes/s times the best peer's seconds per pass at its best"
  echo "thread count in that round, so that above 1 the program, reading its text, is the faster."
  echo "Every figure below is the median over the rounds that have the case's every figure, its"
  echo "lowest and highest ratio beside it."
  echo
  echo "$tables"
} >"$results"
cat "$results"
