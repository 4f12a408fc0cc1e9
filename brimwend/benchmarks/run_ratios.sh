#!/bin/sh
# One command for the library's figures: builds brimwend_benchmark, measures
# the hand-off, the machine's floors per shape, Forward (automatic threads and
# one thread) and the plain alternatives on parsed floats, the instructions
# of a one-thread Forward call (forward_instructions.sh), automatic threads
# against one thread on an idle machine and beside two busy processes, then
# the accelerator beside the CPU backend and Forward by thread cap (the chart
# beside the file, thread_sweep.png), and writes brimwend/benchmarks/results.md
# whole, with the machine, the code revision and the load average before and
# after. Run it on an idle machine (load average under 1):
#   brimwend/benchmarks/run_ratios.sh [build dir, default build]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
repetitions=${REPETITIONS:-10}
cmake --build "$build" --parallel 2 --target brimwend_benchmark >/dev/null
run=$(mktemp)
accelerator_run=$(mktemp)
paired_idle=$(mktemp)
paired_loaded=$(mktemp)
sweep_run=$(mktemp)
busy=""
trap 'rm -f "$run" "$accelerator_run" "$paired_idle" "$paired_loaded" "$sweep_run"; [ -z "$busy" ] || kill $busy 2>/dev/null' EXIT
facts() { python3 "$here/machine_facts.py" "$@"; }
before=$(facts load)
"$build/brimwend_benchmark" \
  --benchmark_filter='^(HandOff|Floor[A-Za-z]*|CallForward|CallForwardOneThread|EigenOneThread|OpenBlasOneThread|OpenBlasTwoThreads)/' \
  --benchmark_min_time=0.05 --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$run" --benchmark_out_format=json >/dev/null
paired() {
  "$build/brimwend_benchmark" --benchmark_filter='^CallForwardPaired/' \
    --benchmark_out="$1" --benchmark_out_format=json >/dev/null
}
paired "$paired_idle"
"$build/brimwend_benchmark" \
  --benchmark_filter='^(ForwardOn|AcceleratorFixedCost|AcceleratorLaunches)/' \
  --benchmark_repetitions="${ACCELERATOR_REPETITIONS:-5}" \
  --benchmark_out="$accelerator_run" --benchmark_out_format=json >/dev/null
# Caps the library refuses fail their benchmarks; the section lists them.
"$build/brimwend_benchmark" --benchmark_filter='^CallForwardCap/' \
  --benchmark_min_time=0.05 --benchmark_repetitions="${SWEEP_REPETITIONS:-5}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_out="$sweep_run" --benchmark_out_format=json >/dev/null
after=$(facts load)
instructions=$("$here/forward_instructions.sh" "$build" S1 S2 M1)
# Last, as its busy processes raise the load average.
for _ in 1 2; do
  sh -c 'while :; do :; done' &
  busy="$busy $!"
done
paired "$paired_loaded"
kill $busy
busy=""
cpu=$(facts cpu-model)
# The results file itself, written by the last run, is not a change to the code.
revision=$(facts revision --leave-out results.md)
{
  echo "# brimwend benchmark results"
  echo
  echo "Written whole by \`brimwend/benchmarks/run_ratios.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'),"
  echo "code revision ${revision:-unknown}; $cpu, $(facts cpus);"
  echo "load average (1, 5, 15 min) $before before the run and $after after it, before the"
  echo "last part, which runs beside two busy processes of its own."
  echo "Targets: Forward, text included, at least 1.3 times as fast as the best plain alternative on"
  echo "parsed floats on small shapes and 1.05 times on large ones (the classes below); at most twice"
  echo "the weights-read floor on small shapes. Forward on one thread at most Eigen's one-thread chain"
  echo "at S1 and S2, and Forward at most 1.3 times the weights read layer by layer on the plan's threads on large shapes (medians)."
  echo
  python3 "$here/ratios.py" --targets "$run"
  echo
  echo "## Instructions per one-thread Forward call"
  echo
  echo "Counted by callgrind (\`forward_instructions.sh\`): the difference between 1,200 and 200"
  echo "calls, over 1,000; the load does not move them."
  echo
  echo "$instructions"
  echo
  echo "## Automatic threads under load"
  echo
  python3 "$here/ratios.py" --paired "$paired_idle" "$paired_loaded"
  echo
  echo "## The accelerator beside the CPU backend"
  echo
  python3 "$here/accelerator_ratios.py" "$accelerator_run"
  echo
  echo "## Forward by thread cap"
  echo
  # Debian's python3, for its python3-matplotlib.
  /usr/bin/python3 "$here/ratios.py" --sweep "$sweep_run" "$here/thread_sweep.png" \
    "Forward passes/s by thread cap: $cpu, $(nproc) CPUs"
} >"$here/results.md"
cat "$here/results.md"
