# Third-party dependencies, all from Debian packages.

# Fails the configuration at once, naming the Debian package, when a path it ships is missing.
function(hv_require_path path package)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${path} is missing: install the Debian package ${package} (bash .ci/install-deps)")
  endif()
endfunction()

# Header-only libraries are reached through a folder holding links to just those headers,
# so no Windows build ever sees /usr/include itself.
set(HV_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${HV_THIRD_PARTY_INCLUDE})
foreach(entry nlohmann:nlohmann-json3-dev CLI:libcli11-dev rapidxml:librapidxml-dev)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 hdr)
  list(GET entry 1 package)
  hv_require_path(/usr/include/${hdr} ${package})
  file(CREATE_LINK /usr/include/${hdr} ${HV_THIRD_PARTY_INCLUDE}/${hdr} SYMBOLIC)
endforeach()
add_library(hv_third_party_headers INTERFACE)
target_include_directories(hv_third_party_headers SYSTEM INTERFACE ${HV_THIRD_PARTY_INCLUDE})

# llhttp, compiled from the C sources that node-llhttp ships.
set(HV_LLHTTP_DIR /usr/share/llhttp)
foreach(src api.c http.c llhttp.c)
  hv_require_path(${HV_LLHTTP_DIR}/${src} node-llhttp)
endforeach()
hv_require_path(/usr/share/include/llhttp/llhttp.h node-llhttp)
add_library(llhttp STATIC ${HV_LLHTTP_DIR}/api.c ${HV_LLHTTP_DIR}/http.c ${HV_LLHTTP_DIR}/llhttp.c)
target_include_directories(llhttp SYSTEM PUBLIC /usr/share/include/llhttp)
set_target_properties(llhttp PROPERTIES POSITION_INDEPENDENT_CODE ON)

# zlib: the system library on Linux, the static mingw-w64 build on Windows.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# GoogleTest / GoogleMock, built from source for every target.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
hv_require_path(/usr/src/googletest/CMakeLists.txt googletest)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Google Benchmark: Linux only (the Windows builds build the portable benchmarks with a
# small harness of their own, bench/support/harness.h).
if(HV_BENCH AND NOT WIN32)
  find_package(benchmark REQUIRED)
endif()

find_package(Threads REQUIRED)
