#!/usr/bin/env bash
# Runs every fuzzer of the fuzz preset for SECONDS each (default 60), all at
# once, each from a scratch copy of its committed seed corpus. On a crash it
# prints the reproducing input and fails; rerun it with
# `build/fuzz/NAME_fuzzer FILE`.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
names=(conversion generation config)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pids=()
for name in "${names[@]}"; do
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  cp fuzz/corpus/"$name"/* "$work/$name/corpus/"
  echo "== ${name}_fuzzer for ${seconds} s"
  "build/fuzz/${name}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" > "$work/$name/log" 2>&1 &
  pids+=($!)
done
status=0
for k in "${!names[@]}"; do
  name="${names[$k]}"
  if ! wait "${pids[$k]}"; then
    status=1
    echo "== ${name}_fuzzer failed"
    tail -n 60 "$work/$name/log"
    for input in "$work/$name/artifacts"/*; do
      [ -e "$input" ] || continue
      echo "== reproducing input for ${name}_fuzzer: $(basename "$input") ($(wc -c < "$input") bytes)"
      od -A d -t x1z -v "$input" | head -n 64
    done
  else
    echo "== ${name}_fuzzer"
    grep -E '^(stat::number_of_executed_units|Done)' "$work/$name/log" || true
  fi
done
exit "$status"
