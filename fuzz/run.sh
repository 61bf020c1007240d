#!/usr/bin/env bash
# Runs each fuzz target for a bounded time.
#
# Usage: fuzz/run.sh BUILD_DIR SECONDS TARGET...
#
# Each target keeps its growing corpus in BUILD_DIR/corpus/TARGET, seeded from
# fuzz/corpus/TARGET, and writes any failing input to BUILD_DIR/artifacts/.
# The run fails when any target found a failure.
set -uo pipefail

build=$1 seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/artifacts"

failed=()
for target in "$@"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  seeds=()
  [ -d "$here/corpus/$target" ] && seeds=("$here/corpus/$target")
  dict=()
  [ -f "$here/$target.dict" ] && dict=("-dict=$here/$target.dict")
  log=$build/$target.log
  echo "== $target: $seconds s, corpus $corpus, log $log"
  "$build/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "${dict[@]}" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1
  status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$log" | tr '\n' ' '
  echo "corpus files: $(find "$corpus" -type f | wc -l)"
  if [ $status -ne 0 ]; then
    failed+=("$target")
    grep -A6 -E 'property broken|ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error' "$log" | head -20
    grep -E 'Test unit written to' "$log"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found failures in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing found nothing in $# targets"
