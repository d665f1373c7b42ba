#!/usr/bin/env bash
# Builds all targets and runs every test suite: Linux, Linux under ASan+UBSan, the 32-bit
# Windows product under Wine, and short fuzzing runs (scripts/fuzz-long.sh runs them for
# longer). With HV_TSAN_TESTS=1 it also runs the concurrency test programs under
# ThreadSanitizer (about 6 more minutes on two cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

# Each step's heading gives the seconds since the script started.
step() { printf '\n==== %s (at %d s)\n' "$*" "$SECONDS"; }

step "Linux build"
cmake --preset linux >/dev/null
cmake --build build/linux -j "$jobs"

step "Linux tests"
ctest --preset linux -j "$jobs"

step "Windows 32-bit product build"
cmake --preset win32 >/dev/null
cmake --build build/win32 -j "$jobs"
# A 32-bit, large-address-aware PE image for the console subsystem. (The headers are read whole first: grep -q
# would end the pipe early, and under pipefail objdump's SIGPIPE fails the step.)
pe_headers=$(i686-w64-mingw32-objdump -f -p build/win32/hyperv-plugin.exe)
grep -q "file format pei-i386" <<<"$pe_headers"
grep -q "^Subsystem.*(Windows CUI)" <<<"$pe_headers"
grep -q "large address aware" <<<"$pe_headers"

step "Windows tests under Wine (the 32-bit product)"
export WINEPREFIX=$root/build/win32/wineprefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
# A persistent wine server saves the start-up of every test program. It must not inherit
# this script's output, or whoever reads that output never sees it end. (The 64-bit server
# of Debian's wine serves a prefix that runs 32-bit and 64-bit programs alike.)
setsid /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 &
trap '/usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
/usr/lib/wine/wine cmd /c exit </dev/null >/dev/null 2>&1 || true  # prepares the prefix
ctest --preset win32 -j "$jobs"

step "Sanitizer build and tests"
cmake --preset asan >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j "$jobs"

if [[ ${HV_TSAN_TESTS:-0} == 1 ]]; then
  step "ThreadSanitizer build and the concurrency tests"
  # The test programs whose code runs threads: the WMI session, broadcast loops and reload, the
  # logger and log pipe, the pipes, the request server, start-up and stop, the child processes,
  # agent-sim; and the end-to-end program, in which agent-sim (its watcher and stop threads)
  # starts, asks and stops the plugin, both built under the preset too. Only these are built
  # (with the programs they start). A report stops the program that made it (halt_on_error in
  # the preset), so a race in the plugin or agent-sim fails the case that started them.
  # LargeHosts (the query budget of a 500-machine host) is left out: under ThreadSanitizer it
  # runs past the test time limit, and the threads it runs (the WMI session's) the others run too.
  tsan_areas=(lib/context lib/namedpipes lib/process lib/runtime lib/util lib/wmi src/broadcast src/cmd src/infrastructure
              src/repositories src/router src/util tools/agent-sim e2e)
  cmake --preset tsan >/dev/null
  cmake --build build/tsan -j "$jobs" --target $(printf 'test_%s ' "${tsan_areas[@]//\//_}")
  ctest --preset tsan -j "$jobs" -R "^($(IFS='|'; echo "${tsan_areas[*]}"))/" -E '^src/repositories/LargeHosts\.'
fi

if compgen -G "fuzz/*.cpp" >/dev/null; then
  step "Fuzzing (short runs)"
  cmake --preset fuzz >/dev/null
  targets=()
  for src in fuzz/*.cpp; do targets+=("fuzz_$(basename "$src" .cpp)"); done
  cmake --build build/fuzz -j "$jobs" --target "${targets[@]}"
  # One target per core at a time (each runs single-threaded for its full time); their last
  # lines are printed in order, and a target that fails fails the step.
  fuzz_logs=$(mktemp -d)
  run_fuzz_target() {  # <target> <log file>
    local corpus=fuzz/corpus/${1#fuzz_} work status=0
    work=$(mktemp -d)
    local args=("$work")
    [[ -d $corpus ]] && args+=("$corpus")
    build/fuzz/"$1" -max_total_time="${HV_FUZZ_SECONDS:-10}" -rss_limit_mb=2048 -print_final_stats=0 "${args[@]}" \
      >"$2" 2>&1 || status=$?
    rm -rf "$work"
    return "$status"
  }
  fuzz_failed=0
  for ((i = 0; i < ${#targets[@]}; i += jobs)); do
    batch=("${targets[@]:i:jobs}")
    pids=()
    for t in "${batch[@]}"; do
      run_fuzz_target "$t" "$fuzz_logs/$t.log" &
      pids+=($!)
    done
    for k in "${!batch[@]}"; do
      status=0
      wait "${pids[k]}" || status=$?
      echo "-- ${batch[k]}"
      tail -2 "$fuzz_logs/${batch[k]}.log"
      if ((status != 0)); then
        echo "${batch[k]}: exit status $status"
        fuzz_failed=1
      fi
    done
  done
  rm -rf "$fuzz_logs"
  ((fuzz_failed == 0))
fi

step "All suites passed"
