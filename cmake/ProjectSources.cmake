# Source collection. Folders are namespaces: every .cpp under lib/, model/, src/ and sim/
# belongs to the core library. Platform code lives only in folders named win32/ (Windows
# builds) or posix/ (every other build); the build, not #ifdef, picks one.

if(WIN32)
  set(HV_OTHER_PLATFORM_DIR posix)
else()
  set(HV_OTHER_PLATFORM_DIR win32)
endif()

function(hv_collect out_var)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(FILTER found EXCLUDE REGEX "/${HV_OTHER_PLATFORM_DIR}/")
    list(APPEND result ${found})
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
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

hv_collect(HV_CORE_SOURCES lib model src sim)
list(FILTER HV_CORE_SOURCES EXCLUDE REGEX "/src/cmd/main\\.cpp$")
add_library(hv_core STATIC ${HV_CORE_SOURCES})
target_include_directories(hv_core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_compile_options(hv_core PRIVATE ${HV_WARNINGS})
target_link_libraries(hv_core PUBLIC hv_third_party_headers llhttp ZLIB::ZLIB Threads::Threads)
if(WIN32)
  target_compile_definitions(hv_core PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  target_link_libraries(hv_core PUBLIC ole32 oleaut32 wbemuuid advapi32 dbghelp ws2_32)
else()
  target_link_libraries(hv_core PUBLIC ${CMAKE_DL_LIBS})
endif()

# The plugin.
set(HV_PLUGIN_SOURCES ${CMAKE_SOURCE_DIR}/src/cmd/main.cpp)
if(WIN32)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_BINARY_DIR}/generated/version.rc @ONLY)
  list(APPEND HV_PLUGIN_SOURCES ${CMAKE_BINARY_DIR}/generated/version.rc)
endif()
add_executable(hyperv-plugin ${HV_PLUGIN_SOURCES})
target_compile_options(hyperv-plugin PRIVATE ${HV_WARNINGS})
target_link_libraries(hyperv-plugin PRIVATE hv_core)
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
  target_link_libraries(${tool} PRIVATE hv_core)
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

# Tests: every folder under tests/ is one test program, test_<folder>.
enable_testing()
file(GLOB HV_TEST_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir IN LISTS HV_TEST_DIRS)
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  get_filename_component(area ${dir} NAME)
  if(area STREQUAL "fixtures")
    continue()
  endif()
  hv_collect(test_sources tests/${area})
  if(NOT test_sources)
    continue()
  endif()
  add_executable(test_${area} ${test_sources})
  list(APPEND HV_TEST_TARGETS test_${area})
  target_compile_options(test_${area} PRIVATE ${HV_WARNINGS})
  target_compile_definitions(test_${area} PRIVATE HV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(test_${area} PRIVATE hv_core GTest::gmock GTest::gtest_main)
  add_test(NAME ${area} COMMAND test_${area})
  set_tests_properties(${area} PROPERTIES
    ENVIRONMENT "HV_BUILD_DIR=${CMAKE_BINARY_DIR};HV_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 900)
endforeach()

# Tests run the built programs (the plugin, agent-sim, the stand-ins) as child processes.
foreach(t IN LISTS HV_TEST_TARGETS)
  add_dependencies(${t} hyperv-plugin ${HV_TOOL_TARGETS})
endforeach()

# Benchmarks (Linux).
if(HV_BENCH AND NOT WIN32)
  file(GLOB HV_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  foreach(src IN LISTS HV_BENCH_SOURCES)
    get_filename_component(name ${src} NAME_WE)
    add_executable(bench_${name} ${src})
    target_compile_options(bench_${name} PRIVATE ${HV_WARNINGS})
    target_link_libraries(bench_${name} PRIVATE hv_core benchmark::benchmark)
  endforeach()
endif()

# Fuzz targets (clang + libFuzzer).
if(HV_FUZZ)
  file(GLOB HV_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
  foreach(src IN LISTS HV_FUZZ_SOURCES)
    get_filename_component(name ${src} NAME_WE)
    add_executable(fuzz_${name} ${src})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE hv_core)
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
