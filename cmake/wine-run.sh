#!/bin/sh
# Runs a Windows test program under wine64 with a prefix private to the build folder.
# WINEPREFIX may be set by the caller (scripts/test.sh shares one prefix per run).
WINE64=${WINE64:-/usr/lib/wine/wine64}
: "${WINEPREFIX:=${HV_WINEPREFIX:-$PWD/wineprefix}}"
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
exec "$WINE64" "$@"
