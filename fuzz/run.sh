#!/usr/bin/env bash
# Runs every fuzz target of the clang tree BUILD for SECONDS each, one after
# the other, starting from the kept inputs in fuzz/corpus/<target>/, and
# prints the executions of each. Stops at the first target that finds a
# fault: its log and the input that broke it are left in BUILD.
set -u
build="$1"
seconds="$2"
here="$(cd "$(dirname "$0")" && pwd)"
for target in "$build"/fuzz/fuzz_*; do
  name="${target##*/fuzz_}"
  work="$build/corpus/$name"
  log="$build/$name.log"
  mkdir -p "$work"
  options=(-max_total_time="$seconds" -timeout=30 -print_final_stats=1 -artifact_prefix="$build/$name-")
  if [ -f "$here/$name.dict" ]; then options+=(-dict="$here/$name.dict"); fi
  status=0
  "$target" "${options[@]}" "$work" "$here/corpus/$name" >"$log" 2>&1 || status=$?
  echo "== $name: $(grep -E '^stat::number_of_executed_units' "$log" | grep -oE '[0-9]+$' || echo '?') executions in $seconds s"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    echo "fuzz_$name found a fault (exit $status); see $log"
    exit 1
  fi
done
