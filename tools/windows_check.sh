#!/usr/bin/env bash
# Builds the Windows pair, simple_bench.exe beside brimwend_amd64_windows.dll,
# with mingw-w64; checks that the two files alone make the program; runs it
# under Wine and compares its report with the Linux build's of the same sources;
# runs it again with Wine's OpenCL.dll switched off, where every GPU switch must
# be refused and the rest of the report stay the same.
#
#   tools/windows_check.sh
#
# WINDOWS_BUILD_DIR (default build-windows) and LINUX_BUILD_DIR (default build)
# name the build folders; the Linux one is configured if it is not yet.
set -euo pipefail
cd "$(dirname "$0")/.."
win_dir=${WINDOWS_BUILD_DIR:-build-windows}
linux_dir=${LINUX_BUILD_DIR:-build}
jobs=$(nproc)
pair=$win_dir/pair

step() { printf '\n== %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }

step "Windows build in $win_dir"
WINDOWS_BUILD_DIR=$win_dir tools/build_windows.sh

step "What the Windows pair imports and exports"
tools/check_windows_pair.sh "$pair"

step "Linux build in $linux_dir"
if [ ! -f "$linux_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$linux_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$linux_dir" --parallel "$jobs" --target simple_bench brimwend

# Both reports stay in the Windows build folder for a look after a failure.
reports=$win_dir/reports
rm -rf "$reports"
mkdir -p "$reports"
WINEPREFIX=$(mktemp -d)
export WINEPREFIX
cleanup() {
  # The prefix's server lingers a few seconds after the program ends.
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

step "Linux run"
"$linux_dir/simple_bench" >"$reports/linux.txt"
echo "$(grep -c '^=== Case:' "$reports/linux.txt") cases reported"

# Runs the pair under Wine into the named report; fails unless it exits with 0.
run_windows() {
  local report=$1 overrides=$2 status=0
  (cd "$pair" && WINEDLLOVERRIDES=$overrides wine simple_bench.exe) \
    >"$reports/$report.txt" 2>"$reports/$report.wine.log" </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$reports/$report.wine.log" >&2
    [ "$status" -eq 53 ] && echo "exit code 53: Wine found no DLL the program imports" >&2
    fail "simple_bench.exe exited with status $status"
  fi
  echo "$(grep -c '^=== Case:' "$reports/$report.txt") cases reported, exit status 0"
}
export WINEDEBUG=-all

step "Windows run under Wine (fresh prefix)"
run_windows windows "mscoree,mshtml="
# Wine's own OpenCL.dll hands the calls to the host's OpenCL loader.
tools/compare_reports.sh "$reports/linux.txt" "$reports/windows.txt" ||
  fail "the Windows report differs from the Linux report"

step "Windows run under Wine without OpenCL.dll"
run_windows windows-no-opencl "mscoree,mshtml,opencl="
refused=$(grep -c '^EnableGPU → .*"error"' "$reports/windows-no-opencl.txt" || true)
[ "$refused" -eq 10 ] || fail "$refused of 10 cases answered EnableGPU with an error reply"
echo "every case answered EnableGPU with an error reply"
tools/compare_reports.sh "$reports/linux.txt" "$reports/windows-no-opencl.txt" ||
  fail "the Windows report without OpenCL.dll differs from the Linux report"
echo "Windows check passed"
