# The demo's window in-process; its executable sits in a folder of its own,
# because the window opens the database beside the executable.
add_unit_test(test_BrackenfoldMain
  SOURCES test_BrackenfoldMain.cpp
  LIBS BrackenfoldMain tree_test_support test_support
  LABELS demo)
set_target_properties(test_BrackenfoldMain PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/demo_form)

# The real program in a real window under Xvfb.
add_test(NAME demo_window
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/window/demo_window.sh
          $<TARGET_FILE:Brackenfold> ${PROJECT_SOURCE_DIR}/demo/sample.sql ${PROJECT_BINARY_DIR}/screenshots)
set_tests_properties(demo_window PROPERTIES
  ENVIRONMENT "LANG=en_US.UTF-8;LC_ALL=;LC_COLLATE="
  LABELS window
  TIMEOUT 300)

# Two windows of the real program on one file under Xvfb: each follows the
# other's changes, and the one that loses a race is told.
add_test(NAME shared_window
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/window/shared_window.sh
          $<TARGET_FILE:Brackenfold> ${PROJECT_SOURCE_DIR}/demo/sample.sql ${PROJECT_BINARY_DIR}/screenshots)
set_tests_properties(shared_window PROPERTIES
  ENVIRONMENT "LANG=en_US.UTF-8;LC_ALL=;LC_COLLATE="
  LABELS window
  TIMEOUT 300)

# Two windows of the shared program on one table of a throwaway PostgreSQL
# server under Xvfb: each change in one shows in the other within two
# seconds, as a fresh window shows it.
add_test(NAME shared_server_window
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/window/shared_server_window.sh
          $<TARGET_FILE:BrackenfoldShared> ${PROJECT_SOURCE_DIR}/demo/postgres.sql
          ${PROJECT_SOURCE_DIR}/scripts/pg-cluster.sh ${PROJECT_BINARY_DIR}/screenshots)
set_tests_properties(shared_server_window PROPERTIES
  ENVIRONMENT "LANG=en_US.UTF-8;LC_ALL=;LC_COLLATE="
  LABELS "window;postgres"
  TIMEOUT 300)

# The shared program takes a connection string and nothing else.
add_test(NAME shared_program_usage COMMAND BrackenfoldShared --connection-string x)
set_tests_properties(shared_program_usage PROPERTIES
  LABELS demo
  PASS_REGULAR_EXPRESSION "usage: .*BrackenfoldShared --connection CONNECTION-STRING")
