# The shipped program carries nothing of the tests: no symbol of the test
# support (Testing::), of GoogleTest (testing::, gtest), nor the probes into
# the tree view's widget that only tests may use.
#
#   cmake -DNM=<nm> -DPROGRAM=<executable> -P no_test_symbols.cmake

foreach(Required NM PROGRAM)
  if(NOT DEFINED ${Required})
    message(FATAL_ERROR "no_test_symbols.cmake: ${Required} is not set")
  endif()
endforeach()

execute_process(COMMAND ${NM} -C ${PROGRAM} RESULT_VARIABLE Result OUTPUT_VARIABLE Symbols ERROR_VARIABLE Errors)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PROGRAM}:\n${Errors}")
endif()
# A program without symbols would pass for want of anything to look at.
if(NOT Symbols MATCHES "TZarnDBTreeView::BuildTree\\(\\)")
  message(FATAL_ERROR "${PROGRAM} lists none of its own symbols: stripped? The check sees nothing")
endif()

string(REGEX MATCHALL "[^\n]*([^A-Za-z0-9_][Tt]esting::|gtest|TreeView(Model|Widget|Editor)\\()[^\n]*" Found "${Symbols}")
if(Found)
  list(JOIN Found "\n" Lines)
  message(FATAL_ERROR "${PROGRAM} carries test code:\n${Lines}")
endif()
