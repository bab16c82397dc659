# tests of the data area
add_unit_test(test_DB SOURCES test_DB.cpp LIBS test_support LABELS data)
add_unit_test(test_ADODB SOURCES test_ADODB.cpp LIBS test_support LABELS data)
add_unit_test(test_DBCtrls SOURCES test_DBCtrls.cpp LIBS test_support platform_core_private Qt6::Widgets LABELS data gui)
