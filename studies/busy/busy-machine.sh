#!/usr/bin/env bash
# How the parallel modules behave when other processes take some of the cores
# they run on (make bench-busy). A fixed solve (studies/busy/busyRun.cpp: 300
# iterations, tolerances 0) runs on a set of CORES (taskset) while 0, 1 or 2
# of those cores (the first ones) each run a busy loop (`yes`, pinned to that
# core), under each OpenMP wait setting and with the threads bound, with
# OMP_NUM_THREADS = the cores of the set and = the cores left free. Prints a markdown table of each run's time over the idle
# run's (all cores of the set, default settings), and fails if any run's
# output differs in a single bit from the idle run's.
#
# Environment: BUILD (build directory, default build), CORES (a taskset list
# of 4 cores, default the last 4 online), ITERATIONS (default 300), REPEATS
# (runs per setting, the fastest counts; default 3, fewer where they take
# over 10 s), CASES (a ';'-separated list of solves, default the three below).
set -euo pipefail

BUILD=${BUILD:-build}
RUN="$BUILD/studies/tvprox_busy_run"
ITERATIONS=${ITERATIONS:-300}
REPEATS=${REPEATS:-3}
CASES=${CASES:-"planarproxpar 64 64;planarproxpar 512 512;volumeproxpar 64 64 64"}
if [[ -z "${CORES:-}" ]]; then
  last=$(( $(nproc --all) - 1 ))
  CORES="$(( last - 3 ))-$last"
fi
if [[ ! -x "$RUN" ]]; then
  echo "busy-machine.sh: $RUN is missing (cmake --build $BUILD --target tvprox_busy_run)" >&2
  exit 1
fi

# The cores of the set, one per word.
coreList=()
for part in ${CORES//,/ }; do
  if [[ "$part" == *-* ]]; then
    for ((c = ${part%-*}; c <= ${part#*-}; ++c)); do coreList+=("$c"); done
  else
    coreList+=("$part")
  fi
done
cores=${#coreList[@]}

# The settings compared: label and environment. The runtime's defaults; its
# waiting threads sleeping at once, spinning without end, spinning about ten
# microseconds; and its threads bound to the cores in order.
policyLabels=("default" "OMP_WAIT_POLICY=passive" "OMP_WAIT_POLICY=active" "GOMP_SPINCOUNT=10000"
              "OMP_PROC_BIND=true")
policyEnv=("" "OMP_WAIT_POLICY=passive" "OMP_WAIT_POLICY=active" "GOMP_SPINCOUNT=10000" "OMP_PROC_BIND=true")

busyPids=()
stopBusy() {
  for pid in "${busyPids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  busyPids=()
}
trap stopBusy EXIT

# solve THREADS POLICY_INDEX CASE...: prints "seconds hash"
solve() {
  local threads=$1 policy=$2
  shift 2
  local line
  line=$(env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT -u OMP_PROC_BIND -u OMP_PLACES \
             OMP_NUM_THREADS="$threads" ${policyEnv[$policy]} \
             taskset -c "$CORES" "$RUN" "$@" "$ITERATIONS" "$REPEATS")
  set -- $line
  echo "$2 ${10}"
}

echo "Cores $CORES ($cores), $ITERATIONS iterations, fastest of $REPEATS runs; each figure is the run's time"
echo "over the idle run's (no busy core, OMP_NUM_THREADS=$cores, default wait policy)."
echo
header="| solve | busy cores | OMP_NUM_THREADS |"
rule="|---|---|---|"
for label in "${policyLabels[@]}"; do
  header+=" $label |"
  rule+="---|"
done
echo "$header"
echo "$rule"

status=0
IFS=';' read -ra caseList <<< "$CASES"
for c in "${caseList[@]}"; do
  read -ra args <<< "$c"
  read -r idle idleHash <<< "$(solve "$cores" 0 "${args[@]}")"
  read -r serial serialHash <<< "$(solve 1 0 "${args[@]}")"
  blanks=$(printf ' |%.0s' $(seq 2 "${#policyLabels[@]}"))
  echo "| ${args[*]} (idle: $(printf '%.3f' "$idle") s) | 0 | 1 | $(awk -v a="$serial" -v b="$idle" 'BEGIN { printf "%.2f", a / b }') |$blanks"
  [[ "$serialHash" == "$idleHash" ]] || { echo "busy-machine.sh: ${args[*]} at 1 thread differs" >&2; status=1; }
  for busy in 0 1 2; do
    for ((b = 0; b < busy; ++b)); do
      taskset -c "${coreList[$b]}" yes > /dev/null &
      busyPids+=("$!")
    done
    threadChoices=("$cores")
    (( busy > 0 )) && threadChoices+=("$(( cores - busy ))")
    for threads in "${threadChoices[@]}"; do
      row="| ${args[*]} | $busy | $threads |"
      for p in "${!policyLabels[@]}"; do
        if (( busy == 0 && p == 0 )); then
          seconds=$idle hash=$idleHash  # the idle run itself
        else
          read -r seconds hash <<< "$(solve "$threads" "$p" "${args[@]}")"
        fi
        if [[ "$hash" != "$idleHash" ]]; then
          echo "busy-machine.sh: ${args[*]} with $busy busy, $threads threads, ${policyLabels[$p]} differs" >&2
          status=1
        fi
        row+=" $(awk -v a="$seconds" -v b="$idle" 'BEGIN { printf "%.2f", a / b }') |"
      done
      echo "$row"
    done
    stopBusy
  done
done
exit $status
