#!/usr/bin/env bash
# Installs, with apt, the Debian packages the machine lacks. Safe to run again:
# it only installs what is missing.
#
#   tools/install_deps.sh bench   # what building and running the benchmark needs
#   tools/install_deps.sh test    # that, and what the tests and the Windows check need
#   tools/install_deps.sh runs    # that of bench, and what tools/bench_runs.sh needs for its chart
set -euo pipefail

bench_packages=(
  build-essential cmake              # compiler and build system
  libeigen3-dev                      # brimwend: dense layers on the CPU (header-only)
  rapidjson-dev                      # brimwend: network description texts (header-only)
  libfast-float-dev                  # brimwend: number reading of the forward pass input
  opencl-headers                     # OpenCL API types for the accelerator backend
  ocl-icd-libopencl1                 # OpenCL loader, opened at run time (never linked)
  pocl-opencl-icd                    # OpenCL CPU device where no GPU driver is installed
)
runs_packages=(
  python3                            # tools/report/ (also for the tests and the Windows check), tools/bench_runs.sh
  python3-matplotlib                 # tools/bench_runs.sh: the chart (for Debian's /usr/bin/python3)
)
test_packages=(
  libgtest-dev libgmock-dev          # unit and whole-run tests
  pkgconf                            # brimwend's install test: a program built with pkg-config's flags
  valgrind                           # memory checks of whole runs
  clang libclang-rt-14-dev           # libFuzzer and sanitizer runtimes for the fuzzing run
  oclgrind                           # simulated OpenCL GPU that checks the kernels (tools/oclgrind_run.sh)
  libbenchmark-dev                   # brimwend: Google Benchmark target
  libopenblas-dev                    # brimwend benchmark: OpenBLAS, a comparison only
  libdnnl-dev                        # brimwend benchmark: oneDNN, a peer compared at its best thread count
  libxnnpack-dev libpthreadpool-dev  # brimwend benchmark: XNNPACK, a peer, on a pthreadpool of N threads
  libsimdjson-dev                    # brimwend benchmark: simdjson, a comparison only
  g++-mingw-w64-x86-64-posix wine wine64  # Windows build, run under Wine (tools/windows_check.sh)
)

case "${1:-}" in
  bench) packages=("${bench_packages[@]}") ;;
  runs) packages=("${bench_packages[@]}" "${runs_packages[@]}") ;;
  test) packages=("${bench_packages[@]}" "${runs_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 bench|runs|test" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or install them with apt)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
