#!/usr/bin/env bash
# The whole benchmark with the real library under valgrind memcheck, twice and
# side by side (memcheck runs a program's threads one at a time, so each run
# keeps about one core busy):
#   accelerator: the GPU phase on the machine's OpenCL device (PoCL here);
#   refused:     the library pointed at a missing OpenCL loader, so every GPU
#                switch gets an error reply.
# Each must show no memory error and no definitely or indirectly lost byte.
# integration/memcheck_opencl.supp suppresses what lies inside the dynamic loader
# and the OpenCL driver only; anything in our code fails the run.
#   MEMCHECK_VARIANTS="refused" integration/memcheck_real_run.sh   # one of them only
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh simple_bench brimwend
variants=${MEMCHECK_VARIANTS:-accelerator refused}

# run VARIANT: the report to build/memcheck_VARIANT.txt, memcheck's to .log.
run() {
  local variant=$1
  local library=${BRIMWEND_OPENCL_LIBRARY:-}
  [ "$variant" = refused ] && library=/nonexistent/libOpenCL.so.1
  BRIMWEND_OPENCL_LIBRARY=$library valgrind --quiet --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect --num-callers=50 \
    --suppressions=integration/memcheck_opencl.supp \
    --log-file="build/memcheck_$variant.log" build/simple_bench > "build/memcheck_$variant.txt"
}

declare -A pids
for variant in $variants; do
  run "$variant" &
  pids[$variant]=$!
done

failed=0
for variant in $variants; do
  report=build/memcheck_$variant.txt
  if ! wait "${pids[$variant]}"; then
    echo "memcheck ($variant): errors or lost memory:" >&2
    cat "build/memcheck_$variant.log" >&2
    failed=1
  elif [ "$(grep -c '^=== Case: ' "$report")" != 10 ]; then
    echo "memcheck ($variant): the report in $report does not hold the ten cases" >&2
    failed=1
  elif [ "$variant" = accelerator ] && [ "$(grep -c 'Match within' "$report")" != 10 ]; then
    echo "memcheck ($variant): not every case ran on the accelerator (see $report)" >&2
    failed=1
  else
    echo "memcheck of a whole run ($variant): no errors, nothing lost ($(grep -c 'Match within' "$report") comparisons, report in $report)"
  fi
done
exit "$failed"
