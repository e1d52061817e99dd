#!/usr/bin/env bash
# Runs one fuzz target for a bounded time: the checked-in seeds first, then
# mutations of them. New inputs go to WORK/corpus, a failing input to
# WORK/artifacts. Prints the number of executions; fails on any report.
# FUZZ_SECONDS in the environment overrides SECONDS (make fuzz).
#   run.sh TARGET SEEDS WORK SECONDS [libFuzzer options...]
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=${FUZZ_SECONDS:-$4}
shift 4
mkdir -p "$work/corpus" "$work/artifacts"
log="$work/log"
if ! "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
     -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "$seeds" >"$log" 2>&1; then
  # The report itself, not the progress lines before it.
  first=$(grep -a -n -m 1 -E 'ERROR|runtime error|fuzz: ' "$log" | cut -d: -f1 || true)
  tail -n "+${first:-1}" "$log" | head -n 60 || true
  echo "$(basename "$target"): FAILED; the failing input is in $work/artifacts/" >&2
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
echo "$(basename "$target"): $runs executions in ${seconds} s, corpus $(ls "$work/corpus" | wc -l) new + $(ls "$seeds" | wc -l) seeds, no report"
