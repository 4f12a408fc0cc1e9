#!/usr/bin/env bash
# Builds the program, the library and every test with AddressSanitizer (leak
# checking on) and UndefinedBehaviorSanitizer into build/sanitize, and runs the
# tests there. valgrind's own runs are left to the plain build.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/sanitize -DSANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/sanitize --parallel "$(nproc)"
cd build/sanitize
# PoCL's compiler gives the thread that first builds kernels a signal stack
# of its own from malloc, which AddressSanitizer, when that thread ends, would
# unmap as its own and abort: it installs none (use_sigaltstack=0).
# The leak check at exit walks each thread's dynamic TLS as this runtime
# tracked it through __tls_get_addr. In the library's benchmark, which loads
# PoCL and OpenBLAS side by side, that record held a range that is no
# memory (0x15b to 0x80000125d) and the check crashed reading it ("Tracer
# caught signal 11": 4 to 6 of 20 runs, two at a time; none of 20 without the
# tracking). Leaks are still found without it (intercept_tls_get_addr=0).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:use_sigaltstack=0:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure --parallel "$(nproc)"
