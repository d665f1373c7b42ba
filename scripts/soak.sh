#!/usr/bin/env bash
# Soak run: starts the plugin through agent-sim, sends every kind of request many times, each
# on a new connection, and prints the plugin's resident memory, descriptors (or, under Wine,
# the fresh-handle value: Wine counts no handles) and threads after a warm-up and after each
# kind. Flat figures mean nothing leaks per request.
#
#   scripts/soak.sh [--count N] [--timed-count N] [--warmup N] [--wine] [--host FILE | --vms N]
#                   [--kinds "K ..."]
#
#   --count N          requests of each kind (default 10000; 2000 with --wine)
#   --timed-count N    requests of the slow kinds: those that wait by design (performance and
#                      performancecounter: a 1 s counter sample; reload: 2 s) and those whose
#                      first requests took a second or more (an inventory of a large host
#                      under Wine, say); default: --count (100 with --wine)
#   --warmup N         requests of each kind before the first figures (default 50; a tenth
#                      of it, at least 2, for the slow kinds)
#   --wine             the Windows product (build/win32) under Wine instead of the Linux build
#   --host FILE        the simulated host the plugin reads (a fixture file); under Wine it is
#                      served through the simulated WMI provider by scripts/wine-host.sh, in
#                      that script's prefix (build/win32/wine-host)
#   --vms N            a host of N virtual machines made by build/linux/sim-gen --vms N
#                      (--seed S: its seed, default 1)
#   --kinds "K ..."    a subset of: version processes relations inventory performance
#                      performancecounter reload action notfound
#
# Without --host or --vms the Linux plugin serves its built-in demo host and the Windows plugin
# runs in a plain prefix, where no Hyper-V namespace exists (its inventory and relations
# answer with errors). The power action is a start of a running machine: the demo host's
# web01, or the first running machine of the given host.
#
#   scripts/soak.sh --wine --vms 50                      # 2,000 of each fast kind, 100 of each slow
#
# Needs the built programs: build/linux (agent-sim, hyperv-plugin, powershell-standin,
# proc-probe) or build/win32 (the same as .exe, and hv-wmi-sim.dll with --host or --vms);
# build/linux/sim-gen for --vms. Everything runs on this machine only (local pipes); the run
# stops the plugin with the shutdown request at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

count=
timed=
warmup=50
wine=0
host=
vms=
seed=1
kinds="version processes relations inventory performance performancecounter reload action notfound"
while (($#)); do
  case $1 in
    --count) count=$2; shift 2 ;;
    --timed-count) timed=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --wine) wine=1; shift ;;
    --host) host=$2; shift 2 ;;
    --vms) vms=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --kinds) kinds=$2; shift 2 ;;
    -h|--help) sed -n '2,37p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [[ -z $count ]]; then ((wine)) && count=2000 || count=10000; fi
if [[ -z $timed ]]; then ((wine)) && timed=100 || timed=$count; fi
[[ -n $host && -n $vms ]] && { echo "soak: give --host or --vms, not both" >&2; exit 2; }
[[ -z $host || -f $host ]] || { echo "soak: $host: no such file" >&2; exit 2; }
[[ -z $host ]] || host=$(realpath -- "$host")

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

if [[ -n $vms ]]; then
  [[ -x $root/build/linux/sim-gen ]] || { echo "soak: build/linux/sim-gen is not built" >&2; exit 1; }
  host=$work/host-$vms.json
  "$root/build/linux/sim-gen" --vms "$vms" --seed "$seed" --out "$host"
fi

# A start-action on a machine that already runs: the whole request path (Base64, JSON,
# PowerShell through the stand-in) without the power action's fixed waits.
host_name=HV01
guest=web01
if [[ -n $host ]]; then
  read -r host_name guest < <(python3 - "$host" <<'PY'
import json, sys
h = json.load(open(sys.argv[1]))
ns = {k.lower(): v for k, v in h.get("wmi", {}).items()}
cls = {k.lower(): v for k, v in ns.get("root\\virtualization\\v2", ns.get("root\\virtualization", {})).items()}
rows = cls.get("msvm_computersystem", {}).get("instances", [])
vm = next((r for r in rows if r.get("Caption") == "Virtual Machine" and str(r.get("EnabledState")) == "2"), {})
print(h.get("hostName", "HV01"), vm.get("ElementName", "none"))
PY
)
fi
action_body=$(printf '{"name":"%s","guestName":"%s","actionType":"START-VM","createdBy":"soak"}' "$host_name" "$guest" | base64 -w0)

if ((wine)); then
  bin=$root/build/win32
  export WINEDEBUG=-all
  if [[ -n $host ]]; then
    # wine-host.sh's prefix, where the simulated WMI provider is registered.
    export WINEPREFIX=$bin/wine-host HV_WINE_HOST_PREFIX=$bin/wine-host
  else
    export WINEPREFIX=$bin/wineprefix
  fi
  mkdir -p "$WINEPREFIX"
  setsid /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 &
  /usr/lib/wine/wine cmd /c exit </dev/null >/dev/null 2>&1 || true
  run() { /usr/lib/wine/wine "$bin/$1.exe" "${@:2}"; }
else
  bin=$root/build/linux
  run() { "$bin/$1" "${@:2}"; }
  [[ -z $host ]] || export HYPERV_SIM_HOST=$host
fi
for p in agent-sim hyperv-plugin proc-probe; do
  [[ -x $bin/$p || -f $bin/$p.exe ]] || { echo "soak: $bin/$p is not built" >&2; exit 1; }
done

cleanup() {
  if [[ -n $agent_pid ]] && kill -0 "$agent_pid" 2>/dev/null; then kill "$agent_pid" 2>/dev/null || true; fi
  ((wine)) && /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The plugin under agent-sim, for longer than any run takes; it is stopped by the shutdown
# request below.
agent=("$bin/agent-sim")
if ((wine)) && [[ -n $host ]]; then
  agent=("$root/scripts/wine-host.sh" "$host" -- "$bin/agent-sim.exe")
elif ((wine)); then
  agent=(/usr/lib/wine/wine "$bin/agent-sim.exe")
fi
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
note() { figures+=("$(printf '%-40s %s' "$1" "$(probe)")"); echo "${figures[-1]}"; }

send() {  # kind n
  local n=$2 body=()
  [[ $1 == action ]] && body=(--body "$action_body")
  run agent-sim request "${path[$1]}" --pipe "$in_pipe" --repeat "$n" "${body[@]}" | tr -d '\r'
}

# The median round trip in microseconds that agent-sim printed ("... median 1234.5 us, ..." or
# "... median 1.2e+06 us, ...").
median_us() { sed -n 's/.* median \([0-9.e+-]*\) us.*/\1/p' | head -1; }

echo "soak: host ${host:-(built-in or none)}; action on $host_name/$guest"
note "start"
declare -A slow=([performance]=1 [performancecounter]=1 [reload]=1)
for k in $kinds; do
  if [[ -z ${slow[$k]:-} ]]; then
    m=$(send "$k" 5 | median_us)  # the median, so one or two slow first starts count little
    if [[ -n $m ]] && awk -v m="$m" 'BEGIN { exit !(m >= 1000000) }'; then slow[$k]=1; fi
    echo "soak: $k: first round trips, median ${m:-?} us${slow[$k]:+: a slow kind}"
  fi
  w=$warmup
  [[ -n ${slow[$k]:-} ]] && w=$(((warmup + 9) / 10 < 2 ? 2 : (warmup + 9) / 10))
  send "$k" "$w" >/dev/null
done
note "after warm-up"
started=$(date +%s)
for k in $kinds; do
  n=$count
  [[ -n ${slow[$k]:-} ]] && n=$timed
  t=$(date +%s)
  send "$k" "$n"
  note "after $k ($n, $(($(date +%s) - t)) s)"
done
elapsed=$(($(date +%s) - started))
note "end"

run agent-sim request /hyperv/shutdown --pipe "$in_pipe" >/dev/null || true
for _ in $(seq 1 150); do kill -0 "$agent_pid" 2>/dev/null || break; sleep 0.2; done
kill "$agent_pid" 2>/dev/null || true
wait "$agent_pid" 2>/dev/null || true
agent_pid=

printf '\n==== Soak figures (%s, host %s, %s s of requests)\n' "$( ((wine)) && echo 'Windows twin under Wine' || echo 'Linux')" \
  "$([[ -n $vms ]] && echo "of $vms generated VMs" || echo "${host:-built-in}")" "$elapsed"
printf '%s\n' "${figures[@]}"
