#!/usr/bin/env bash
# Builds the Windows pair, simple_bench.exe beside brimwend_amd64_windows.dll,
# with mingw-w64; checks that the two files alone make the program and that
# the archive to hand on holds them; runs it under Wine and compares its
# report with the Linux build's of the same sources;
# prints each case's CPU passes/s under Wine over Linux's from interleaved
# rounds (Linux, Windows, Linux, ...: the median of the rounds' ratios), so
# that one disturbed run does not decide it, and the same for the program's
# CPU phases alone (brimwend_cpu_pass_rates: the library's own speed);
# compares the floats the library's reader makes of a few long-fraction texts
# in both builds, bit for bit, and what every activation makes of a sweep of
# values; checks that the Windows build's working set stays flat over 100,000
# Forward calls, and that a caller with floating-point traps on gets the
# default mode's replies and no trap under every rounding mode; runs it again with Wine's OpenCL.dll switched off, where every
# GPU switch must be refused and the rest of the report stay the same.
#
#   tools/windows_check.sh              # everything
#   tools/windows_check.sh --ratio-only # the builds and the ratio rounds alone
#
# RATIO_ROUNDS (default 5) is the number of rounds of the ratio.
# WINDOWS_BUILD_DIR (default build-windows) and LINUX_BUILD_DIR (default build)
# name the build folders; the Linux one is configured if it is not yet.
set -euo pipefail
cd "$(dirname "$0")/.."
win_dir=${WINDOWS_BUILD_DIR:-build-windows}
linux_dir=${LINUX_BUILD_DIR:-build}
jobs=$(nproc)
pair=$win_dir/pair
rounds=${RATIO_ROUNDS:-5}
ratio_only=false
[ "${1:-}" = --ratio-only ] && ratio_only=true

step() { printf '\n== %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }
# What the reports hold (cases, rates, checks, the comparison): tools/report/.
reports_tool() { /usr/bin/python3 -B tools/report/reports.py "$@"; }
cases_reported() { local cases tables; read -r cases tables < <(reports_tool counts "$1"); echo "$cases"; }

step "Windows build in $win_dir"
WINDOWS_BUILD_DIR=$win_dir tools/build_windows.sh
# The reader's floats of a few texts, compared with the Linux build's below.
cmake --build "$win_dir" --parallel "$jobs" --target brimwend_reader_bits brimwend_activation_bits \
  brimwend_forward_memory brimwend_cpu_pass_rates brimwend_float_traps

if ! $ratio_only; then
  step "What the Windows pair imports and exports"
  tools/check_windows_pair.sh "$pair"
  step "The archive to hand on"
  tools/check_windows_archive.sh "$win_dir"/archive/*.zip "$pair"
fi

step "Linux build in $linux_dir"
if [ ! -f "$linux_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$linux_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$linux_dir" --parallel "$jobs" --target simple_bench brimwend brimwend_reader_bits \
  brimwend_activation_bits brimwend_cpu_pass_rates

# The runs below, Linux's and Wine's alike, keep to two of the CPUs allowed.
# Under Wine, a process that has loaded the host's OpenCL driver and has more
# than one library worker is killed by SIGQUIT as it exits (Wine ends the
# other threads with that signal): after a whole report, status 131 in 3 of
# 3 runs on 13 CPUs and 1 of 1 on 4, none on 2, nor on 13 without OpenCL.
taskset -pc "$(/usr/bin/python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')" $$ >/dev/null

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

if ! $ratio_only; then
  step "Linux run"
  "$linux_dir/simple_bench" >"$reports/linux.txt"
  echo "$(cases_reported "$reports/linux.txt") cases reported"
fi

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
  echo "$(cases_reported "$reports/$report.txt") cases reported, exit status 0"
}
export WINEDEBUG=-all

if ! $ratio_only; then
  step "Windows run under Wine (fresh prefix)"
  run_windows windows "mscoree,mshtml="
  # Wine's own OpenCL.dll hands the calls to the host's OpenCL loader.
  tools/compare_reports.sh "$reports/linux.txt" "$reports/windows.txt" ||
    fail "the Windows report differs from the Linux report"
fi

# Per case, from lines "round build case rate": each build's median passes/s
# and the median of the rounds' ratios.
ratio_table() { reports_tool rate-ratios "$1"; }

step "CPU passes/s, Windows build under Wine over Linux build, $rounds interleaved rounds"
# One Wine server and its services for all the rounds, started by a run of
# their own: otherwise each Windows run starts them beside its first cases,
# and their exit lands in the next Linux run. A server still lingering after
# the run above is stopped first: a second one would not start.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
run_windows windows.warm-up "mscoree,mshtml=" >/dev/null
sleep 2
# Round r's reports are linux.r and windows.r, run in that order (not the
# run compared above, which made the prefix as it went).
for round in $(seq 1 "$rounds"); do
  "$linux_dir/simple_bench" >"$reports/linux.$round.txt"
  run_windows "windows.$round" "mscoree,mshtml=" >/dev/null
  reports_tool cpu-rates "$reports/linux.$round.txt" | sed "s/^/$round linux /"
  reports_tool cpu-rates "$reports/windows.$round.txt" | sed "s/^/$round windows /"
done >"$reports/cpu_rates.txt"
ratio_table "$reports/cpu_rates.txt" | tee "$reports/cpu_ratios.txt"

step "The same CPU phases alone, without the program's GPU phases and output, $rounds rounds"
for round in $(seq 1 "$rounds"); do
  "$linux_dir/brimwend_cpu_pass_rates" | sed "s/^/$round linux /"
  (cd "$win_dir" && wine brimwend_cpu_pass_rates.exe) 2>/dev/null </dev/null | tr -d '\r' |
    sed "s/^/$round windows /"
done >"$reports/pass_rates.txt"
ratio_table "$reports/pass_rates.txt" | tee "$reports/pass_ratios.txt"
[ -s "$reports/cpu_ratios.txt" ] && [ -s "$reports/pass_ratios.txt" ] ||
  fail "no CPU time lines to compare"
if $ratio_only; then
  echo "Ratio rounds done"
  exit 0
fi

step "The reader's floats, bit for bit, in both builds"
"$linux_dir/brimwend_reader_bits" >"$reports/reader_bits.linux.txt"
(cd "$win_dir" && wine brimwend_reader_bits.exe) 2>"$reports/reader_bits.wine.log" </dev/null |
  tr -d '\r' >"$reports/reader_bits.windows.txt"
diff "$reports/reader_bits.linux.txt" "$reports/reader_bits.windows.txt" ||
  fail "the Windows build's reader makes other floats of the same texts"
echo "$(grep -c '^[0-9a-f]\{8\}$' "$reports/reader_bits.linux.txt") floats identical;" \
  "paths read: $(grep ' path$' "$reports/reader_bits.windows.txt" | tr '\n' ' ')"

step "Every activation's values, bit for bit, in both builds"
"$linux_dir/brimwend_activation_bits" >"$reports/activation_bits.linux.txt"
(cd "$win_dir" && wine brimwend_activation_bits.exe) 2>"$reports/activation_bits.wine.log" </dev/null |
  tr -d '\r' >"$reports/activation_bits.windows.txt"
diff -q "$reports/activation_bits.linux.txt" "$reports/activation_bits.windows.txt" >/dev/null || {
  diff "$reports/activation_bits.linux.txt" "$reports/activation_bits.windows.txt" | head -n 20
  fail "the Windows build's activations give other values than the Linux build's"
}
echo "$(grep -c ' alone$' "$reports/activation_bits.linux.txt") activations identical, alone and" \
  "through a pass ($(wc -l <"$reports/activation_bits.linux.txt") lines)"

step "The Windows build's memory over 100,000 Forward calls"
(cd "$win_dir" && wine brimwend_forward_memory.exe) 2>"$reports/forward_memory.wine.log" </dev/null ||
  fail "the Windows build's working set grew over Forward calls"

step "A caller with floating-point traps on, under every rounding mode"
(cd "$win_dir" && wine brimwend_float_traps.exe) 2>"$reports/float_traps.wine.log" </dev/null |
  tr -d '\r' || fail "the Windows build trapped, or gave a caller with traps other replies"

step "Windows run under Wine without OpenCL.dll"
run_windows windows-no-opencl "mscoree,mshtml,opencl="
reports_tool check "$reports/windows-no-opencl.txt" gpu-refused ||
  fail "not every case answered EnableGPU with an error reply after its CPU phase"
echo "every case answered EnableGPU with an error reply"
tools/compare_reports.sh "$reports/linux.txt" "$reports/windows-no-opencl.txt" ||
  fail "the Windows report without OpenCL.dll differs from the Linux report"
echo "Windows check passed"
