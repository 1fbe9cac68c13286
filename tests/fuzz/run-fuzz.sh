#!/usr/bin/env bash
# Runs one fuzz target from a copy of its seed corpus; a crash or a leak
# leaves its input in WORK/crashes and fails.
#   tests/fuzz/run-fuzz.sh FUZZER SEEDS WORK SECONDS [RUNS]
#     SECONDS  the longest it runs
#     RUNS     inputs to try, from a fixed seed (the same work each time)
#   tests/fuzz/run-fuzz.sh all SECONDS [BUILD]
#     each target of BUILD (build/native by default) for SECONDS, four at once
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
-h | --help) usage; exit 0 ;;
all)
  [ $# -ge 2 ] && [ $# -le 3 ] || { usage >&2; exit 2; }
  build=$(cd "${3:-$here/../../build/native}" && pwd)
  status=0 pids=() names=()
  for fuzzer in "$build"/bin/*_fuzz; do
    name=$(basename "$fuzzer" _fuzz)
    "$0" "$fuzzer" "$here/corpus/$name" "$build/fuzz/$name" "$2" > "$build/fuzz-$name.log" 2>&1 &
    pids+=($!) names+=("$name")
    while [ "$(jobs -rp | wc -l)" -ge 4 ]; do sleep 1; done
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then result=ok; else result=FAILED status=1; fi
    echo "${names[$i]}: $result, $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-${names[$i]}.log" | grep -o '[0-9]*$') runs (log $build/fuzz-${names[$i]}.log)"
  done
  exit $status
  ;;
esac
[ $# -ge 4 ] && [ $# -le 5 ] || { usage >&2; exit 2; }
fuzzer=$1 seeds=$2 work=$3 seconds=$4 runs=${5:-}
rm -rf "$work/corpus" && mkdir -p "$work/corpus" "$work/crashes"
find "$seeds" -maxdepth 1 -type f -exec cp {} "$work/corpus/" \;
limits=(-max_total_time="$seconds")
[ -z "$runs" ] || limits+=(-runs="$runs" -seed=1)
"$fuzzer" "${limits[@]}" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/crashes/" -print_final_stats=1 "$work/corpus" 2>&1 | tail -n 20
