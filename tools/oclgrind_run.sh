#!/usr/bin/env bash
# The accelerator's tests on Oclgrind, a simulated OpenCL GPU that checks every
# work-item's accesses: out-of-bounds reads and writes, data races, reads of
# uninitialised values, and misuse of the API. The library loads Oclgrind's
# runtime in place of the OpenCL loader. Oclgrind writes what it finds to
# stderr and goes on, so any text on stderr fails the run, as does a failing
# test. Small shapes only: the simulator is slow.
set -euo pipefail
cd "$(dirname "$0")/.."
runtime=/usr/lib/oclgrind/liboclgrind-rt.so
[ -f "$runtime" ] || { echo "oclgrind run: $runtime is missing (Debian package oclgrind)" >&2; exit 1; }
tools/build.sh brimwend_opencl_test brimwend_accelerator_agreement_test brimwend_non_finite_test

export BRIMWEND_OPENCL_LIBRARY=$runtime
export OCLGRIND_DATA_RACES=1 OCLGRIND_UNINITIALIZED=1 OCLGRIND_CHECK_API=1
logs=build/oclgrind
mkdir -p "$logs"
failed=0

# run NAME TEST GTEST_FILTER: the test's stdout and stderr go to $logs.
run() {
  local name=$1 test=$2 filter=$3 started=$SECONDS
  if ! "build/$test" --gtest_filter="$filter" >"$logs/$name.out" 2>"$logs/$name.err"; then
    echo "oclgrind run: $name failed (see $logs/$name.out and .err)" >&2
    failed=1
  fi
  if [ -s "$logs/$name.err" ]; then
    echo "oclgrind run: $name: Oclgrind reported:" >&2
    head -n 40 "$logs/$name.err" >&2
    failed=1
  fi
  echo "oclgrind run: $name: $(grep -c '^\[       OK \]' "$logs/$name.out" || true) tests, $((SECONDS - started)) s"
}

# The device module on both kernel layouts, every activation, ragged widths
# and batches, one launch per pass and one per layer. The benchmark shape is
# left to the runs on PoCL, and so are the runtime tests that open the
# system's loader by name and the test of an upload beside another network's
# pass (Oclgrind's uninitialised-value check is not safe for host calls from
# two threads at once).
run device_gpu_layout brimwend_opencl_test '-*Benchmark*:*cpu_layout*:Runtime*:*Concurrency*'
# Oclgrind 21.10's uninitialised-value check corrupts its own memory on the
# 8- and 16-float vectors of the CPU layout (it crashes inside the check), so
# that layout runs with the other two checks only.
OCLGRIND_UNINITIALIZED=0 run device_cpu_layout brimwend_opencl_test '*cpu_layout*:-*Benchmark*'
# Through the C functions, where the library picks the GPU layout for
# Oclgrind's GPU: agreement with the CPU backend (not the large M3 shape),
# switching, and the non-finite table; the refused passes, whose networks
# include one layer of 2^20 values, are left to PoCL.
run agreement brimwend_accelerator_agreement_test '-*M3*:*Refused*'
run non_finite brimwend_non_finite_test '*'

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "oclgrind run: no reports (logs in $logs)"
