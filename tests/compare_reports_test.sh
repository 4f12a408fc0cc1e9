#!/usr/bin/env bash
# The report comparison that judges the Windows run against the Linux run: what
# it must forgive (line ends, timings, device wording, an accelerator that only
# one side has) and what it must catch.
#
#   tests/compare_reports_test.sh PATH/TO/compare_reports.sh
set -uo pipefail
compare=${1:?usage: $0 compare_reports.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/reference.txt" <<'EOF'
Simple Velmora CPU vs GPU Benchmark (portable)
==============================================

=== Case: S1 ===
Shape: 784 → 64 → 10   (~weights 0.19 MB)
NewNetwork → {"handle":1}
PerturbWeights → {"perturbed":50890}

CPU:
DisableGPU → {"device":"cpu","backend":"eigen"}
  time  0.012980s  (7704.5 inf/s)

GPU:
EnableGPU → {"gpu":"enabled","device":"pocl","type":"CPU"}
  time  0.005587s  (17897.7 inf/s)
  speed-up 2.32x

Idx |    CPU     |    GPU     | Δ
----+-----------+-----------+-----------
  0 |   0.50000 |   0.50000 |   0.00000
  1 |  -1.24996 |  -1.25000 |   0.00004

Match within 1e-4: 1/10

=== Case: S2 ===
Shape: 784 → 128 → 10   (~weights 0.39 MB)
NewNetwork → {"error":"layer 2: fully connected must be true"}
EOF

# name % sed script turning the reference into the other report % expected status
cases=(
  "same report, other line ends, timings and device wording%s/\$/\r/;s/0\.012980/0.000000/;s/7704\.5/inf/;s/2\.32x/nanx/;s/\"eigen\"/\"eigen-avx2\"/;s/pocl/wine/%0"
  "other side has no accelerator: case ends at a refused GPU switch%/^EnableGPU/s/.*/EnableGPU → {\"error\":\"no OpenCL.dll\"}/;/^  time  0\.005587/,/^Match/d%0"
  "one output differs in the fifth decimal%s/-1\.24996/-1.24995/%1"
  "creation reply differs%s/\"handle\":1/\"handle\":2/%1"
  "perturbation reply differs%s/50890/50889/%1"
  "shape line differs%s/0\.19 MB/0.20 MB/%1"
  "match line differs%s/1\/10/2\/10/%1"
  "time line out of shape%s/ inf\/s)/ runs\/s)/%1"
  "case cut short inside the table%/^  1 |/d;/^Match/d%1"
  "case ends at a GPU switch that was not refused%/^  time  0\.005587/,/^Match/d%1"
  "last case missing%/^=== Case: S2/,\$d%1"
  "banner differs%1s/portable/native/%1"
)

failures=0
# check NAME LEFT RIGHT EXPECTED: the comparer's status on LEFT against RIGHT.
check() {
  local status=0
  "$compare" "$2" "$3" >"$work/out.txt" 2>&1 || status=$?
  if [ "$status" -ne "$4" ]; then
    echo "FAIL: $1: status $status, expected $4"
    sed 's/^/    /' "$work/out.txt"
    failures=$((failures + 1))
  fi
}
for entry in "${cases[@]}"; do
  IFS='%' read -r name script expected <<<"$entry"
  sed "$script" "$work/reference.txt" >"$work/other.txt"
  check "$name" "$work/reference.txt" "$work/other.txt" "$expected"
  # The comparison runs both ways: which side lacks the accelerator must not matter.
  check "$name (sides swapped)" "$work/other.txt" "$work/reference.txt" "$expected"
done
echo "$(( ${#cases[@]} * 2 - failures )) passed, $failures failed"
[ "$failures" -eq 0 ]
