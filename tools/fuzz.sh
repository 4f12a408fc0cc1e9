#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz and runs each one for
# FUZZ_SECONDS (default 30) from its seed corpus; any finding fails the script.
# A longer run: FUZZ_SECONDS=3600 tools/fuzz.sh [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DFUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz --target fuzzers --parallel "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in fuzz/corpus/*/; do targets+=("$(basename "$seeds")_fuzzer"); done
fi
for target in "${targets[@]}"; do
  name=${target%_fuzzer}
  found=build/fuzz/findings/$name
  work=build/fuzz/corpus/$name
  mkdir -p "$found" "$work"
  echo "fuzzing $target for ${seconds}s"
  # New inputs go to the work corpus; the seeds in the repository stay as they are.
  build/fuzz/"$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$found/" \
    "$work" "fuzz/corpus/$name" 2>build/fuzz/"$name".log \
    || { tail -n 40 build/fuzz/"$name".log; echo "$target: finding saved in $found" >&2; exit 1; }
done
echo "fuzzing: no findings"
