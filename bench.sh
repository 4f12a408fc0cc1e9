#!/usr/bin/env bash
# Installs what is missing, builds, and runs the benchmark with the brimwend library.
set -euo pipefail
cd "$(dirname "$0")"
tools/install_deps.sh
tools/build.sh
exec build/simple_bench
