# The installed layout, the man pages and the completion, checked from this
# build (included by packaging/packaging.cmake). The packages themselves are
# checked by tests/packaging/package-test, a stage of scripts/test.
set(_tests "${PROJECT_SOURCE_DIR}/tests/packaging")
set(_python_module 0)
if(TARGET solvane_python)
  set(_python_module 1)
endif()
add_test(NAME packaging_install
         COMMAND "${_tests}/install-test" "${CMAKE_BINARY_DIR}" "${PROJECT_SOURCE_DIR}" ${_python_module})
add_test(NAME packaging_man
         COMMAND "${_tests}/man-test" "$<TARGET_FILE:pfhost_cli>" "${SOLVANE_MAN_DIR}")
add_test(NAME packaging_completion
         COMMAND "${_tests}/completion-test" "$<TARGET_FILE:pfhost_cli>" "${SOLVANE_COMPLETION}"
                 "${PROJECT_SOURCE_DIR}/examples")
set_tests_properties(packaging_install packaging_man packaging_completion PROPERTIES LABELS packaging)
