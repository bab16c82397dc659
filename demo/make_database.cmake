# Makes DATABASE from SCRIPT unless it exists: a database the user has been
# working in is never replaced by the sample.
if(EXISTS ${DATABASE})
  return()
endif()
set(TEMP ${DATABASE}.new)
file(REMOVE ${TEMP})
execute_process(COMMAND ${SQLITE3} ${TEMP} INPUT_FILE ${SCRIPT} RESULT_VARIABLE RESULT ERROR_VARIABLE ERR)
if(NOT RESULT EQUAL 0)
  file(REMOVE ${TEMP})
  message(FATAL_ERROR "Could not make the sample database: ${ERR}")
endif()
file(RENAME ${TEMP} ${DATABASE})
message(STATUS "Made the sample database ${DATABASE}")
