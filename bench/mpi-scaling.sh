#!/usr/bin/env bash
# morvane-mpi on one machine against morvane-gen on all its CPUs: whole
# processes, best of REPEATS, the programs taking turns so that both see the
# same machine. mpiexec's own start-up (launching the ranks, MPI_Init) is
# measured apart, on a 16 x 16 map, and taken off, so that the overhead
# shown is that of sharing the map: ghost rows computed twice, exchanges,
# and ranks waiting for each other at every refresh.
#   bench/mpi-scaling.sh [BUILD_DIR] [REPEATS]     (BUILD_DIR: build/mpi)
set -euo pipefail
build="${1:-build/mpi}"
repeats="${2:-3}"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_rmaps_base_oversubscribe=1 \
  OMPI_MCA_hwloc_base_binding_policy=none
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ranks=(2 4 8)
workloads=("4096 4096 256" "4096 4096 2048")

# seconds COMMAND...: the wall time of one run.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

declare -A best
run() {  # key COMMAND...
  local key=$1
  shift
  best[$key]=$(min "${best[$key]:-}" "$(seconds "$@")")
}

for ((k = 0; k < repeats; k++)); do
  run "gen fixed" "$build/morvane-gen" -q "$work/g.r16" 16 16 1
  for n in "${ranks[@]}"; do run "mpi$n fixed" mpiexec -n "$n" "$build/morvane-mpi" -q "$work/m.r16" 16 16 1; done
  for w in "${workloads[@]}"; do
    # shellcheck disable=SC2086
    run "gen $w" "$build/morvane-gen" -q "$work/g.r16" $w
    for n in "${ranks[@]}"; do
      # shellcheck disable=SC2086
      run "mpi$n $w" mpiexec -n "$n" "$build/morvane-mpi" -q "$work/m.r16" $w
    done
  done
done

echo "$(nproc) CPUs; best of $repeats; times less each program's start-up on a 16 x 16 map"
printf "start-up: morvane-gen %.2f s" "${best[gen fixed]}"
for n in "${ranks[@]}"; do printf ", mpiexec -n %s morvane-mpi %.2f s" "$n" "${best[mpi$n fixed]}"; done
echo
printf "%-16s %-22s %8s %10s\n" workload program seconds "vs gen"
for w in "${workloads[@]}"; do
  gen=$(echo "${best[gen $w]} - ${best[gen fixed]}" | bc -l)
  printf "%-16s %-22s %8.3f %10s\n" "${w// /x}" "morvane-gen" "$gen" "1"
  for n in "${ranks[@]}"; do
    net=$(echo "${best[mpi$n $w]} - ${best[mpi$n fixed]}" | bc -l)
    printf "%-16s %-22s %8.3f %9.2fx\n" "${w// /x}" "morvane-mpi, $n ranks" "$net" "$(echo "$net / $gen" | bc -l)"
  done
done

# What each rank sends per refresh against what it computes in between.
echo
for n in "${ranks[@]}"; do
  # shellcheck disable=SC2086
  line=$(mpiexec -n "$n" "$build/morvane-mpi" "$work/m.r16" ${workloads[0]} 2>&1 >/dev/null | head -1)
  echo "${line#morvane-mpi: }"
done
