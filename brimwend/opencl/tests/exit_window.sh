#!/usr/bin/env bash
# The process exiting during its first EnableGPU, the library against the
# OpenCL driver alone doing the same calls (driver_exit_race.cpp): each
# variant swept 160 times, one run every 250 us of delay over the first 40 ms
# (exit_during_first_enable.sh --step), and exit_window.md beside this script
# written whole with the machine, the code revision, the date and the load.
#   brimwend/opencl/tests/exit_window.sh [build dir, default build]
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
facts="$here/../../benchmarks/machine_facts.py"
results="$here/exit_window.md"
runs=160
step_us=250
sweep() { "$here/exit_during_first_enable.sh" --step "$step_us" "$runs" "$@" || true; }
# "crashes | hangs | their delays in ms" of a sweep's report: a hang is a run
# the timeout ended.
failures() {
  local report=$1
  local hangs crashes delays
  hangs=$(grep -c '^run .*: exit status 124:' <<<"$report")
  crashes=$(( $(grep -c '^run ' <<<"$report") - hangs ))
  delays=$(sed -n 's/^run [0-9]* (exit after \([0-9]*\) us).*/\1/p' <<<"$report" |
    awk '{ printf "%s%g", (NR > 1 ? ", " : ""), $1 / 1000 }')
  echo "$crashes | $hangs | ${delays:--}"
}

library="$build/brimwend_amd64_linux.so"
calls="$build/brimwend_exit_calls"
loaded="$build/brimwend_exit_loaded_by_a_thread"
alone="$build/brimwend_driver_exit_race"
for file in "$library" "$calls" "$loaded" "$alone"; do
  [ -e "$file" ] || { echo "missing $file: build the tests first" >&2; exit 2; }
done

load_before=$(python3 "$facts" load)
rows=""
row() {
  local name=$1 library_report=$2 alone_report=$3
  rows+="| $name | $(failures "$library_report") | $(failures "$alone_report") |"$'\n'
}
row "a worker's exit" "$(sweep "$calls" worker_exits unreadied)" \
  "$(sweep "$alone" worker_exits unreadied)"
row "main returns, the library loaded by a thread" \
  "$(sweep "$loaded" "$library" unreadied)" "$(sweep "$alone" thread_loads unreadied)"
row "a worker's exit, the driver readied" "$(sweep "$calls" worker_exits readied)" \
  "$(sweep "$alone" worker_exits readied)"
load_after=$(python3 "$facts" load)

revision=$(python3 "$facts" revision --leave-out ../opencl/tests/exit_window.md)
{
  echo "# The exit during the first EnableGPU"
  echo
  echo "Written whole by \`brimwend/opencl/tests/exit_window.sh\` on $(date -u '+%Y-%m-%d %H:%M') UTC,"
  echo "code revision ${revision:-unknown}; $(python3 "$facts" cpu-model), $(nproc) CPUs for the runs;"
  echo "load average (1, 5, 15 min) $load_before before the runs and $load_after after them."
  echo
  echo "Each variant $runs runs, run n exiting n × $step_us µs after the first EnableGPU began"
  echo "(0 to $(( (runs - 1) * step_us / 1000 )) ms), each run given 60 s; a hang is a run the"
  echo "timeout ended. The driver alone makes the same calls with the library's own kernels."
  echo
  echo "| variant | library: crashes | hangs | at (ms) | driver alone: crashes | hangs | at (ms) |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s' "$rows"
} >"$results"
cat "$results"
