# Reads a #define of a header into a CMake variable, so that build files (the
# Windows .rc, the macOS Info.plist) use the same values as the code.
#   solvane_header_value(<out-var> <header> <macro>)   number or "text" (quotes removed)
#   solvane_version_value(<out-var> <macro>)           from resources/SolvaneVersion.h
function(solvane_header_value out header macro)
  file(STRINGS "${header}" lines REGEX "^#define[ \t]+${macro}[ \t]+")
  list(LENGTH lines n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "${header}: expected one #define ${macro}, found ${n}")
  endif()
  string(REGEX REPLACE "^#define[ \t]+${macro}[ \t]+" "" value "${lines}")
  string(STRIP "${value}" value)
  string(REGEX REPLACE "^\"(.*)\"$" "\\1" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(solvane_version_value out macro)
  solvane_header_value(value "${PROJECT_SOURCE_DIR}/resources/SolvaneVersion.h" ${macro})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
