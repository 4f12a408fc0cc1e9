#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the plain build, the
# accelerator's tests on a checking OpenCL simulator, the same tests under the
# sanitizers, the tests whose calls cross threads under ThreadSanitizer, a
# bounded fuzzing run and the whole benchmark under memcheck.
set -euo pipefail
cd "$(dirname "$0")"
tools/install_deps.sh test
tools/build.sh
(cd build && ctest --output-on-failure --parallel "$(nproc)")
tools/oclgrind_run.sh
tools/sanitize.sh
tools/tsan.sh
tools/fuzz.sh
integration/memcheck_real_run.sh
