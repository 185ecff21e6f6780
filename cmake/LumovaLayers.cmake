# The table the include check reads: every module and test target with its sources and the
# targets it links directly, as CMake itself holds them once every folder is configured, so the
# check and the build can never disagree about who may include whom.
#
# lumova_module and lumova_test record their targets; lumova_write_layer_table() runs last, in
# the top-level CMakeLists.txt. A header belongs to the target that lists it among its sources,
# else to the one compiling the source of the same name, else to the one target of its folder; a
# header that none of these places is reported by the check.

function(_lumova_layer_record target kind)
  set_property(GLOBAL APPEND PROPERTY LUMOVA_LAYER_TARGETS ${target})
  set_property(GLOBAL PROPERTY LUMOVA_LAYER_KIND_${target} ${kind})
endfunction()

# The linked targets of `target` that are built here (imported libraries are not layers): all of
# them from LINK_LIBRARIES, the public ones from INTERFACE_LINK_LIBRARIES (a private one shows
# there only as $<LINK_ONLY:…>, which is no target name).
function(_lumova_layer_links target property out)
  get_target_property(_links ${target} ${property})
  set(_deps "")
  if(_links)
    foreach(l IN LISTS _links)
      if(TARGET ${l})
        get_target_property(_imported ${l} IMPORTED)
        if(NOT _imported)
          list(APPEND _deps ${l})
        endif()
      endif()
    endforeach()
  endif()
  list(REMOVE_DUPLICATES _deps)
  set(${out} ${_deps} PARENT_SCOPE)
endfunction()

function(lumova_write_layer_table file)
  get_property(_queue GLOBAL PROPERTY LUMOVA_LAYER_TARGETS)
  set(_seen "")
  set(_text "")
  while(_queue)
    list(POP_FRONT _queue t)
    if(t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${t})
    get_property(_kind GLOBAL PROPERTY LUMOVA_LAYER_KIND_${t})
    if(NOT _kind)
      # A helper library of the tests (a stand-in service, a runner): only its links matter.
      set(_kind other)
    endif()
    string(APPEND _text "target ${t} ${_kind}\n")
    get_target_property(_dir ${t} SOURCE_DIR)
    get_target_property(_sources ${t} SOURCES)
    if(_sources)
      foreach(s IN LISTS _sources)
        if(s MATCHES "^\\$<")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${_dir} NORMALIZE OUTPUT_VARIABLE _abs)
        # Generated sources (the build tree may sit inside the source tree) have no layer.
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${_abs} NORMALIZE _inside)
        cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${_abs} NORMALIZE _generated)
        if(_inside AND NOT _generated)
          cmake_path(RELATIVE_PATH _abs BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
          string(APPEND _text "source ${_abs}\n")
        endif()
      endforeach()
    endif()
    _lumova_layer_links(${t} LINK_LIBRARIES _deps)
    foreach(d IN LISTS _deps)
      string(APPEND _text "link ${d}\n")
      list(APPEND _queue ${d})
    endforeach()
    _lumova_layer_links(${t} INTERFACE_LINK_LIBRARIES _public)
    foreach(d IN LISTS _public)
      string(APPEND _text "public ${d}\n")
    endforeach()
  endwhile()
  file(CONFIGURE OUTPUT ${file} CONTENT "${_text}" @ONLY)
endfunction()
