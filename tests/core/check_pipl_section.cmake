# Fails unless the module's ".pipl" section holds exactly the generated list.
#   cmake -DOBJCOPY=... -DMODULE=... -DEXPECTED=... -DOUT=... -P check_pipl_section.cmake
execute_process(COMMAND "${OBJCOPY}" -O binary --only-section=.pipl "${MODULE}" "${OUT}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objcopy failed on ${MODULE}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}" "${EXPECTED}"
                RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "the .pipl section of ${MODULE} differs from ${EXPECTED}")
endif()
