#!/bin/sh
# Instructions per one-thread Forward call, text included, counted by
# callgrind: the difference between 1,200 and 200 calls of
# brimwend_forward_calls, over 1,000. Counts do not depend on the machine's
# load. Prints a Markdown table, one row per shape named (default S1 M1),
# with the CPU path the calls took: valgrind runs no AVX-512 instructions,
# so on its virtual processor a network never takes the avx512 path.
#   brimwend/benchmarks/forward_instructions.sh [build dir, default build] [shape...]
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
shapes=${*:-S1 M1}
cmake --build "$build" --parallel 2 --target brimwend_forward_calls >/dev/null
if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed: no instruction counts."
  exit 0
fi
out=$(mktemp)
replies=$(mktemp)
trap 'rm -f "$out" "$replies"' EXIT
# Empty when the program fails (no such shape).
instructions() {
  if log=$(valgrind --tool=callgrind --callgrind-out-file="$out" \
      "$build/brimwend_forward_calls" "$1" "$2" 2>&1 >"$replies"); then
    echo "$log" | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
  fi
}
# The path the last run's network took, from its DisableGPU reply.
path_taken() { sed -n 's/.*"path":"\([^"]*\)".*/\1/p' "$replies"; }
# The targets: at most this many instructions a call.
target() {
  case $1 in
    S1) echo 25000 ;;
    M1) echo 76000 ;;
  esac
}
echo "| shape | CPU path | instructions per call | target |"
echo "|---|---|---|---|"
for shape in $shapes; do
  few=$(instructions "$shape" 200)
  many=$(instructions "$shape" 1200)
  if [ -z "$few" ] || [ -z "$many" ]; then
    echo "| $shape | – | no count: no such shape? | – |"
    continue
  fi
  count=$(( (many - few) / 1000 ))
  most=$(target "$shape")
  if [ -z "$most" ]; then
    verdict="–"
  elif [ "$count" -le "$most" ]; then
    verdict="at most $most (met)"
  else
    verdict="at most $most (not met)"
  fi
  echo "| $shape | $(path_taken) | $count | $verdict |"
done
