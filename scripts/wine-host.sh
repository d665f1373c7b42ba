#!/usr/bin/env bash
# Runs a Windows program under Wine on a simulated Hyper-V host:
#
#   scripts/wine-host.sh FIXTURE -- COMMAND [ARGS...]
#
# FIXTURE is a simulated-host file as on Linux (HYPERV_SIM_HOST; "" = the built-in demo
# host); COMMAND a Windows program given by its path on this machine, run with ARGS in the
# current folder. Its exit status is this script's.
#
# The program runs in a Wine prefix of its own (made on first use, then reused) where the
# simulated WMI provider, hv-wmi-sim.dll, is registered for the WMI locator class, so the
# program's own COM calls (CoCreateInstance -> ConnectServer -> ExecQuery -> Next -> Get)
# read the fixture's namespaces, classes and rows. The provider is the one beside COMMAND,
# else the one in build/win32 (32-bit programs) or build/win64 (64-bit ones); the prefix is
# wine-host/ beside it. HV_WMI_SIM_DLL and HV_WINE_HOST_PREFIX choose others. Every other
# variable passes through (HYPERV_SIM_WMI_DEADLINE_MS, for instance).
set -euo pipefail

usage() {
  echo "usage: $0 FIXTURE -- COMMAND [ARGS...]" >&2
  exit 2
}
(($# >= 3)) && [[ $2 == -- ]] || usage
fixture=$1
command=$3
shift 3
root=$(cd "$(dirname "$0")/.." && pwd)

# A Windows path for a file of this machine: Wine's drive Z: is the root folder.
windows_path() {
  local path
  path=$(realpath -m -- "$1")
  printf 'Z:%s' "${path//\//\\}"
}

# The machine type of a PE image: i386 or amd64.
pe_machine() {
  local offset machine
  offset=$(od -An -t u4 -j 60 -N 4 -- "$1" | tr -d ' ')
  machine=$(od -An -t x2 -j $((offset + 4)) -N 2 -- "$1" | tr -d ' ')
  case $machine in
    014c) echo i386 ;;
    8664) echo amd64 ;;
    *) echo "$1: not a 32-bit or 64-bit x86 Windows program (machine $machine)" >&2; return 1 ;;
  esac
}

[[ -f $command ]] || { echo "$command: no such program" >&2; exit 127; }
if [[ -n $fixture ]]; then
  [[ -f $fixture ]] || { echo "$fixture: no such simulated-host file" >&2; exit 2; }
fi
machine=$(pe_machine "$command")
if [[ $machine == i386 ]]; then
  loader=/usr/lib/wine/wine
  view=/reg:32
  build=$root/build/win32
else
  loader=/usr/lib/wine/wine64
  view=/reg:64
  build=$root/build/win64
fi

dll=${HV_WMI_SIM_DLL:-}
if [[ -z $dll ]]; then
  for candidate in "$(dirname "$command")/hv-wmi-sim.dll" "$build/hv-wmi-sim.dll"; do
    if [[ -f $candidate ]] && [[ $(pe_machine "$candidate") == "$machine" ]]; then
      dll=$candidate
      break
    fi
  done
fi
if [[ -z $dll || ! -f $dll ]]; then
  echo "no $machine hv-wmi-sim.dll beside $command or in $build: build the target hv-wmi-sim" >&2
  exit 2
fi
dll=$(realpath -- "$dll")

export WINEPREFIX=${HV_WINE_HOST_PREFIX:-$(dirname "$dll")/wine-host}
export WINEDEBUG=${WINEDEBUG:--all}
mkdir -p "$WINEPREFIX"

# Prepare the prefix once per provider file: create it, register the provider in the
# registry view of its bitness. A lock keeps parallel callers from preparing it twice.
registration="$dll $view"
marker=$WINEPREFIX/hv-wmi-sim.registered
if [[ ! -f $marker || $(<"$marker") != "$registration" ]]; then
  exec 9>"$WINEPREFIX/.prepare.lock"
  flock 9
  if [[ ! -f $marker || $(<"$marker") != "$registration" ]]; then
    /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
    key='HKLM\Software\Classes\CLSID\{4590F811-1D3A-11D0-891F-00AA004B2E24}\InprocServer32'
    /usr/lib/wine/wine64 reg add "$key" /ve /d "$(windows_path "$dll")" /f "$view" </dev/null >/dev/null
    /usr/lib/wine/wine64 reg add "$key" /v ThreadingModel /d Both /f "$view" </dev/null >/dev/null
    printf '%s' "$registration" >"$marker"
  fi
  exec 9>&-
fi

if [[ -n $fixture ]]; then
  HYPERV_SIM_HOST=$(windows_path "$fixture")
  export HYPERV_SIM_HOST
else
  unset HYPERV_SIM_HOST
fi
if [[ $machine == i386 ]] && ! "$loader" --version >/dev/null 2>&1; then
  echo "$loader cannot run here: 32-bit programs need wine32 and a kernel that runs 32-bit binaries" >&2
  exit 126
fi
status=0
"$loader" "$command" "$@" || status=$?
exit "$status"
