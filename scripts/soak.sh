#!/usr/bin/env bash
# Soak run: starts the plugin through agent-sim, sends every kind of request many times, each
# on a new connection, and prints the plugin's resident memory, descriptors (or, under Wine,
# the fresh-handle value: Wine counts no handles) and threads after a warm-up and after each
# kind. Flat figures mean nothing leaks per request.
#
#   scripts/soak.sh [--count N] [--timed-count N] [--warmup N] [--wine] [--kinds "K ..."]
#
#   --count N          requests of each kind (default 10000; 2000 with --wine)
#   --timed-count N    requests of the kinds that wait by design (performance and
#                      performancecounter: a 1 s counter sample; reload: 2 s); default: --count
#   --warmup N         requests of each kind before the first figures (default 50)
#   --wine             the Windows twin (build/win64) under wine64 instead of the Linux build
#   --kinds "K ..."    a subset of: version processes relations inventory performance
#                      performancecounter reload action notfound
#
# Needs the built programs: build/linux (agent-sim, hyperv-plugin, powershell-standin,
# proc-probe) or build/win64 (the same as .exe). Everything runs on this machine only (local
# pipes); the run stops the plugin with the shutdown request at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

count=
timed=
warmup=50
wine=0
kinds="version processes relations inventory performance performancecounter reload action notfound"
while (($#)); do
  case $1 in
    --count) count=$2; shift 2 ;;
    --timed-count) timed=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --wine) wine=1; shift ;;
    --kinds) kinds=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [[ -z $count ]]; then ((wine)) && count=2000 || count=10000; fi
[[ -n $timed ]] || timed=$count

# A start-action on a machine that already runs: the whole request path (Base64, JSON,
# PowerShell through the stand-in) without the power action's fixed waits.
action_body=$(printf '{"name":"HV01","guestName":"web01","actionType":"START-VM","createdBy":"soak"}' | base64 -w0)

declare -A path=(
  [version]=/hyperv/version [processes]=/hyperv/processes [relations]=/hyperv/relations
  [inventory]=/hyperv/inventory [performance]=/hyperv/performance
  [performancecounter]=/hyperv/performancecounter [reload]=/hyperv/reload
  [action]=/hyperv/action [notfound]=/hyperv/no-such-request)

work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work TMPDIR=$work
prefix=soak-$$
in_pipe="\\\\.\\pipe\\$prefix-in"
agent_pid=

if ((wine)); then
  bin=$root/build/win64
  export WINEPREFIX=$bin/wineprefix WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  setsid /usr/lib/wine/wineserver64 -p </dev/null >/dev/null 2>&1 &
  /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1 || true
  run() { /usr/lib/wine/wine64 "$bin/$1.exe" "${@:2}"; }
else
  bin=$root/build/linux
  run() { "$bin/$1" "${@:2}"; }
fi
for p in agent-sim hyperv-plugin proc-probe; do
  [[ -x $bin/$p || -f $bin/$p.exe ]] || { echo "soak: $bin/$p is not built" >&2; exit 1; }
done

cleanup() {
  if [[ -n $agent_pid ]] && kill -0 "$agent_pid" 2>/dev/null; then kill "$agent_pid" 2>/dev/null || true; fi
  ((wine)) && /usr/lib/wine/wineserver64 -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The plugin under agent-sim, for longer than any run takes; it is stopped by the shutdown
# request below.
agent=("$bin/agent-sim")
((wine)) && agent=(/usr/lib/wine/wine64 "$bin/agent-sim.exe")
"${agent[@]}" run --pipe-prefix "$prefix" --duration 86400 --quiet-log --format summary \
  </dev/null >"$work/agent.log" 2>&1 &
agent_pid=$!

plugin_id=
for _ in $(seq 1 600); do
  plugin_id=$(sed -n 's/^agent-sim: plugin process \([0-9]*\).*/\1/p' "$work/agent.log" | head -1)
  [[ -n $plugin_id ]] && run agent-sim request /hyperv/version --pipe "$in_pipe" >/dev/null 2>&1 && break
  plugin_id=
  sleep 0.5
done
[[ -n $plugin_id ]] || { echo "soak: the plugin did not start" >&2; cat "$work/agent.log" >&2; exit 1; }

probe() { run proc-probe "$plugin_id" | tr -d '\r'; }
figures=()
note() { figures+=("$(printf '%-28s %s' "$1" "$(probe)")"); echo "${figures[-1]}"; }

send() {  # kind n
  local n=$2 body=()
  [[ $1 == action ]] && body=(--body "$action_body")
  run agent-sim request "${path[$1]}" --pipe "$in_pipe" --repeat "$n" "${body[@]}" | tr -d '\r'
}

note "start"
for k in $kinds; do send "$k" "$warmup" >/dev/null; done
note "after warm-up ($warmup each)"
started=$(date +%s)
for k in $kinds; do
  n=$count
  [[ $k == performance || $k == performancecounter || $k == reload ]] && n=$timed
  send "$k" "$n"
  note "after $k ($n)"
done
elapsed=$(($(date +%s) - started))
note "end"

run agent-sim request /hyperv/shutdown --pipe "$in_pipe" >/dev/null || true
for _ in $(seq 1 150); do kill -0 "$agent_pid" 2>/dev/null || break; sleep 0.2; done
kill "$agent_pid" 2>/dev/null || true
wait "$agent_pid" 2>/dev/null || true
agent_pid=

printf '\n==== Soak figures (%s, %s s of requests)\n' "$( ((wine)) && echo 'Windows twin under Wine' || echo 'Linux')" "$elapsed"
printf '%s\n' "${figures[@]}"
