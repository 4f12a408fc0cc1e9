#!/usr/bin/env bash
# Builds the Windows pair, simple_bench.exe beside brimwend_amd64_windows.dll,
# with mingw-w64; checks that the two files alone make the program; runs it
# under Wine and compares its report with the Linux build's of the same sources,
# printing each case's CPU passes/s under Wine over Linux's from that run;
# compares the floats the library's reader makes of a few long-fraction texts
# in both builds, bit for bit; checks that the Windows build's working set
# stays flat over 100,000 Forward calls; runs it again with Wine's OpenCL.dll switched off, where every GPU switch must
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
# The reader's floats of a few texts, compared with the Linux build's below.
cmake --build "$win_dir" --parallel "$jobs" --target brimwend_reader_bits brimwend_forward_memory

step "What the Windows pair imports and exports"
tools/check_windows_pair.sh "$pair"

step "Linux build in $linux_dir"
if [ ! -f "$linux_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$linux_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$linux_dir" --parallel "$jobs" --target simple_bench brimwend brimwend_reader_bits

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

# Each case's CPU passes per second: the number in the first time line after "CPU:".
cpu_rates() {
  awk '/^=== Case:/ { name = $3 } /^CPU:/ { cpu = 1 }
       cpu && /inf\/s\)/ { rate = $0; sub(/.*\(/, "", rate); sub(/ inf\/s\).*/, "", rate)
                            print name, rate; cpu = 0 }' "$1"
}
step "CPU passes/s, Windows build under Wine over Linux build, same run"
awk 'NR == FNR { linux[$1] = $2; next }
     ($1 in linux) && linux[$1] > 0 {
       printf "%-4s Linux %10.1f  Windows %10.1f  ratio %.2f\n", $1, linux[$1], $2, $2 / linux[$1] }' \
  <(cpu_rates "$reports/linux.txt") <(cpu_rates "$reports/windows.txt") | tee "$reports/cpu_ratios.txt"
[ -s "$reports/cpu_ratios.txt" ] || fail "no CPU time lines to compare"

step "The reader's floats, bit for bit, in both builds"
"$linux_dir/brimwend_reader_bits" >"$reports/reader_bits.linux.txt"
(cd "$win_dir" && wine brimwend_reader_bits.exe) 2>"$reports/reader_bits.wine.log" </dev/null |
  tr -d '\r' >"$reports/reader_bits.windows.txt"
diff "$reports/reader_bits.linux.txt" "$reports/reader_bits.windows.txt" ||
  fail "the Windows build's reader makes other floats of the same texts"
echo "$(grep -c '^[0-9a-f]\{8\}$' "$reports/reader_bits.linux.txt") floats identical;" \
  "paths read: $(grep ' path$' "$reports/reader_bits.windows.txt" | tr '\n' ' ')"

step "The Windows build's memory over 100,000 Forward calls"
(cd "$win_dir" && wine brimwend_forward_memory.exe) 2>"$reports/forward_memory.wine.log" </dev/null ||
  fail "the Windows build's working set grew over Forward calls"

step "Windows run under Wine without OpenCL.dll"
run_windows windows-no-opencl "mscoree,mshtml,opencl="
refused=$(grep -c '^EnableGPU → .*"error"' "$reports/windows-no-opencl.txt" || true)
[ "$refused" -eq 10 ] || fail "$refused of 10 cases answered EnableGPU with an error reply"
echo "every case answered EnableGPU with an error reply"
tools/compare_reports.sh "$reports/linux.txt" "$reports/windows-no-opencl.txt" ||
  fail "the Windows report without OpenCL.dll differs from the Linux report"
echo "Windows check passed"
