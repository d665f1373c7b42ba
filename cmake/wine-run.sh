#!/bin/sh
# Runs a Windows test program under wine64 with a prefix private to the build folder.
# WINEPREFIX may be set by the caller (scripts/test.sh shares one prefix per run).
#
# The program's output goes to a file that is printed once the program has ended. Wine may
# start helper processes (a console host for a console child) that inherit the program's
# output handles and outlive it; had they inherited the caller's pipe, the caller (ctest)
# would wait for that pipe to close until its time-out.
WINE64=${WINE64:-/usr/lib/wine/wine64}
: "${WINEPREFIX:=${HV_WINEPREFIX:-$PWD/wineprefix}}"
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
"$WINE64" "$@" >"$out" 2>&1
status=$?
cat "$out"
rm -f "$out"
exit "$status"
