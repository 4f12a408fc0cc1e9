#!/usr/bin/env bash
# Installs what the benchmark needs and is missing, builds the program and the
# brimwend library, and runs the benchmark.
set -euo pipefail
cd "$(dirname "$0")"
tools/install_deps.sh bench
tools/build.sh simple_bench brimwend
exec build/simple_bench
