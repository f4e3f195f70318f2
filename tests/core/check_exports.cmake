# Fails unless the module defines exactly one dynamic symbol, entryPointFunc.
#   cmake -DREADELF=... -DMODULE=... -P check_exports.cmake
execute_process(COMMAND "${READELF}" --dyn-syms --wide "${MODULE}"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(defined "")
foreach(line IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name
  if(line MATCHES "^ *[0-9]+: +[0-9a-fA-F]+ +[0-9]+ +[A-Z_]+ +[A-Z_]+ +[A-Z_]+ +([A-Z0-9]+) +([^ ]+)")
    if(NOT CMAKE_MATCH_1 STREQUAL "UND" AND NOT CMAKE_MATCH_2 STREQUAL "")
      list(APPEND defined "${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()
if(NOT defined STREQUAL "entryPointFunc")
  message(FATAL_ERROR "defined dynamic symbols: '${defined}', expected only entryPointFunc")
endif()
