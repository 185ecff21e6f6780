# The build-time check of the skill definitions: every built-in definition passes, and each
# mistake below is refused with the file and the key named.
#   cmake -DCHECK=<check_definitions.cmake> -DKEYS=<keys.json> -DSKILLS=<data/skills> -DWORK=<dir> -P ...
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(failures "")

# Sets `rc` and `said` (the check's message on one line) for the given files.
function(run_check inputs)
  execute_process(COMMAND ${CMAKE_COMMAND} -DKEYS=${KEYS} "-DINPUTS=${inputs}" -P ${CHECK}
                  RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_QUIET)
  string(REGEX REPLACE "[ \t\n]+" " " err "${err}")
  set(rc "${code}" PARENT_SCOPE)
  set(said "${err}" PARENT_SCOPE)
endfunction()

file(GLOB builtin ${SKILLS}/*.md)
run_check("${builtin}")
if(NOT rc EQUAL 0)
  string(APPEND failures "the built-in definitions are refused: ${said}\n")
endif()

set(head "---\nname: essai\ntitle: Essai\nposition: 1\n")
set(body "---\nTu lis le texte entre <texte> et </texte>.\n")
# Each case: the lines after the head, then what the refusal must say after "ko/skill.md: ".
set(cases
  "mission: ecrire\n" ""
  "output_size: shrot\n" "output_size: \"shrot\" is not one of translation, digest"
  "mission: ecrir\n" "mission: \"ecrir\" is not one of ecrire, lire, repondre"
  "outptu_size: digest\n" "unknown key outptu_size"
  "show_diff: True\n" "show_diff: \"True\" is neither true nor false"
  "local_score: 9a\n" "local_score: \"9a\" is not a whole number"
  "temperature: inf\n" "temperature: \"inf\" is not a decimal number"
  "profile: job | vocabulaire\n" "profile: \"vocabulaire\" is not one of writer"
  "file_kinds: pdf 1 | pfd 2\n" "file_kinds: \"pfd\" is not one of pdf"
  "origins: word\n" "origins: \"word\" is not a name and a rank"
  "choices_shown:3\n" "the line \"choices_shown:3\" is not \"key: value\""
  "guided: true\nguided: false\n" "the key guided is given twice"
  "telemetry_label: Mon essai\n" "telemetry_label: \"Mon essai\" is not an id")
list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET cases ${i} lines)
  list(GET cases ${j} expected)
  set(dir ${WORK}/case${i}/ko)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/skill.md "${head}${lines}${body}")
  run_check("${dir}/skill.md")
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      string(APPEND failures "a sound definition is refused: ${said}\n")
    endif()
  elseif(rc EQUAL 0)
    string(APPEND failures "accepted: ${lines}")
  else()
    string(FIND "${said}" "ko/skill.md: ${expected}" at)
    if(at LESS 0)
      string(APPEND failures "${lines} refused with: ${said}\n")
    endif()
  endif()
endforeach()

# Across files: a missing title, and an id or a position another file has.
file(WRITE ${WORK}/pair/ko/a.md "${head}${body}")
file(WRITE ${WORK}/pair/ko/b.md "---\nname: essai\nposition: 1\n${body}")
run_check("${WORK}/pair/ko/a.md;${WORK}/pair/ko/b.md")
foreach(expected IN ITEMS "ko/b.md: name: another definition is already named \"essai\""
                          "ko/b.md: position: another definition already has position 1"
                          "ko/b.md: the key title is missing")
  string(FIND "${said}" "${expected}" at)
  if(rc EQUAL 0 OR at LESS 0)
    string(APPEND failures "two files: expected ${expected}, got: ${said}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
