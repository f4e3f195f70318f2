# Writes the man pages and the bash completion from the built command, so
# that both come from the same definitions as its --help:
#   cmake -DPFHOST=<bin/pfhost> -DHELP2MAN=<help2man> -DGZIP=<gzip> -DAWK=<awk>
#         -DVERSION=<x.y.z> -DMAN_DIR=<dir> -DCOMPLETION=<file> -P generate_docs.cmake
# pfhost(1) from `pfhost --help`, pfhost-SUB(1) from `pfhost SUB --help` for
# every subcommand its help lists (but help itself), its examples and colour
# table kept line by line (man_layout.awk), each compressed as Debian wants
# (gzip -9n: no name, no time stamp).
foreach(var PFHOST HELP2MAN GZIP AWK VERSION MAN_DIR COMPLETION)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "generate_docs.cmake: ${var} is not set")
  endif()
endforeach()

function(run_pfhost out)
  execute_process(COMMAND "${PFHOST}" ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pfhost ${ARGN} failed (${rc})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The subcommands and their one-line descriptions: the "Subcommands:" block
# of the top-level help.
run_pfhost(top --help)
string(REPLACE "\n" ";" lines "${top}")
set(in_block OFF)
set(subcommands)
foreach(line IN LISTS lines)
  if(line MATCHES "^Subcommands:")
    set(in_block ON)
  elseif(in_block AND line MATCHES "^  ([a-z][a-z0-9-]*)  +(.*)$")
    if(NOT CMAKE_MATCH_1 STREQUAL "help")
      list(APPEND subcommands "${CMAKE_MATCH_1}")
      set(summary_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  elseif(in_block AND NOT line MATCHES "^  ")
    set(in_block OFF)
  endif()
endforeach()
if(NOT subcommands)
  message(FATAL_ERROR "no subcommands found in pfhost --help")
endif()

file(REMOVE_RECURSE "${MAN_DIR}")
file(MAKE_DIRECTORY "${MAN_DIR}")
set(see_also "")
foreach(sub IN LISTS subcommands)
  string(APPEND see_also ".BR pfhost\\-${sub} (1),\n")
endforeach()
string(APPEND see_also "and\n.BR pfhost (1).\n")

# help2man: the page's name and version from --version-string, its sections
# from the help text; the SEE ALSO section from an include file.
function(make_page page help_option summary)
  set(include "${MAN_DIR}/${page}.h2m")
  file(WRITE "${include}" "[SEE ALSO]\n${see_also}")
  execute_process(
    COMMAND "${HELP2MAN}" --no-info --section=1 "--name=${summary}"
            "--source=Solvane ${VERSION}" "--version-string=${page} ${VERSION}"
            "--help-option=${help_option}" "--include=${include}"
            "--output=${MAN_DIR}/${page}.1" "${PFHOST}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "help2man failed for ${page} (${rc})")
  endif()
  file(REMOVE "${include}")
  execute_process(COMMAND "${AWK}" -f "${CMAKE_CURRENT_LIST_DIR}/man_layout.awk" "${MAN_DIR}/${page}.1"
                  OUTPUT_FILE "${MAN_DIR}/${page}.laid-out" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "man_layout.awk failed for ${page}")
  endif()
  file(RENAME "${MAN_DIR}/${page}.laid-out" "${MAN_DIR}/${page}.1")
  execute_process(COMMAND "${GZIP}" -9nf "${MAN_DIR}/${page}.1" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip failed for ${page}.1")
  endif()
endfunction()

make_page(pfhost "--help" "key images and sequences through an effect module")
foreach(sub IN LISTS subcommands)
  make_page(pfhost-${sub} "${sub} --help" "${summary_${sub}}")
endforeach()

run_pfhost(script completion bash)
get_filename_component(dir "${COMPLETION}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${COMPLETION}" "${script}")
