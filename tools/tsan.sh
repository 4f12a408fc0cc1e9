#!/usr/bin/env bash
# Builds the tests whose calls cross threads (the worker pool, the passes it
# runs, the C functions called from several threads) with ThreadSanitizer
# into build/tsan and runs them; any report fails the script. The OpenCL
# backend is left out: its runtime is not built with the sanitizer, so its
# own threads would be reported.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=(brimwend_worker_pool_test brimwend_forward_test brimwend_c_api_test brimwend_reply_test)
cmake -S . -B build/tsan -DSANITIZE_THREAD=ON -DBRIMWEND_OPENCL=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/tsan --parallel "$(nproc)" --target "${tests[@]}"
for test in "${tests[@]}"; do
  echo "thread sanitizer: $test"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan/"$test" --gtest_brief=1
done
echo "thread sanitizer: no reports"
