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

# memcheck runs a program's threads one at a time, and both the library's
# workers and PoCL's CPU device start a thread per CPU: on 13 CPUs the
# accelerator variant had reached M1 after 13 minutes, on 2 CPUs L1 after
# one. So each run gets two of the CPUs allowed (the library's pool then has
# one worker, as on a 2-CPU machine) and PoCL two threads.
cpu_pair=$(/usr/bin/python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')

# run VARIANT: the report to build/memcheck_VARIANT.txt, memcheck's to .log.
run() {
  local variant=$1
  local library=${BRIMWEND_OPENCL_LIBRARY:-}
  [ "$variant" = refused ] && library=/nonexistent/libOpenCL.so.1
  BRIMWEND_OPENCL_LIBRARY=$library POCL_CPU_MAX_CU_COUNT=2 taskset -c "$cpu_pair" \
    valgrind --quiet --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect --num-callers=50 \
    --suppressions=integration/memcheck_opencl.supp \
    --log-file="build/memcheck_$variant.log" build/simple_bench > "build/memcheck_$variant.txt"
}

# What each run's report must show for every case of the program's table.
declare -A expected=([accelerator]=compared [refused]=gpu-refused)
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
  elif ! /usr/bin/python3 -B tools/report/reports.py check "$report" "${expected[$variant]}"; then
    echo "memcheck ($variant): the report in $report does not hold what this run must reach" >&2
    failed=1
  else
    read -r _ tables < <(/usr/bin/python3 -B tools/report/reports.py counts "$report")
    echo "memcheck of a whole run ($variant): no errors, nothing lost ($tables comparisons, report in $report)"
  fi
done
exit "$failed"
