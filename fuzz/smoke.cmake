# One smoke run of a fuzz target: FUZZER runs RUNS inputs from its seed folder SEEDS (never
# written to) with a fresh working corpus in WORK, and must reach MIN_EDGES covered edges,
# far above what its format's header alone gives. Logs the final edge count.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(
  COMMAND "${FUZZER}" -runs=${RUNS} -max_len=${MAX_LEN} -timeout=10 "${WORK}" "${SEEDS}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}):\n${out}${err}")
endif()
string(REGEX MATCHALL "cov: [0-9]+" covs "${err}")
list(LENGTH covs n)
if(n EQUAL 0)
  message(FATAL_ERROR "no coverage line in the output of ${FUZZER}:\n${err}")
endif()
list(GET covs -1 last)
string(REGEX REPLACE "cov: " "" edges "${last}")
get_filename_component(name "${FUZZER}" NAME)
message("${name}: final edge count ${edges} (at least ${MIN_EDGES} expected)")
if(edges LESS MIN_EDGES)
  message(FATAL_ERROR "${name} covered ${edges} edges, fewer than ${MIN_EDGES}: are the seeds used?")
endif()
