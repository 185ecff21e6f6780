# The configure check of the model digests, shared by src/llm and its test
# (tests/llm/model_digests_test.cmake). CMake's regular expressions have no {n} repetition, so the
# length is checked apart.
function(lumova_check_model_digests model mmproj build_type not_for_release)
  foreach(pair "LUMOVA_MODEL_SHA256=${model}" "LUMOVA_MMPROJ_SHA256=${mmproj}")
    string(REGEX REPLACE "=.*" "" name "${pair}")
    string(REGEX REPLACE "^[^=]*=" "" digest "${pair}")
    string(LENGTH "${digest}" length)
    if(NOT digest STREQUAL "" AND (NOT length EQUAL 64 OR NOT digest MATCHES "^[0-9a-f]+$"))
      message(FATAL_ERROR "${name} must be 64 lower-case hexadecimal characters")
    endif()
  endforeach()
  if(NOT model STREQUAL "" AND NOT mmproj STREQUAL "")
    return()
  endif()
  if(build_type STREQUAL "Release" AND NOT not_for_release)
    message(FATAL_ERROR "A Release build needs LUMOVA_MODEL_SHA256 and LUMOVA_MMPROJ_SHA256: "
                        "without them downloaded model files are only checked by their size. Set "
                        "both, or configure with -DLUMOVA_NOT_FOR_RELEASE=ON for a build that is "
                        "not for release.")
  elseif(build_type STREQUAL "Release")
    message(WARNING "\n*** LUMOVA_MODEL_SHA256 / LUMOVA_MMPROJ_SHA256 are not set: downloaded model "
                    "files will only be checked by their size (LUMOVA_NOT_FOR_RELEASE is on). ***\n")
  else()
    message(STATUS "Model digests not set: downloads are checked by size only")
  endif()
endfunction()
