# tests of the data area
add_unit_test(test_DB SOURCES test_DB.cpp LIBS SQLite::SQLite3 LABELS data)
add_unit_test(test_ADODB SOURCES test_ADODB.cpp LIBS SQLite::SQLite3 LABELS data)
add_unit_test(test_DBCtrls SOURCES test_DBCtrls.cpp LIBS SQLite::SQLite3 LABELS data gui)
