# Fails unless every dynamic symbol the module defines matches PATTERN and it
# defines at least one; with ONLY, unless what it defines is exactly ONLY.
#   cmake -DREADELF=... -DMODULE=... -DPATTERN=... [-DONLY=...] -P check_exports.cmake
if(NOT DEFINED PATTERN OR PATTERN STREQUAL "")
  message(FATAL_ERROR "check_exports.cmake needs -DPATTERN")
endif()
execute_process(COMMAND "${READELF}" --dyn-syms --wide "${MODULE}"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(defined "")
set(stray "")
foreach(line IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name
  if(line MATCHES "^ *[0-9]+: +[0-9a-fA-F]+ +[0-9]+ +[A-Z_]+ +[A-Z_]+ +[A-Z_]+ +([A-Z0-9]+) +([^ ]+)")
    # The name is kept before it is matched: a failed MATCHES clears
    # CMAKE_MATCH_<n>, which left the stray name empty and the check unable
    # to fail.
    set(name "${CMAKE_MATCH_2}")
    if(NOT CMAKE_MATCH_1 STREQUAL "UND" AND NOT name STREQUAL "")
      list(APPEND defined "${name}")
      if(NOT name MATCHES "${PATTERN}")
        list(APPEND stray "${name}")
      endif()
    endif()
  endif()
endforeach()
if(DEFINED ONLY AND NOT defined STREQUAL "${ONLY}")
  message(FATAL_ERROR "defined dynamic symbols: '${defined}', expected only ${ONLY}")
endif()
if(NOT defined OR stray)
  message(FATAL_ERROR "defined dynamic symbols: '${defined}'; not matching ${PATTERN}: '${stray}'")
endif()
message(STATUS "exports: ${defined}")
