#!/usr/bin/env bash
# Installs, with apt, the Debian packages the build and the tests need and the
# machine lacks. Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config   # compiler and build system
  libgtest-dev libgmock-dev          # unit and whole-run tests
  valgrind                           # memory checks of whole runs
  g++-mingw-w64-x86-64-posix wine wine64  # Windows build, run under Wine (tools/windows_check.sh)
  clang libclang-rt-14-dev           # libFuzzer and sanitizer runtimes for the fuzzing run
  opencl-headers                     # OpenCL API types for the accelerator backend
  ocl-icd-libopencl1                 # OpenCL loader, opened at run time (never linked)
  pocl-opencl-icd                    # OpenCL CPU device where no GPU driver is installed
  oclgrind                           # simulated OpenCL GPU that checks the kernels (tools/oclgrind_run.sh)
  libeigen3-dev                      # brimwend: dense layers on the CPU (header-only)
  rapidjson-dev                      # brimwend: network description texts (header-only)
  libsimdjson-dev                    # brimwend: fast reading of the forward pass input
  libbenchmark-dev                   # brimwend: Google Benchmark target
  libopenblas-dev                    # brimwend: OpenBLAS, the benchmark's comparison only
)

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
