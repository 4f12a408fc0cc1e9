#!/usr/bin/env bash
# Runs COMMAND many times with a delay in microseconds as its last argument,
# the delays spread over the process's first EnableGPU (its loading of the
# OpenCL driver, a tenth of a second or more) and the passes after it, a
# quarter of them at its very start: every run must exit with status 0,
# within a minute.
#   exit_during_first_enable.sh [--step MICROSECONDS] RUNS COMMAND [ARGUMENT...]
# With --step, run n waits n steps instead, in order: 160 runs of 250 us
# cover the first 40 ms evenly, the sweep the library and the driver alone
# (driver_exit_race.cpp) are compared by.
set -u
step_us=0
if [ "$1" = --step ]; then
  step_us=$2
  shift 2
fi
runs=$1
shift
span_us=300000
failed=0
# A quarter of the runs exit as the EnableGPU begins, with no delay, where a
# call has begun and has not yet reached the driver: a window of a few
# microseconds, which the spread below would hit about once a sweep and
# the least sleep misses. The exiting thread may also run first, and the
# exit begin just before the call.
for ((run = 0; run < runs; run++)); do
  if ((step_us > 0)); then
    delay=$((run * step_us))
  else
    # Else 0 to just under span_us, in a scattered order.
    delay=0
    ((run % 4 == 0)) || delay=$(( (run * 7919) % runs * span_us / runs ))
  fi
  stderr=$(timeout 60 "$@" "$delay" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "run $run (exit after $delay us): exit status $status: ${stderr:0:300}"
    failed=$((failed + 1))
  fi
done
echo "$failed of $runs runs failed"
[ "$failed" -eq 0 ]
