#!/bin/sh
# Runs a Windows test program under Wine with a prefix private to the build folder:
#   wine-run.sh LOADER PROGRAM [ARGS...]
# LOADER is Debian's wine (32-bit programs) or wine64. WINEPREFIX may be set by the caller
# (scripts/test.sh shares one prefix per run).
#
# The program's output goes to a file that is printed once the program has ended. Wine may
# start helper processes (a console host for a console child) that inherit the program's
# output handles and outlive it; had they inherited the caller's pipe, the caller (ctest)
# would wait for that pipe to close until its time-out.
loader=$1
shift
: "${WINEPREFIX:=${HV_WINEPREFIX:-$PWD/wineprefix}}"
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}

# The file is removed as soon as it is open (one descriptor to write, one to read back), so
# nothing is left behind when the caller kills this script at its time-out.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
exec 3>"$out" 4<"$out"
rm -f "$out"
"$loader" "$@" >&3 2>&1 3>&- 4<&-
status=$?
exec 3>&-
cat <&4
exit "$status"
