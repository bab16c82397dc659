# tests of the test support: the fault layer, and the table under injected
# write failures
add_unit_test(test_FaultVfs SOURCES test_FaultVfs.cpp LIBS test_support platform_engine_private LABELS faults)
