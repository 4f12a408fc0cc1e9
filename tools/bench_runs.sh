#!/usr/bin/env bash
# Runs simple_bench several times and summarises the runs, or summarises saved
# reports (Linux or Windows) made elsewhere:
#
#   tools/bench_runs.sh [N]              # N runs of build/simple_bench (default 5), built first if needed
#   tools/bench_runs.sh --from FILES...  # saved reports, one file per run
#
# Writes into build/bench_runs/<date-time>/ the reports of the runs
# (report-1.txt ...), summary.txt (the table, also printed), runs.csv,
# runs.json (the whole record) and the chart (chart.png, chart.svg), and
# prints that folder. Runs made here are recorded with the machine's facts
# (CPU model, its logical CPUs and those the runs were allowed, memory,
# system, kernel), the build's (simple_bench.build.json beside the program:
# compiler and flags), the load average before and after them and the code
# revision.
# BENCH_RUNS_PROGRAM runs another simple_bench instead of building build/'s;
# BENCH_RUNS_CPU names the CPU in the summary and the chart's title where the
# machine's own is not the one the reports come from.
set -euo pipefail
# Not a cd: the report paths given are the caller's.
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: $0 [N] | $0 --from REPORT..." >&2
  exit 2
}

python() { /usr/bin/python3 -B "$@"; }
facts() { python "$root/brimwend/benchmarks/machine_facts.py" "$@"; }

new_output_folder() {
  local folder
  folder=$root/build/bench_runs/$(date +%Y%m%d-%H%M%S)
  [ ! -e "$folder" ] || folder=$folder-$$
  mkdir -p "$folder"
  echo "$folder"
}

# Runs the program N times into the folder, one progress line per run.
run_reports() {
  local count=$1 folder=$2 program=$3 run status started ms cases tables
  for run in $(seq 1 "$count"); do
    started=$(date +%s%N)
    status=0
    "$program" >"$folder/report-$run.txt" 2>"$folder/stderr-$run.txt" </dev/null || status=$?
    [ -s "$folder/stderr-$run.txt" ] || rm "$folder/stderr-$run.txt"
    ms=$((($(date +%s%N) - started) / 1000000))
    read -r cases tables < <(python "$root/tools/report/reports.py" counts "$folder/report-$run.txt")
    printf 'run %d/%d: %d cases, %d comparison tables, %d.%d s, exit status %d\n' "$run" "$count" \
      "$cases" "$tables" $((ms / 1000)) $((ms % 1000 / 100)) "$status"
  done
}

from=false
count=5
case "${1:-}" in
  --from) from=true; shift; [ $# -gt 0 ] || usage ;;
  '') ;;
  *)
    if [ $# -ne 1 ] || ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then usage; fi
    count=$1 ;;
esac

if $from; then
  for report in "$@"; do
    if [ ! -f "$report" ] || [ ! -r "$report" ]; then
      echo "cannot read the report $report" >&2
      exit 2
    fi
  done
fi
"$root/tools/install_deps.sh" runs
folder=$(new_output_folder)
place=()
if $from; then
  reports=("$@")
else
  program=${BENCH_RUNS_PROGRAM:-}
  if [ -z "$program" ]; then
    "$root/tools/build.sh" simple_bench brimwend
    program=$root/build/simple_bench
  fi
  echo "running $program $count times, reports in $folder"
  load_before=$(facts load)
  run_reports "$count" "$folder" "$program"
  load_after=$(facts load)
  reports=()
  for run in $(seq 1 "$count"); do reports+=("$folder/report-$run.txt"); done
  revision=$(facts revision)
  revision=${revision:-none: not run from a checkout}
  [ -z "${BENCH_RUNS_PROGRAM:-}" ] || revision="$revision (of this checkout; the program run is $program)"
  place=(--this-machine --load-before "$load_before" --load-after "$load_after" --revision "$revision")
  build_facts=$(dirname "$program")/simple_bench.build.json
  [ ! -f "$build_facts" ] || place+=(--build-facts "$build_facts")
fi
[ -z "${BENCH_RUNS_CPU:-}" ] || place+=(--cpu "$BENCH_RUNS_CPU")
python "$root/tools/bench_runs/summarise_runs.py" --out "$folder" "${place[@]}" "${reports[@]}"
echo "results in $folder"
