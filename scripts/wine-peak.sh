#!/usr/bin/env bash
# The peak memory one inventory request adds to the Windows plugin under Wine, on a generated
# host of real size (sim-gen --real-size):
#
#   scripts/wine-peak.sh [--vms N] [--mode bulk|perVM] [--windows DIR] [--linux DIR]
#
# The plugin of the Windows build DIR (default build/win32, the 32-bit product) runs with its
# agent-sim on the simulated host through scripts/wine-host.sh, with broadcasts off. Its
# queries go through the simulated WMI provider as a WMI client's do on Windows: the
# provider's COM objects (hv-wmi-sim.dll) live in the plugin's process and hold the rows
# delivered to it, while the host and the evaluation of the queries live in the provider host
# process (hv-wmi-simhost.exe) that the plugin's first query starts. A relations request
# first loads the host into the provider host; then the plugin process's peak resident size
# is reset to its resident size (/proc/<pid>/clear_refs), one inventory request is sent, and
# the peak is read back (VmHWM): what the request added to the plugin's process, the rows
# delivered to it included and the provider host's own work not (a report that takes longer
# than agent-sim waits for an answer is followed until the plugin is idle again). The
# provider host's resident size and peak are printed beside it, for reference. The host is
# made by the Linux build's sim-gen (default build/linux). Not a test.
set -euo pipefail

vms=100
mode=bulk
root=$(cd "$(dirname "$0")/.." && pwd)
windows=$root/build/win32
linux=$root/build/linux
while (($#)); do
  case $1 in
    --vms) vms=$2; shift 2 ;;
    --mode) mode=$2; shift 2 ;;
    --windows) windows=$2; shift 2 ;;
    --linux) linux=$2; shift 2 ;;
    *) echo "usage: $0 [--vms N] [--mode bulk|perVM] [--windows DIR] [--linux DIR]" >&2; exit 2 ;;
  esac
done
for f in "$windows/agent-sim.exe" "$windows/hyperv-plugin.exe" "$linux/sim-gen" "$linux/agent-sim"; do
  [[ -f $f ]] || { echo "$f: not built" >&2; exit 2; }
done

work=$(mktemp -d)
agent=""
plugin=""
agent_exe=""
cleanup() {
  # Only the processes this script started, by their ids.
  [[ -n $plugin ]] && kill "$plugin" 2>/dev/null || true
  [[ -n $agent_exe ]] && kill "$agent_exe" 2>/dev/null || true
  [[ -n $agent ]] && wait "$agent" 2>/dev/null || true
  rm -rf -- "$work"
}
trap cleanup EXIT

"$linux/sim-gen" --vms "$vms" --real-size --out "$work/host.json"
"$linux/agent-sim" config | python3 -c '
import json, sys
c = json.load(sys.stdin)
c["broadcastInterval"] = {k: "24h" for k in c["broadcastInterval"]}
c["collectionMode"] = sys.argv[1]
c["logLevel"] = "info"
json.dump(c, sys.stdout)' "$mode" >"$work/config.json"

prefix=hv-peak-$$
pipe="\\\\.\\pipe\\$prefix-in"
host() { "$root/scripts/wine-host.sh" "$work/host.json" -- "$@"; }
host "$windows/agent-sim.exe" run --plugin "$windows/hyperv-plugin.exe" --config "$work/config.json" \
  --pipe-prefix "$prefix" --duration 1800 --quiet-log >"$work/agent.out" 2>&1 &
agent=$!

# The Linux process of a Windows program of this run: its command line names the program
# and the run's pipe prefix.
find_process() {
  local p
  for p in /proc/[0-9]*; do
    { head -z -n1 "$p/cmdline" | tr -d '\0' | grep -qi -- "$1\$" &&
      tr '\0' ' ' <"$p/cmdline" | grep -q -- "$prefix"; } 2>/dev/null || continue
    echo "${p#/proc/}"
    return 0
  done
  return 1
}
status_kib() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }
# The provider host of this run: hv-wmi-simhost.exe serving this run's host file (Wine hands
# the Windows environment, HYPERV_SIM_HOST included, to the process's own).
host_setting="HYPERV_SIM_HOST=Z:$(realpath -m -- "$work/host.json" | tr / '\\')"
provider_host() {
  local p
  for p in /proc/[0-9]*; do
    { head -z -n1 "$p/cmdline" | tr -d '\0' | grep -qi 'hv-wmi-simhost\.exe$' &&
      tr '\0' '\n' <"$p/environ" | grep -qxF -- "$host_setting"; } 2>/dev/null || continue
    echo "${p#/proc/}"
    return 0
  done
  return 1
}

for _ in $(seq 1 600); do
  plugin=$(find_process 'hyperv-plugin\.exe' || true)
  agent_exe=$(find_process 'agent-sim\.exe' || true)
  [[ -n $plugin ]] && break
  sleep 0.2
done
[[ -n $plugin ]] || { echo "the plugin did not start" >&2; cat "$work/agent.out" >&2; exit 1; }

# Warm-up: the provider host starts and reads the host on the first query.
for _ in $(seq 1 60); do
  host "$windows/agent-sim.exe" request /hyperv/relations --pipe "$pipe" >"$work/relations.out" 2>&1 && break
  sleep 1
done
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$plugin/stat"; }

# One inventory request with the peak reset just before it; $1 names it in the line printed.
measure() {
  local rss hwm start end last now answer bytes
  sleep 1
  echo 5 >"/proc/$plugin/clear_refs"
  rss=$(status_kib "$plugin" VmRSS)
  start=$(date +%s.%N)
  host "$windows/agent-sim.exe" request /hyperv/inventory --pipe "$pipe" >"$work/inventory.out" 2>&1 || true
  end=$(date +%s.%N)
  # agent-sim gives up on an answer after 10 s; the report goes on until the plugin is idle
  # again (its CPU time stands still for two seconds).
  last=$(cpu_ticks)
  for _ in $(seq 1 3600); do
    sleep 2
    now=$(cpu_ticks)
    [[ $now == "$last" ]] && break
    last=$now
    end=$(date +%s.%N)
  done
  hwm=$(status_kib "$plugin" VmHWM)
  answer=$(head -c 300 "$work/inventory.out" | tr '\n' ' ' | cut -c1-120)
  bytes=$(wc -c <"$work/inventory.out")
  awk -v what="$1" -v vms="$vms" -v mode="$mode" -v rss="$rss" -v hwm="$hwm" -v s="$start" -v e="$end" -v b="$bytes" \
    'BEGIN { printf "wine %d VMs %s, %s inventory: resident %.1f MiB before, it adds %.1f MiB to the peak (%.1f s, %d bytes of answer)\n",
             vms, mode, what, rss / 1024, (hwm - rss) / 1024, e - s, b }'
  local simhost
  if simhost=$(provider_host); then
    awk -v rss="$(status_kib "$simhost" VmRSS)" -v hwm="$(status_kib "$simhost" VmHWM)" \
      'BEGIN { printf "  the provider host process: resident %.1f MiB, peak %.1f MiB\n", rss / 1024, hwm / 1024 }'
  else
    echo "  (no provider host process of this run found)" >&2
  fi
  grep -q '"guests"' "$work/inventory.out" ||
    echo "  (no inventory in agent-sim's answer; the time is until the plugin went idle): $answer" >&2
}
# The first inventory also pays what the plugin and the provider's COM objects do once per
# process for the classes it reads; the second adds only what does not fit in the heap the first one left
# (Wine's heap keeps what was freed), so the first is the figure to compare with Linux.
measure first
measure second
host "$windows/agent-sim.exe" request /hyperv/shutdown --pipe "$pipe" >/dev/null 2>&1 || true
