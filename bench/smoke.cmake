# bench-smoke: runs treebench on the smallest table and checks that it exits
# 0 and prints its table with every contender in it, times not judged. A
# script, because a test that matches its output with PASS_REGULAR_EXPRESSION
# stops looking at the exit status.
execute_process(
  COMMAND ${TREEBENCH} --sizes 10000
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out)
message("${out}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "treebench exited with ${status}")
endif()
if(NOT out MATCHES "time ms +peak MB" OR NOT out MATCHES "\n *10,000 +[0-9]")
  message(FATAL_ERROR "treebench printed no table of figures")
endif()
# Every contender must have given figures: a failed one shows "fail" instead
# of its time and peak, and ours its operations.
set(cell " +[0-9]+[.]?[0-9]*")
set(six "${cell}${cell}${cell}${cell}${cell}${cell}")  # CMake's expressions know no {6}
if(NOT out MATCHES "\n *10,000${six}\n" OR NOT out MATCHES "\n *ours${six}\n")
  message(FATAL_ERROR "treebench printed no figures of our component")
endif()
# The same table on the benchmark's own PostgreSQL server: the open beside
# the file's, and the operations beside a bare UPDATE.
if(NOT out MATCHES "\n *10,000${cell}${cell} +[0-9.]+x\n" OR NOT out MATCHES "\n */ UPDATE +[0-9.]+x +[0-9.]+x +[0-9.]+x +[0-9.]+x\n")
  message(FATAL_ERROR "treebench printed no figures of the table on the server")
endif()
# The shapes, each with the floor's and our figures, and the suites on them.
foreach(shape random flat wide deep sparse-keys shared-key long-labels mega-label text-memo)
  if(NOT out MATCHES "\n *${shape}${cell}${cell}${cell}${cell} ")
    message(FATAL_ERROR "treebench printed no figures for the ${shape} table")
  endif()
endforeach()
if(out MATCHES "(fail|timeout|crash)")
  message(FATAL_ERROR "a contender failed on one of the shapes")
endif()
