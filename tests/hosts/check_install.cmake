# Installs the frei0r and gegl components into a fresh prefix and fails
# unless each plug-in lands where its hosts look, relative to the prefix:
# lib/frei0r-1 for ffmpeg, GStreamer and MLT, and GEGL's own module folder.
#   cmake -DBUILD=... -DPREFIX=.../usr -DGEGL_DIR=lib/<multiarch>/gegl-0.4 -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
foreach(component frei0r gegl)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                          --component ${component}
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install --component ${component} failed")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
set(expected "${GEGL_DIR}/solvane-keep.so" "lib/frei0r-1/solvane.so")
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed '${installed}', expected '${expected}'")
endif()
