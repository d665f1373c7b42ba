# The 64-bit test twin: same sources, run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HV_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# Tests run under Debian's wine64 loader, which is not on PATH.
set(HV_WINE /usr/lib/wine/wine64)
if(NOT EXISTS ${HV_WINE})
  message(FATAL_ERROR "${HV_WINE} is missing: install the Debian package wine64 (bash .ci/install-deps)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${HV_WINE})
