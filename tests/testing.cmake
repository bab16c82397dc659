# tests of the test support: the fault layer, and the table under injected
# write failures
add_unit_test(test_FaultVfs SOURCES test_FaultVfs.cpp LIBS test_support SQLite::SQLite3 LABELS faults)
