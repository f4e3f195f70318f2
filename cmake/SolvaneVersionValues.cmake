# Reads a #define of resources/SolvaneVersion.h into a CMake variable, so that
# build files (the Windows .rc, the macOS Info.plist) use the same values as
# the code.
#   solvane_version_value(<out-var> <macro>)   number or "text" (quotes removed)
function(solvane_version_value out macro)
  file(STRINGS "${PROJECT_SOURCE_DIR}/resources/SolvaneVersion.h" lines
       REGEX "^#define[ \t]+${macro}[ \t]+")
  list(LENGTH lines n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "SolvaneVersion.h: expected one #define ${macro}, found ${n}")
  endif()
  string(REGEX REPLACE "^#define[ \t]+${macro}[ \t]+" "" value "${lines}")
  string(STRIP "${value}" value)
  string(REGEX REPLACE "^\"(.*)\"$" "\\1" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
