# The Node.js and npm the pages are built and tested with: scripts/with-node puts the one
# scripts/install-deps fetched (.tools/node) first on PATH. A configure that builds the pages
# stops here when they cannot be built; the one-page stand-in is only for LUMOVA_WEB=OFF.
set(LUMOVA_WITH_NODE ${PROJECT_SOURCE_DIR}/scripts/with-node)
set(LUMOVA_NODE ${LUMOVA_WITH_NODE} node)
set(LUMOVA_NPM ${LUMOVA_WITH_NODE} npm)

function(lumova_require_node)
  file(STRINGS ${PROJECT_SOURCE_DIR}/web/node-version _min REGEX "^minimum ")
  string(REGEX REPLACE "^minimum +" "" _min "${_min}")
  set(_how "Run `bash scripts/install-deps` (it installs the pages' packages, and Node.js from the npm registry into .tools/node when the machine's is older than ${_min}), or configure with -DLUMOVA_WEB=OFF to build without the pages (a one-page stand-in is embedded).")
  execute_process(COMMAND ${LUMOVA_NODE} -p process.versions.node
                  OUTPUT_VARIABLE _have OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR _have STREQUAL "")
    message(FATAL_ERROR "The pages cannot be built: no Node.js found. ${_how}")
  endif()
  if(_have VERSION_LESS _min)
    message(FATAL_ERROR "The pages cannot be built: Node.js ${_have} is older than ${_min}. ${_how}")
  endif()
  execute_process(COMMAND ${LUMOVA_NPM} --version OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "The pages cannot be built: npm is missing beside Node.js ${_have}. ${_how}")
  endif()
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/web/node_modules/.bin/vite)
    message(FATAL_ERROR "The pages cannot be built: their packages are not installed (web/node_modules). ${_how}")
  endif()
  message(STATUS "Pages: Node.js ${_have}")
endfunction()
