# The standard and JSON headers nearly every source parses, compiled once for all modules and once
# for all tests (a precompiled header must match its users' code model: the modules' -fPIC, the
# test programs' -fPIE).
option(LUMOVA_PCH "Precompile the common headers (g++)" ON)
set(LUMOVA_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <cstdint> <expected> <filesystem>
    <functional> <map> <memory> <mutex> <optional> <string> <string_view> <thread> <vector>
    <nlohmann/json.hpp>)
if(LUMOVA_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT LUMOVA_FUZZ)
  set(LUMOVA_USE_PCH ON)
else()
  set(LUMOVA_USE_PCH OFF)
endif()

function(_lumova_module_pch target)
  if(NOT LUMOVA_USE_PCH)
    return()
  endif()
  if(NOT TARGET lumova_pch_modules)
    add_library(lumova_pch_modules STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
    target_compile_features(lumova_pch_modules PRIVATE cxx_std_23)
    target_precompile_headers(lumova_pch_modules PRIVATE ${LUMOVA_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM lumova_pch_modules)
endfunction()

function(_lumova_test_pch target)
  if(NOT LUMOVA_USE_PCH)
    return()
  endif()
  if(NOT TARGET lumova_pch_tests)
    # A library compiled as the test programs are: position-independent for an executable.
    add_library(lumova_pch_tests STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
    set_target_properties(lumova_pch_tests PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(lumova_pch_tests PRIVATE -fPIE)
    target_link_libraries(lumova_pch_tests PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(lumova_pch_tests PRIVATE ${LUMOVA_PCH_HEADERS} <gtest/gtest.h>
                              <gmock/gmock.h>)
  endif()
  target_precompile_headers(${target} REUSE_FROM lumova_pch_tests)
endfunction()

include(LumovaLayers)

# lumova_module(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One static library per src/<module>, named lumova_<module>, with src/ on the include path.
function(lumova_module name)
  cmake_parse_arguments(M "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(lumova_${name} STATIC ${M_SOURCES})
  target_include_directories(lumova_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_features(lumova_${name} PUBLIC cxx_std_23)
  target_compile_options(lumova_${name} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  target_link_libraries(lumova_${name} PUBLIC ${M_PUBLIC_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  _lumova_module_pch(lumova_${name})
  _lumova_layer_record(lumova_${name} module)
endfunction()

# lumova_test(<name> SOURCES ... LIBS ... [LABELS unit|gui|audio] [ENV k=v ...] [LOCK name])
# A GoogleTest binary registered with CTest; tests run in their own folder under the build tree.
# Tests sharing a LOCK never run at the same time (real keys on the session's one X display go
# to whichever window has the focus).
function(lumova_test name)
  cmake_parse_arguments(T "" "TIMEOUT;LOCK" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Sanitized Debug code runs several times slower.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 4")
  endif()
  set(_lock "")
  if(T_LOCK)
    set(_lock RESOURCE_LOCK ${T_LOCK})
  endif()
  # The one entry point of every test program, compiled once.
  if(NOT TARGET lumova_test_main)
    add_library(lumova_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/test_main.cpp)
    target_link_libraries(lumova_test_main PUBLIC lumova_util GTest::gtest)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lumova_test_main GTest::gtest GTest::gmock)
  _lumova_test_pch(${name})
  _lumova_layer_record(${name} test)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE LUMOVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             LUMOVA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Listing the tests when CTest starts, not after each link, keeps the build's critical path short.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}" ${_lock})
endfunction()

# lumova_bench(<name> SOURCES ... LIBS ... [IN_ALL])
# Benchmarks run by hand: outside the default build (`--target benchmarks` builds them all);
# IN_ALL for one that the test run also starts as a smoke.
function(lumova_bench name)
  cmake_parse_arguments(B "IN_ALL" "" "SOURCES;LIBS" ${ARGN})
  if(B_IN_ALL)
    add_executable(${name} ${B_SOURCES} ${PROJECT_SOURCE_DIR}/bench/bench_main.cpp)
  else()
    add_executable(${name} EXCLUDE_FROM_ALL ${B_SOURCES} ${PROJECT_SOURCE_DIR}/bench/bench_main.cpp)
  endif()
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} lumova_util benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE LUMOVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# lumova_fuzz(<name> SOURCES ... LIBS ... SEEDS <folder> [MIN_EDGES <n>] [MAX_LEN <bytes>]
#             [RUNS <n>] [SEED_TARGET <target>]): a libFuzzer target, plus a short smoke run in
# CTest (RUNS inputs, 20,000 by default) that starts from the seed folder (real inputs of the
# target's format; CORPUS is another name for it) and must cover MIN_EDGES edges.
# SEED_TARGET names a target that makes generated seeds before the run.
function(lumova_fuzz name)
  cmake_parse_arguments(F "" "SEEDS;CORPUS;MIN_EDGES;MAX_LEN;RUNS;SEED_TARGET" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SEEDS)
    set(F_SEEDS ${F_CORPUS})
  endif()
  if(NOT F_SEEDS)
    message(FATAL_ERROR "lumova_fuzz(${name}): a SEEDS folder is required")
  endif()
  if("${F_MIN_EDGES}" STREQUAL "")
    set(F_MIN_EDGES 0)
  endif()
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # libFuzzer's own runtime is built against libstdc++, the code under test against libc++.
  target_link_options(${name} PRIVATE -fsanitize=fuzzer /usr/lib/gcc/x86_64-linux-gnu/12/libstdc++.so)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  if(TARGET fuzz_all)
    add_dependencies(fuzz_all ${name})
  endif()
  if(F_SEED_TARGET)
    add_dependencies(${name} ${F_SEED_TARGET})
  endif()
  add_test(NAME ${name}.smoke
    COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DSEEDS=${F_SEEDS}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/corpus/${name} -DRUNS=${F_RUNS} -DMAX_LEN=${F_MAX_LEN}
            -DMIN_EDGES=${F_MIN_EDGES} -P ${PROJECT_SOURCE_DIR}/fuzz/smoke.cmake)
  set_tests_properties(${name}.smoke PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
