# Files checked by clang-tidy as one file a group (tests/lint/CMakeLists.txt):
# the headers a group's files share are then read and checked once, not once
# per file. Findings are still reported at their own lines. Names in
# anonymous namespaces must be unique across a group. Both functions do
# nothing without SOLVANE_UNITY.
#
# solvane_unity_group(TARGET t GROUP name LINT lint_name FILES f...)
#   compiles FILES (paths relative to the calling folder) of target t as one
#   file, CMake's unity group `name`, and has lint.tidy.<lint_name> check it.
#   For files that share a large header-only library, whose code each of
#   them would otherwise emit again.
#
# solvane_lint_group(TARGET t LINT lint_name FILES f...)
#   has lint.tidy.<lint_name> check FILES as one file, which is compiled only
#   for clang-tidy (an object library outside the build, with t's settings):
#   t is still compiled file by file, so that a program linking it pulls in
#   only the files it needs. Call it after t's settings are made.
function(solvane_unity_group)
  cmake_parse_arguments(arg "" "TARGET;GROUP;LINT" "FILES" ${ARGN})
  if(NOT SOLVANE_UNITY)
    return()
  endif()
  set_target_properties(${arg_TARGET} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set_source_files_properties(${arg_FILES} PROPERTIES UNITY_GROUP ${arg_GROUP})
  _solvane_lint_unity(${arg_LINT}
    ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${arg_TARGET}.dir/Unity/unity_${arg_GROUP}_cxx.cxx
    ${arg_FILES})
endfunction()

function(solvane_lint_group)
  cmake_parse_arguments(arg "" "TARGET;LINT" "FILES" ${ARGN})
  if(NOT SOLVANE_UNITY)
    return()
  endif()
  set(lib lint_${arg_LINT})
  add_library(${lib} OBJECT EXCLUDE_FROM_ALL ${arg_FILES})
  set_target_properties(${lib} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                          UNITY_BUILD_BATCH_SIZE 0)
  # t's own settings, and through linking it and its libraries theirs (their
  # headers stay system headers).
  get_target_property(dirs ${arg_TARGET} INCLUDE_DIRECTORIES)
  if(dirs)
    target_include_directories(${lib} PRIVATE ${dirs})
  endif()
  target_link_libraries(${lib} PRIVATE ${arg_TARGET}
                                       $<TARGET_PROPERTY:${arg_TARGET},LINK_LIBRARIES>)
  target_compile_definitions(${lib} PRIVATE
                             $<TARGET_PROPERTY:${arg_TARGET},COMPILE_DEFINITIONS>)
  target_compile_options(${lib} PRIVATE $<TARGET_PROPERTY:${arg_TARGET},COMPILE_OPTIONS>)
  _solvane_lint_unity(${arg_LINT}
    ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${lib}.dir/Unity/unity_0_cxx.cxx ${arg_FILES})
endfunction()

function(_solvane_lint_unity lint unity_file)
  set(files ${ARGN})
  list(TRANSFORM files PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_property(GLOBAL APPEND PROPERTY SOLVANE_UNITY_GROUPED ${files})
  set_property(GLOBAL APPEND PROPERTY SOLVANE_UNITY_LINT ${lint})
  set_property(GLOBAL APPEND PROPERTY SOLVANE_UNITY_FILE_${lint} ${unity_file})
endfunction()
