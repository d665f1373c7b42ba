#!/usr/bin/env bash
# Long fuzzing runs: builds the libFuzzer targets optimised (preset `fuzz-long`) and runs
# each one in turn, at the lowest scheduling priority, for a given time or number of executions.
#
#   scripts/fuzz-long.sh [--seconds N | --runs N] [--jobs J] [TARGET...] [-- LIBFUZZER-FLAG...]
#
#   --seconds N   time per target (default 600)
#   --runs N      executions per target instead of a time (e.g. 10000000)
#   --jobs J      parallel build jobs (default 2)
#   TARGET        names such as http_request or fuzz_http_request (default: every fuzz/*.cpp)
#   -- FLAGS      passed to every target (e.g. -entropic=0, which speeds up the targets that
#                 link much instrumented code, or -max_len=4096)
#
# Each target starts from its seed corpus (fuzz/corpus/<name>/), copied into
# build/fuzz-long/runs/<name>/corpus so the repository's seeds stay small; new inputs found are
# kept there for the next run. A crash stops that target, leaves the input in
# build/fuzz-long/runs/<name>/ (crash-*, leak-*, timeout-*) and makes the script fail at the end.
# The last lines print each target's execution count, its rate and the result.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
runs=
jobs=2
targets=()
extra=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("fuzz_${1#fuzz_}"); shift ;;
  esac
done
if ((${#targets[@]} == 0)); then
  for src in fuzz/*.cpp; do targets+=("fuzz_$(basename "$src" .cpp)"); done
fi

cmake --preset fuzz-long >/dev/null
nice -n 19 cmake --build build/fuzz-long -j "$jobs" --target "${targets[@]}"

limit=(-max_total_time="$seconds")
span="$seconds s"
if [[ -n $runs ]]; then
  limit=(-runs="$runs")
  span="$runs runs"
fi

summary=()
failed=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  work=build/fuzz-long/runs/$name
  mkdir -p "$work/corpus"
  [[ -d fuzz/corpus/$name ]] && cp -n fuzz/corpus/"$name"/* "$work/corpus/" 2>/dev/null || true
  log=$work/last.log
  echo "-- $name ($span), log $log"
  set +e
  nice -n 19 "build/fuzz-long/$t" "${limit[@]}" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -print_funcs=0 "${extra[@]}" \
    -artifact_prefix="$work/" "$work/corpus" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if ((rc == 0)); then result=ok; else result="FAILED (exit $rc, see $log)"; failed=1; fi
  summary+=("$(printf '%-20s %12s executions %8s/s %6s s  %s' "$name" "${execs:-?}" "${rate:-?}" "${secs:-?}" "$result")")
  ((rc == 0)) || tail -30 "$log"
done

printf '\n==== Fuzzing summary\n'
printf '%s\n' "${summary[@]}"
exit "$failed"
