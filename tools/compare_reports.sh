#!/usr/bin/env bash
# Compares two reports of simple_bench from different builds of the same commit.
# Usage: tools/compare_reports.sh REFERENCE OTHER
#
# Carriage returns are dropped, the figures of the time, throughput and speed-up
# lines and the text of the device switch replies are masked: those depend on
# the machine and the platform, everything else must not. A case may end earlier
# on one side only where that side's GPU switch was refused (an accelerator
# that one platform has and the other lacks); up to there both must agree.
# Exits 0 when the reports agree, 1 with the first difference of each case.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 REFERENCE OTHER" >&2
  exit 2
fi

awk -v ref_name="$1" -v other_name="$2" '
function masked(line) {
  # Only a figure where the line has one: a line out of shape stays as it is
  # and shows up as a difference.
  if (line ~ /^  time  /) {
    sub(/^  time  [^ ]*s  \(/, "  time  #s  (", line)
    sub(/\([^ ]* inf\/s\)$/, "(# inf/s)", line)
  } else if (line ~ /^  speed-up /) {
    sub(/^  speed-up [^ ]*x$/, "  speed-up #x", line)
  } else if (line ~ /^(DisableGPU|EnableGPU) → /) {
    sub(/ → .*/, " → <reply>", line)
  }
  return line
}
# Splits one report into blocks: the preamble (0) and one per case heading.
function split_report(raw, count, blocks, lengths, raws,    i, b) {
  b = 0
  for (i = 1; i <= count; i++) {
    if (raw[i] ~ /^=== Case: /) b++
    lengths[b]++
    blocks[b, lengths[b]] = masked(raw[i])
    raws[b, lengths[b]] = raw[i]
  }
  # The empty line before each heading belongs to the next case, not to the
  # end of this one.
  for (i = 0; i < b; i++) if (lengths[i] > 0 && blocks[i, lengths[i]] == "") lengths[i]--
  return b
}
function refused_gpu(raws, b, n) {
  return n > 0 && raws[b, n] ~ /^EnableGPU → / && index(raws[b, n], "\"error\"") > 0
}
function case_name(blocks, b) { return b == 0 ? "banner" : blocks[b, 1] }
function ran_gpu(blocks, lengths, b,    i) {
  for (i = 1; i <= lengths[b]; i++) if (blocks[b, i] ~ /^  speed-up /) return 1
  return 0
}

FNR == 1 { file++ }
{ gsub(/\r/, "") }
file == 1 { ref_raw[++ref_count] = $0 }
file == 2 { other_raw[++other_count] = $0 }

END {
  ref_cases = split_report(ref_raw, ref_count, ref, ref_len, ref_rawb)
  other_cases = split_report(other_raw, other_count, other, other_len, other_rawb)
  failed = 0
  if (ref_cases != other_cases) {
    printf "%s has %d cases, %s has %d\n", ref_name, ref_cases, other_name, other_cases
    failed = 1
  }
  cases = ref_cases < other_cases ? ref_cases : other_cases
  ref_gpu = other_gpu = 0
  for (b = 0; b <= cases; b++) {
    n = ref_len[b] < other_len[b] ? ref_len[b] : other_len[b]
    for (i = 1; i <= n; i++) {
      if (ref[b, i] != other[b, i]) {
        printf "%s, line %d differs:\n  %s: %s\n  %s: %s\n", case_name(ref, b), i,
               ref_name, ref_rawb[b, i], other_name, other_rawb[b, i]
        failed = 1
        break
      }
    }
    if (i <= n) continue
    if (ref_len[b] < other_len[b] && !refused_gpu(ref_rawb, b, n) ||
        other_len[b] < ref_len[b] && !refused_gpu(other_rawb, b, n)) {
      printf "%s: %s ends after line %d, %s after line %d, and not at a refused GPU switch\n",
             case_name(ref, b), ref_name, ref_len[b], other_name, other_len[b]
      failed = 1
    }
    ref_gpu += ran_gpu(ref, ref_len, b)
    other_gpu += ran_gpu(other, other_len, b)
  }
  if (failed) exit 1
  printf "reports agree: %d cases; GPU phase run in %d (%s) and %d (%s)\n",
         cases, ref_gpu, ref_name, other_gpu, other_name
}
' "$1" "$2"
