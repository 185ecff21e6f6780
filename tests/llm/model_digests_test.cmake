# The configure check of the model digests, case by case: each case runs the check in a cmake of
# its own (a failed check ends its process) and looks at how it ended and what it said.
#   cmake -DLUMOVA_SOURCE_DIR=<source> -P model_digests_test.cmake
cmake_minimum_required(VERSION 3.25)

if(DEFINED CASE_BUILD_TYPE)
  include(${LUMOVA_SOURCE_DIR}/cmake/LumovaModelDigests.cmake)
  lumova_check_model_digests("${CASE_MODEL}" "${CASE_MMPROJ}" "${CASE_BUILD_TYPE}"
                             "${CASE_NOT_FOR_RELEASE}")
  return()
endif()

set(good "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")
set(other "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff")
# model | mmproj | build type | not for release | ends well | said
set(cases
  "${good}|${other}|Release|OFF|1|"
  "${good}|${good}|Debug|OFF|1|"
  "${good}|${other}0|Release|OFF|0|LUMOVA_MMPROJ_SHA256 must be 64 lower-case hexadecimal"
  "${good}|0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde|Debug|OFF|0|LUMOVA_MMPROJ_SHA256 must be 64"
  "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef|${good}|Debug|OFF|0|LUMOVA_MODEL_SHA256 must be 64"
  "0123456789abcdeg0123456789abcdef0123456789abcdef0123456789abcdef||Debug|OFF|0|LUMOVA_MODEL_SHA256 must be 64"
  "||Release|OFF|0|A Release build needs LUMOVA_MODEL_SHA256 and LUMOVA_MMPROJ_SHA256"
  "${good}||Release|OFF|0|A Release build needs"
  "||Release|ON|1|only be checked by their size"
  "||RelWithDebInfo|OFF|1|Model digests not set"
  "||Debug|OFF|1|Model digests not set")

set(failures 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" fields "${c}")
  list(GET fields 0 model)
  list(GET fields 1 mmproj)
  list(GET fields 2 type)
  list(GET fields 3 not_for_release)
  list(GET fields 4 ends_well)
  list(GET fields 5 said)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DLUMOVA_SOURCE_DIR=${LUMOVA_SOURCE_DIR} -DCASE_MODEL=${model}
            -DCASE_MMPROJ=${mmproj} -DCASE_BUILD_TYPE=${type}
            -DCASE_NOT_FOR_RELEASE=${not_for_release} -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " text "${out}${err}")
  string(REGEX REPLACE " +" " " text "${text}")
  if(code EQUAL 0)
    set(ended_well 1)
  else()
    set(ended_well 0)
  endif()
  string(FIND "${text}" "${said}" at)
  if(NOT ended_well EQUAL ends_well OR at EQUAL -1)
    message(SEND_ERROR "case [${c}]: exit ${code}, said: ${text}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
