#!/usr/bin/env bash
# Runs a Windows program under Wine on a simulated Hyper-V host:
#
#   scripts/wine-host.sh FIXTURE -- COMMAND [ARGS...]
#
# FIXTURE is a simulated-host file as on Linux (HYPERV_SIM_HOST; "" = the built-in demo
# host); COMMAND a Windows program given by its path on this machine, run with ARGS in the
# current folder. Its exit status is this script's.
#
# The program runs in a Wine prefix of its own (made on first use, then reused) that serves
# the fixture through the system's own interfaces:
# - WMI: the simulated WMI provider, hv-wmi-sim.dll, is registered for the WMI locator class,
#   so the program's own COM calls (CoCreateInstance -> ConnectServer -> ExecQuery -> Next ->
#   Get) read the fixture's namespaces, classes and rows; the DLL holds only the program's
#   side of them, and starts on the program's first call its provider host, the
#   hv-wmi-simhost.exe beside it, which reads the fixture (HYPERV_SIM_HOST) and evaluates the
#   queries in a process of its own, and ends with the program;
# - system DLLs: every DLL of the build's sim-system32/ folder (iscsidsc.dll, pdh.dll, ...)
#   of the program's bitness is copied into the prefix's system folder (system32 for 64-bit
#   programs, syswow64 for 32-bit ones) in place of Wine's, and Wine is told to load those
#   files (WINEDLLOVERRIDES name=n); a copy is refreshed when the built DLL changes, and a DLL
#   gone from sim-system32/ gives the system folder back its earlier file;
# - files: the fixture's "files" are sparse files of their sizes at their Windows paths (C:
#   is the prefix's drive_c, another letter a folder of the prefix mapped as that drive),
#   laid out by scripts/wine-host-files.py, which removes what an earlier fixture laid out;
# - PowerShell: the stand-in powershell.exe of the build's standin/ folder comes first on the
#   program's search path (WINEPATH).
# The provider is the one beside COMMAND, else the one in build/win32 (32-bit programs) or
# build/win64 (64-bit ones); sim-system32/ and standin/ are the folders beside it, and the
# prefix is wine-host/ beside it. HV_WMI_SIM_DLL and HV_WINE_HOST_PREFIX choose others. Every
# other variable passes through (HYPERV_SIM_WMI_DEADLINE_MS, for instance).
#
# Parallel callers share the prefix: preparing it is done under an exclusive lock, and each
# run holds a shared lock on the prefix's files while its program runs, so a run with another
# fixture waits until no program reads the files it would replace (runs with the same fixture
# go on side by side).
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
if [[ ! -f $(dirname "$dll")/hv-wmi-simhost.exe ]]; then
  echo "no hv-wmi-simhost.exe beside $dll: build the target hv-wmi-sim" >&2
  exit 2
fi

export WINEPREFIX=${HV_WINE_HOST_PREFIX:-$(dirname "$dll")/wine-host}
export WINEDEBUG=${WINEDEBUG:--all}
mkdir -p "$WINEPREFIX"
build_dir=$(dirname "$dll")
sim_system32=$build_dir/sim-system32
if [[ $machine == i386 ]]; then
  system_folder=$WINEPREFIX/drive_c/windows/syswow64
else
  system_folder=$WINEPREFIX/drive_c/windows/system32
fi

# Wine with none of this script's lock files open: a wineserver started by it would hold them.
wine64() { /usr/lib/wine/wine64 "$@" </dev/null 8>&- 9>&-; }

# Everything below until the run happens under the prefix's lock, so parallel callers never
# prepare it twice nor see it half-prepared.
exec 9>"$WINEPREFIX/.prepare.lock"
flock 9

# Create the prefix and register the provider in the registry view of its bitness, once per
# provider file.
registration="$dll $view"
marker=$WINEPREFIX/hv-wmi-sim.registered
if [[ ! -f $marker || $(<"$marker") != "$registration" ]]; then
  wine64 wineboot -i >/dev/null 2>&1
  key='HKLM\Software\Classes\CLSID\{4590F811-1D3A-11D0-891F-00AA004B2E24}\InprocServer32'
  wine64 reg add "$key" /ve /d "$(windows_path "$dll")" /f "$view" >/dev/null
  wine64 reg add "$key" /v ThreadingModel /d Both /f "$view" >/dev/null
  printf '%s' "$registration" >"$marker"
fi

# The simulated system DLLs of this bitness. What the system folder held before a DLL was
# first put there is kept in hv-sim-system32.orig/<bitness>/ and put back once the DLL is no
# longer built; the list of installed names is hv-sim-system32.<bitness>.
originals=$WINEPREFIX/hv-sim-system32.orig/$machine
installed_list=$WINEPREFIX/hv-sim-system32.$machine
overrides=()
declare -A wanted=()
if [[ -d $sim_system32 ]]; then
  for built in "$sim_system32"/*.dll; do
    [[ -f $built ]] || continue
    [[ $(pe_machine "$built" 2>/dev/null) == "$machine" ]] || continue
    name=$(basename "$built")
    lower=${name,,}
    wanted[$lower]=1
    overrides+=("${lower%.dll}")
    target=$system_folder/$lower
    if ! grep -qxF "$lower" "$installed_list" 2>/dev/null; then
      mkdir -p "$originals"
      rm -f "$originals/$lower" "$originals/$lower.absent"
      if [[ -e $target ]]; then cp -p -- "$target" "$originals/$lower"; else : >"$originals/$lower.absent"; fi
      echo "$lower" >>"$installed_list"
    fi
    if ! cmp -s -- "$built" "$target"; then
      cp -- "$built" "$target.hv-new"
      mv -f -- "$target.hv-new" "$target"
    fi
  done
fi
if [[ -f $installed_list ]]; then
  while read -r lower; do
    [[ -n $lower && -z ${wanted[$lower]:-} ]] || continue
    if [[ -f $originals/$lower ]]; then
      cp -p -- "$originals/$lower" "$system_folder/$lower"
    else
      rm -f -- "$system_folder/$lower"
    fi
    rm -f -- "$originals/$lower" "$originals/$lower.absent"
  done <"$installed_list"
  printf '%s\n' "${!wanted[@]}" | grep -v '^$' >"$installed_list.new" || true
  mv -f -- "$installed_list.new" "$installed_list"
fi
if ((${#overrides[@]})); then
  list=$(IFS=,; echo "${overrides[*]}")
  export WINEDLLOVERRIDES="${list}=n${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
fi

# The fixture's files. The built-in demo host's document comes from the sim-gen.exe of the
# provider's build, kept until that program changes.
layout=$fixture
if [[ -z $fixture ]]; then
  layout=$WINEPREFIX/hv-demo-host.json
  generator=$build_dir/sim-gen.exe
  if [[ -f $generator ]]; then
    stamp="$(realpath -- "$generator") $(stat -c '%s %Y' -- "$generator")"
    if [[ ! -f $layout || ! -f $layout.stamp || $(<"$layout.stamp") != "$stamp" ]]; then
      rm -f -- "$layout" "$layout.stamp"
      if "$loader" "$generator" --demo --out "$(windows_path "$layout")" </dev/null >/dev/null 2>&1 8>&- 9>&-; then
        printf '%s' "$stamp" >"$layout.stamp"
      fi
    fi
  fi
  if [[ ! -f $layout ]]; then
    echo "wine-host: no demo host document (build the target sim-gen): the demo host's files are not laid out" >&2
    printf '{}' >"$layout"
  fi
fi
# A shared lock on the files for the run; replacing them needs the exclusive one, taken
# while holding the prefix lock, so that no program of another fixture is still reading.
exec 8>"$WINEPREFIX/.files.lock"
if ! python3 "$root/scripts/wine-host-files.py" --check "$WINEPREFIX" "$layout"; then
  flock -x 8
  python3 "$root/scripts/wine-host-files.py" "$WINEPREFIX" "$layout"
fi
flock -s 8
exec 9>&-

# The stand-in powershell.exe first on the program's search path.
if [[ -d $build_dir/standin ]]; then
  export WINEPATH="$(windows_path "$build_dir/standin")${WINEPATH:+;$WINEPATH}"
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
"$loader" "$command" "$@" 8>&- 9>&- || status=$?
exit "$status"
