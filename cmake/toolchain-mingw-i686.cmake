# The shipped product: 32-bit Windows console program, statically linked, large-address-aware
# (on 64-bit Windows a 32-bit process then has 4 GiB of address space instead of 2).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HV_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--large-address-aware")
# Frame pointers kept: 32-bit Windows walks a stack (CaptureStackBackTrace, the error records'
# callers) along the frame-pointer chain, which GCC leaves out at -O2 on i686.
string(APPEND CMAKE_C_FLAGS_INIT " -fno-omit-frame-pointer")
string(APPEND CMAKE_CXX_FLAGS_INIT " -fno-omit-frame-pointer")
# Its test programs run under Debian's wine32 loader (package wine32:i386, not on PATH) on
# machines whose kernel runs 32-bit programs.
set(HV_WINE /usr/lib/wine/wine)
if(EXISTS ${HV_WINE})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${HV_WINE})
endif()
