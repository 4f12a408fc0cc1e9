#!/usr/bin/env bash
# Runs `exit_calls first_enable` many times, main returning at delays spread
# over the first EnableGPU's loading of the OpenCL driver and the passes
# after it: every run must exit with status 0.
set -u
program=$1
runs=${2:-120}
failed=0
for ((run = 0; run < runs; run++)); do
  # 0 to 59.5 ms, in a scattered order.
  delay=$(( (run * 7919) % 120 * 500 ))
  stderr=$("$program" first_enable "$delay" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "run $run (main returned after $delay us): exit status $status: ${stderr:0:300}"
    failed=$((failed + 1))
  fi
done
echo "$failed of $runs runs failed"
[ "$failed" -eq 0 ]
