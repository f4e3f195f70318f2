# The installed layout, the man pages and the completion, checked from this
# build (included by packaging/packaging.cmake). The packages themselves are
# checked by tests/packaging/package-test, a stage of scripts/test.
set(_tests "${PROJECT_SOURCE_DIR}/tests/packaging")
set(_python_module 0)
if(TARGET solvane_python)
  set(_python_module 1)
endif()
# The ThreadSanitizer preset builds only the threaded tests' targets, not the
# man pages and completion these tests read.
if(SOLVANE_TSAN)
  return()
endif()
set(_packaging_tests packaging_man packaging_completion)
# An installed tree must name no folder of the build, which holds only where
# the binaries carry no debug information (its compile folder) and no
# sanitizer metadata (its source file names): the optimised builds.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$" AND NOT SOLVANE_SANITIZE)
  add_test(NAME packaging_install
           COMMAND "${_tests}/install-test" "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}"
                   ${_python_module})
  list(APPEND _packaging_tests packaging_install)
endif()
add_test(NAME packaging_man
         COMMAND "${_tests}/man-test" "$<TARGET_FILE:pfhost_cli>" "${SOLVANE_MAN_DIR}")
add_test(NAME packaging_completion
         COMMAND "${_tests}/completion-test" "$<TARGET_FILE:pfhost_cli>" "${SOLVANE_COMPLETION}"
                 "${PROJECT_SOURCE_DIR}/examples")
set_tests_properties(${_packaging_tests} PROPERTIES LABELS packaging)
