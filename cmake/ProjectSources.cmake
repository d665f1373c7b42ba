# Source collection. Folders are namespaces. Platform code lives only in folders named win32/
# (Windows builds) or posix/ (every other build); the build, not #ifdef, picks one.
#
# The code is split into layered static libraries (hv_layer below). Each library sees the
# headers of its own folders and of the libraries it links, and nothing else: its include
# path is a folder of links to just those source folders. An include that reaches up a layer
# (or sideways into a library not linked) therefore fails to compile.

if(WIN32)
  set(HV_OTHER_PLATFORM_DIR posix)
else()
  set(HV_OTHER_PLATFORM_DIR win32)
endif()

# hv_collect(<out> <folder>... [EXCLUDE <folder>...]): the .cpp/.c files below the folders,
# without the other platform's folders and without the excluded folders.
function(hv_collect out_var)
  cmake_parse_arguments(C "" "" "EXCLUDE" ${ARGN})
  set(result)
  foreach(dir IN LISTS C_UNPARSED_ARGUMENTS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(FILTER found EXCLUDE REGEX "/${HV_OTHER_PLATFORM_DIR}/")
    foreach(ex IN LISTS C_EXCLUDE)
      list(FILTER found EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${ex}(/|$)")
    endforeach()
    list(APPEND result ${found})
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# hv_include_tree(<target> <folder>...): gives the target an include folder holding links
# to just these source folders (PUBLIC: users of the target see them too).
function(hv_include_tree target)
  set(tree ${CMAKE_BINARY_DIR}/layers/${target})
  foreach(dir IN LISTS ARGN)
    get_filename_component(parent ${tree}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${tree}/${dir} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${tree})
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${tree})
  else()
    target_include_directories(${target} PUBLIC ${tree})
  endif()
endfunction()

# Build facts baked into the program.
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE HV_BUILD_COMMIT_SHA OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE git_rc)
if(NOT git_rc EQUAL 0)
  set(HV_BUILD_COMMIT_SHA "")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)

set(HV_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports std::string appends as overlapping copies after inlining (GCC bug 105329).
  list(APPEND HV_WARNINGS -Wno-restrict)
endif()
if(HV_FUZZ)
  # The g++ and mingw builds hold warnings as errors; the clang fuzzing build only shows them.
  set(HV_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
endif()
if(HV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(HV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(HV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# hv_layer(<target> FOLDERS <folder>... [EXCLUDE <folder>...] [DEPS <target>...]): one layer.
function(hv_layer name)
  cmake_parse_arguments(L "" "" "FOLDERS;EXCLUDE;DEPS" ${ARGN})
  hv_collect(sources ${L_FOLDERS} EXCLUDE ${L_EXCLUDE})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_compile_options(${name} PRIVATE ${HV_WARNINGS})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()  # headers only on this platform
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
  hv_include_tree(${name} ${L_FOLDERS})
  set_property(GLOBAL APPEND PROPERTY HV_LAYER_FOLDERS ${L_FOLDERS})
  # The layer's headers, as its include folder names them: with HV_VERIFY_HEADERS each one is
  # compiled on its own (with just what the layer and its links see) by hv_verify_headers.
  set(headers)
  foreach(dir IN LISTS L_FOLDERS)
    file(GLOB_RECURSE found RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.h)
    list(FILTER found EXCLUDE REGEX "/${HV_OTHER_PLATFORM_DIR}/")
    foreach(ex IN LISTS L_EXCLUDE)
      list(FILTER found EXCLUDE REGEX "^${ex}(/|$)")
    endforeach()
    list(TRANSFORM found PREPEND ${CMAKE_BINARY_DIR}/layers/${name}/)
    list(APPEND headers ${found})
  endforeach()
  if(headers)
    if(sources)
      set(scope PUBLIC)
    else()
      set(scope INTERFACE)
    endif()
    target_sources(${name} ${scope} FILE_SET HEADERS BASE_DIRS ${CMAKE_BINARY_DIR}/layers/${name} FILES ${headers})
    set_target_properties(${name} PROPERTIES VERIFY_INTERFACE_HEADER_SETS ${HV_VERIFY_HEADERS})
  endif()
endfunction()

# Building blocks.
hv_layer(hv_util FOLDERS lib/util DEPS hv_third_party_headers Threads::Threads)
if(WIN32)
  target_compile_definitions(hv_util PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  target_link_libraries(hv_util PUBLIC ole32 oleaut32 wbemuuid advapi32 dbghelp ws2_32)
else()
  target_link_libraries(hv_util PUBLIC ${CMAKE_DL_LIBS})
endif()
hv_layer(hv_context FOLDERS lib/context DEPS hv_util)
hv_layer(hv_exception FOLDERS lib/exception DEPS hv_util)
hv_layer(hv_json FOLDERS lib/json DEPS hv_exception hv_util)
hv_layer(hv_runtime FOLDERS lib/runtime DEPS hv_context hv_util ZLIB::ZLIB)
# The build facts (build_info.h) that the version answers and the program's banner show.
add_library(hv_build_info INTERFACE)
target_include_directories(hv_build_info INTERFACE ${CMAKE_BINARY_DIR}/generated)
hv_layer(hv_app FOLDERS lib/app DEPS hv_build_info hv_runtime hv_json hv_util)
hv_layer(hv_namedpipes FOLDERS lib/namedpipes DEPS hv_util)
hv_layer(hv_protocol FOLDERS lib/plugin DEPS hv_util llhttp)
# Child processes: starting a program with its arguments, its output, its exit status.
hv_layer(hv_process FOLDERS lib/process DEPS hv_util)
# The host's facilities: WMI queries, PDH counters, files, iSCSI discovery. On Windows each
# library holds its Windows implementation; elsewhere the simulated host provides them
# (hv_sim_platform).
hv_layer(hv_wmi FOLDERS lib/wmi DEPS hv_util)
hv_layer(hv_pdh FOLDERS lib/pdh DEPS hv_context hv_util)
hv_layer(hv_files FOLDERS lib/files DEPS hv_util)
hv_layer(hv_iscsi FOLDERS lib/iscsi DEPS hv_json hv_util)
# Wire records.
hv_layer(hv_model FOLDERS model DEPS hv_json hv_util)
# The simulated host: a library the Linux platform and the tests of every build use. It sits
# beside the host's facilities, under the plugin.
hv_layer(hv_sim FOLDERS sim EXCLUDE sim/platform sim/wmi-server sim/iscsidsc sim/pdh-dll
         DEPS hv_wmi hv_pdh hv_files hv_iscsi hv_process hv_util)

# The plugin, one library per floor; each floor sees only the floors below it that it links.
# The records and readings the rest build on.
hv_layer(hv_entities FOLDERS src/entities DEPS hv_iscsi hv_wmi hv_json hv_util)
hv_layer(hv_src_model FOLDERS src/model DEPS hv_json hv_util)
hv_layer(hv_config FOLDERS src/config DEPS hv_src_model hv_runtime hv_json hv_util)
hv_layer(hv_common FOLDERS src/common DEPS hv_runtime hv_exception hv_util)
# The clients of the plugin's peers: the agent's output pipe, PowerShell.
hv_layer(hv_clients FOLDERS src/util DEPS hv_protocol hv_namedpipes hv_process hv_context hv_json hv_util)
# The repositories: WMI and iSCSI reads into records.
hv_layer(hv_repositories FOLDERS src/repositories DEPS hv_entities hv_iscsi hv_config hv_wmi hv_runtime hv_util)
# The services that make the reports from the repositories and the host's counters.
hv_layer(hv_services FOLDERS src/inventory src/performance src/performancecounter src/relations src/usecases
         DEPS hv_repositories hv_common hv_config hv_entities hv_src_model hv_model hv_wmi hv_pdh hv_files
              hv_runtime hv_context hv_util)
# The reports pushed to the agent on timers.
hv_layer(hv_broadcast FOLDERS src/broadcast DEPS hv_services hv_clients hv_config hv_runtime hv_json hv_context hv_util)
# The answers to the agent's requests, and the server that routes requests to them.
hv_layer(hv_handlers FOLDERS src/handlers
         DEPS hv_broadcast hv_services hv_clients hv_build_info hv_protocol hv_config hv_entities hv_model
              hv_runtime hv_json hv_context hv_util)
hv_layer(hv_router FOLDERS src/router DEPS hv_handlers hv_clients hv_protocol hv_namedpipes hv_config hv_runtime
                                           hv_context hv_util)
# The log pipe.
hv_layer(hv_infrastructure FOLDERS src/infrastructure DEPS hv_config hv_namedpipes hv_runtime hv_context hv_util)
# The program: its commands and start-up, which build the floors above together.
hv_layer(hv_cmd FOLDERS src/cmd EXCLUDE src/cmd/main.cpp
         DEPS hv_router hv_infrastructure hv_handlers hv_broadcast hv_services hv_repositories hv_clients hv_app
              hv_config hv_wmi hv_pdh hv_files hv_iscsi hv_runtime hv_context hv_util)

# Every folder of the plugin and of lib/ belongs to a layer: a new one must be given its
# place above, or its code would not be built at all.
get_property(hv_layer_folders GLOBAL PROPERTY HV_LAYER_FOLDERS)
file(GLOB hv_top_folders LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src/* ${CMAKE_SOURCE_DIR}/lib/*)
foreach(dir IN LISTS hv_top_folders)
  if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} AND NOT dir IN_LIST hv_layer_folders)
    message(FATAL_ERROR "${dir} belongs to no layer: add it to a hv_layer in cmake/ProjectSources.cmake")
  endif()
endforeach()

if(HV_VERIFY_HEADERS)
  add_custom_target(hv_verify_headers ALL)
  add_dependencies(hv_verify_headers all_verify_interface_header_sets)
endif()

# The platform: on Windows the layers above hold it; elsewhere it is the simulated host,
# bound by sim/platform. The layers that call the host's functions list it for linking only.
if(WIN32)
  add_library(hv_platform INTERFACE)
else()
  hv_layer(hv_sim_platform FOLDERS sim/platform DEPS hv_sim hv_runtime)
  foreach(layer hv_runtime hv_wmi hv_pdh hv_files hv_iscsi)
    target_link_libraries(${layer} INTERFACE $<LINK_ONLY:hv_sim_platform>)
  endforeach()
  add_library(hv_platform INTERFACE)
  target_link_libraries(hv_platform INTERFACE hv_sim_platform)
endif()

# Windows: the simulated host behind WMI's COM interfaces, an in-process server that a test
# prefix registers for the WMI locator (scripts/wine-host.sh), and the provider host process
# beside it that holds the host and evaluates the queries.
if(WIN32)
  add_executable(hv-wmi-simhost ${CMAKE_SOURCE_DIR}/sim/wmi-server/win32/host_main.cpp)
  target_compile_options(hv-wmi-simhost PRIVATE ${HV_WARNINGS})
  target_link_options(hv-wmi-simhost PRIVATE -static -static-libgcc -static-libstdc++)
  target_link_libraries(hv-wmi-simhost PRIVATE hv_sim)
  add_library(hv-wmi-sim SHARED ${CMAKE_SOURCE_DIR}/sim/wmi-server/win32/dll_main.cpp
                                ${CMAKE_SOURCE_DIR}/sim/wmi-server/win32/hv-wmi-sim.def)
  set_target_properties(hv-wmi-sim PROPERTIES PREFIX "")
  target_compile_options(hv-wmi-sim PRIVATE ${HV_WARNINGS})
  target_link_options(hv-wmi-sim PRIVATE -static -static-libgcc -static-libstdc++)
  target_link_libraries(hv-wmi-sim PRIVATE hv_sim)
  add_dependencies(hv-wmi-sim hv-wmi-simhost)

  # The simulated host behind system DLLs' entry points (pdh.dll, iscsidsc.dll), for a test
  # prefix's system folder (copied there with a native override by scripts/wine-host.sh). They
  # live in sim-system32/, never beside the programs of this folder, so that nothing here
  # loads them by accident. The .def files name the WINAPI entry points undecorated, as the
  # system's DLLs export them.
  function(hv_system_dll_replacement target name folder)
    add_library(${target} SHARED ${CMAKE_SOURCE_DIR}/${folder}/dll_main.cpp ${CMAKE_SOURCE_DIR}/${folder}/${name}.def)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ".dll"
                                               RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sim-system32
                                               ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sim-system32-import)
    target_compile_options(${target} PRIVATE ${HV_WARNINGS})
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
    endif()
    target_link_libraries(${target} PRIVATE hv_sim)
  endfunction()
  hv_system_dll_replacement(hv-pdh-sim pdh sim/pdh-dll/win32)
  hv_system_dll_replacement(hv-iscsidsc-sim iscsidsc sim/iscsidsc/win32)
endif()

# The plugin.
set(HV_PLUGIN_SOURCES ${CMAKE_SOURCE_DIR}/src/cmd/main.cpp)
if(WIN32)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_BINARY_DIR}/generated/version.rc @ONLY)
  list(APPEND HV_PLUGIN_SOURCES ${CMAKE_BINARY_DIR}/generated/version.rc)
endif()
add_executable(hyperv-plugin ${HV_PLUGIN_SOURCES})
target_compile_options(hyperv-plugin PRIVATE ${HV_WARNINGS})
target_link_libraries(hyperv-plugin PRIVATE hv_cmd hv_platform)

# Programs beside the plugin (tools, tests, benchmarks) may use every layer and the simulator.
add_library(hv_everything INTERFACE)
target_link_libraries(hv_everything INTERFACE hv_cmd hv_router hv_handlers hv_broadcast hv_services hv_repositories hv_clients
                                            hv_infrastructure hv_common hv_config hv_src_model hv_entities hv_sim
                                            hv_platform)
if(NOT WIN32)
  # The demo's performance-counter file, beside the plugin where it looks for it.
  add_custom_command(TARGET hyperv-plugin POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/sim/hyperv_perf_counter_cfg.json
                             $<TARGET_FILE_DIR:hyperv-plugin>/hyperv_perf_counter_cfg.json)
endif()

# Tools: every folder under tools/ is one program named after it (agent-sim, sim-gen,
# echo-args for the process tests, powershell-standin for the simulated host).
file(GLOB HV_TOOL_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*)
foreach(dir IN LISTS HV_TOOL_DIRS)
  get_filename_component(tool ${dir} NAME)
  hv_collect(tool_sources tools/${tool})
  if(NOT IS_DIRECTORY ${dir} OR NOT tool_sources)
    continue()
  endif()
  add_executable(${tool} ${tool_sources})
  list(APPEND HV_TOOL_TARGETS ${tool})
  target_compile_options(${tool} PRIVATE ${HV_WARNINGS})
  target_link_libraries(${tool} PRIVATE hv_everything)
  hv_include_tree(${tool} tools/${tool})
endforeach()
if(TARGET powershell-standin)
  # Found through the executable search path as "powershell.exe", like the real one.
  if(WIN32)
    set_target_properties(powershell-standin PROPERTIES OUTPUT_NAME powershell)
  else()
    set_target_properties(powershell-standin PROPERTIES OUTPUT_NAME powershell.exe)
  endif()
  set_target_properties(powershell-standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standin)
endif()

# Tests mirror the sources: tests/<layer>/<area> (layers lib, model, sim, src, tools) is one
# test program, test_<layer>_<area>, and tests/e2e is the end-to-end program; a program of
# tests/tools/<tool> is built with the tool's sources but its main.cpp. tests/support holds
# what several programs share, tests/fixtures the simulated hosts and other data.
# Where the tests can be listed at build time (not when cross-compiling), ctest knows each
# case as <layer>/<area>/<Suite>.<Case> and runs it as its own process, so a failure names
# the case; otherwise each program is one ctest test named <layer>/<area>.
option(HV_UNITY_TESTS "Compile each test program's files in batches" ON)
include(GoogleTest)
enable_testing()
file(GLOB HV_TEST_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/tests/lib/* ${CMAKE_SOURCE_DIR}/tests/model/* ${CMAKE_SOURCE_DIR}/tests/sim/*
     ${CMAKE_SOURCE_DIR}/tests/src/* ${CMAKE_SOURCE_DIR}/tests/tools/*)
list(SORT HV_TEST_DIRS)
list(APPEND HV_TEST_DIRS ${CMAKE_SOURCE_DIR}/tests/e2e)
# Tests find the built programs (the plugin, agent-sim, the stand-ins) through HV_BUILD_DIR.
set(HV_TEST_ENVIRONMENT "HV_BUILD_DIR=${CMAKE_BINARY_DIR}")
foreach(dir IN LISTS HV_TEST_DIRS)
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  file(RELATIVE_PATH area ${CMAKE_SOURCE_DIR}/tests ${dir})
  string(REPLACE "/" "_" id ${area})
  hv_collect(test_sources tests/${area})
  if(NOT test_sources)
    continue()
  endif()
  add_executable(test_${id} ${test_sources})
  list(APPEND HV_TEST_TARGETS test_${id})
  target_compile_options(test_${id} PRIVATE ${HV_WARNINGS})
  target_compile_definitions(test_${id} PRIVATE HV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(test_${id} PRIVATE hv_everything GTest::gmock GTest::gtest_main)
  hv_include_tree(test_${id} tests)
  if(area MATCHES "^tools/(.+)$")
    set(tested_tool ${CMAKE_MATCH_1})
    hv_collect(tested_tool_sources tools/${tested_tool})
    list(FILTER tested_tool_sources EXCLUDE REGEX "/main\\.cpp$")
    target_sources(test_${id} PRIVATE ${tested_tool_sources})
    set_source_files_properties(${tested_tool_sources} TARGET_DIRECTORY test_${id} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    hv_include_tree(test_${id} tools/${tested_tool})
  endif()
  # A program's test files are compiled a few at a time in one unit: the test framework's
  # headers, which every test file includes, dominate their compile time.
  # (GCC then takes each test file for a header and warns about its anonymous-namespace
  # types inside the project's templates, which is harmless here.)
  set_target_properties(test_${id} PROPERTIES UNITY_BUILD ${HV_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 6)
  if(HV_UNITY_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(test_${id} PRIVATE -Wno-subobject-linkage)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${area} COMMAND test_${id})
    set_tests_properties(${area} PROPERTIES ENVIRONMENT "${HV_TEST_ENVIRONMENT}" TIMEOUT 900)
  else()
    gtest_discover_tests(test_${id} TEST_PREFIX "${area}/" DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "${HV_TEST_ENVIRONMENT}" TIMEOUT 900)
  endif()
endforeach()

# Tests run the built programs (the plugin, agent-sim, the stand-ins) as child processes.
foreach(t IN LISTS HV_TEST_TARGETS)
  add_dependencies(${t} hyperv-plugin ${HV_TOOL_TARGETS})
  if(TARGET hv-wmi-sim)
    add_dependencies(${t} hv-wmi-sim hv-pdh-sim hv-iscsidsc-sim)
  endif()
endforeach()

# The Windows build under Wine against the Linux build on the same simulated hosts
# (tests/e2e/differential.py): needs the Linux build's agent-sim, hyperv-plugin and sim-gen.
if(WIN32)
  set(HV_LINUX_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/linux CACHE PATH "The Linux build the differential test compares with")
  find_program(HV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(HV_PYTHON3 python3)
  add_test(NAME e2e/differential COMMAND ${HV_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/e2e/differential.py
                                         --linux ${HV_LINUX_BUILD_DIR} --windows ${CMAKE_BINARY_DIR})
  # The longest Windows test: started first, so that the others run beside it.
  set_tests_properties(e2e/differential PROPERTIES TIMEOUT 900 COST 10000)
endif()

# How scripts/wine-host.sh lays a fixture's files out in a Wine prefix (no Wine needed).
if(NOT WIN32)
  find_program(HV_PYTHON3 python3)
  if(HV_PYTHON3)
    add_test(NAME e2e/wine-host-files COMMAND ${HV_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/e2e/wine_host_files_test.py)
    set_tests_properties(e2e/wine-host-files PROPERTIES TIMEOUT 300)
  endif()
endif()

# Benchmarks. Linux: every bench/*.cpp with Google Benchmark. Windows, which has no Google
# Benchmark: the portable ones (HV_BENCH_PORTABLE) with the small harness of
# bench/support/harness.h; HV_BENCH_HARNESS=ON builds those with it on Linux too.
# bench/support holds what they share, its platform parts under posix/ and win32/.
set(HV_BENCH_PORTABLE request_roundtrip)
option(HV_BENCH_HARNESS "Build the portable benchmarks with bench/support/harness.h instead of Google Benchmark" ${WIN32})
if(HV_BENCH)
  hv_collect(HV_BENCH_SUPPORT_SOURCES bench/support)
  add_library(hv_bench_support STATIC ${HV_BENCH_SUPPORT_SOURCES})
  target_compile_options(hv_bench_support PRIVATE ${HV_WARNINGS})
  target_link_libraries(hv_bench_support PUBLIC hv_namedpipes hv_util)
  hv_include_tree(hv_bench_support bench/support)
  file(GLOB HV_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  foreach(src IN LISTS HV_BENCH_SOURCES)
    get_filename_component(name ${src} NAME_WE)
    set(portable OFF)
    if(name IN_LIST HV_BENCH_PORTABLE)
      set(portable ON)
    endif()
    if(WIN32 AND NOT portable)
      continue()
    endif()
    add_executable(bench_${name} ${src})
    target_compile_options(bench_${name} PRIVATE ${HV_WARNINGS})
    target_link_libraries(bench_${name} PRIVATE hv_everything hv_bench_support)
    if(portable AND HV_BENCH_HARNESS)
      target_compile_definitions(bench_${name} PRIVATE HV_BENCH_HARNESS)
    else()
      target_link_libraries(bench_${name} PRIVATE benchmark::benchmark)
    endif()
    hv_include_tree(bench_${name} bench)
  endforeach()
  # Windows: a smoke run of the round trip under Wine (one iteration each, no timing looked
  # at): the harness fails when a round trip does.
  if(WIN32 AND TARGET bench_request_roundtrip)
    add_test(NAME bench/request_roundtrip COMMAND bench_request_roundtrip --benchmark_min_time=0 --benchmark_repetitions=1)
    set_tests_properties(bench/request_roundtrip PROPERTIES TIMEOUT 120)
  endif()
endif()

# Fuzz targets (clang + libFuzzer), each linked with just the layers its parser lives in.
if(HV_FUZZ)
  set(HV_FUZZ_LAYERS_cim_datetime hv_entities)
  set(HV_FUZZ_LAYERS_config hv_config)
  set(HV_FUZZ_LAYERS_http_request hv_protocol)
  set(HV_FUZZ_LAYERS_http_response hv_protocol)
  set(HV_FUZZ_LAYERS_ip_address hv_services)
  set(HV_FUZZ_LAYERS_kvp_item hv_common)
  set(HV_FUZZ_LAYERS_perf_counter_cfg hv_src_model)
  set(HV_FUZZ_LAYERS_power_action_body hv_handlers)
  set(HV_FUZZ_LAYERS_wql hv_sim)
  file(GLOB HV_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
  foreach(src IN LISTS HV_FUZZ_SOURCES)
    get_filename_component(name ${src} NAME_WE)
    if(NOT DEFINED HV_FUZZ_LAYERS_${name})
      message(FATAL_ERROR "fuzz/${name}.cpp: name the layers it needs in HV_FUZZ_LAYERS_${name}")
    endif()
    add_executable(fuzz_${name} ${src})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${HV_FUZZ_LAYERS_${name}})
    hv_include_tree(fuzz_${name} fuzz)
  endforeach()
endif()

# The protocol document and the JSON Schemas of docs/, checked against the records the Linux
# plugin really sends (Python 3 with jsonschema; Debian's python3-jsonschema).
if(NOT WIN32 AND NOT HV_SANITIZE AND NOT HV_FUZZ)
  find_program(HV_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(HV_PYTHON3 python3)
  add_test(NAME docs COMMAND ${HV_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/docs/check_docs.py ${CMAKE_BINARY_DIR}
                             ${CMAKE_SOURCE_DIR})
  set_tests_properties(docs PROPERTIES TIMEOUT 600)
endif()
