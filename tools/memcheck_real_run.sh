#!/usr/bin/env bash
# The whole benchmark with the real library under valgrind memcheck: no memory
# error and no definitely or indirectly lost byte. The CPU backend always runs;
# the accelerator backend runs too when MEMCHECK_ACCELERATOR=1 (slow: the
# OpenCL runtime compiles its kernels under valgrind), otherwise the library is
# pointed at a missing OpenCL loader and every GPU switch is refused.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh simple_bench brimwend
if [ "${MEMCHECK_ACCELERATOR:-0}" != 1 ]; then
  export BRIMWEND_OPENCL_LIBRARY=/nonexistent/libOpenCL.so.1
fi
valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  build/simple_bench > build/memcheck_report.txt
grep -c '^=== Case: ' build/memcheck_report.txt | grep -qx 10
echo "memcheck of a whole run: no errors, nothing lost ($(grep -c 'Match within' build/memcheck_report.txt) comparisons, report in build/memcheck_report.txt)"
