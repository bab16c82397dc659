# tests of the data area
add_unit_test(test_DB SOURCES test_DB.cpp LIBS test_support LABELS data)
add_unit_test(test_ADODB SOURCES test_ADODB.cpp LIBS test_support LABELS data)
add_unit_test(test_DBCtrls SOURCES test_DBCtrls.cpp LIBS test_support platform_core_private platform_dbctrls_private Qt6::Widgets LABELS data gui)
# Others writing the same table: row identity, optimistic writes, checks
# inside a write, refresh by difference, lock waits. The window system's
# input queue, to show input held back while a write waits for a lock.
add_unit_test(test_SharedTable SOURCES test_SharedTable.cpp LIBS test_support platform_core_private Qt6::Widgets Qt6::GuiPrivate
  LABELS data gui)
# The same cases on an SQLite file and on a throwaway PostgreSQL server.
add_unit_test(test_EngineConformance SOURCES test_EngineConformance.cpp LIBS test_support LABELS data postgres)
# Connection strings and passwords, the server's types and rights, and a
# server that goes away under the table.
add_unit_test(test_Postgres SOURCES test_Postgres.cpp LIBS test_support platform_engine_private Qt6::Core LABELS data postgres)
# The snapshot's row store: cells of every kind through inserts, deletions
# and changes of what a column holds.
add_unit_test(test_RowStore SOURCES test_RowStore.cpp LIBS platform_engine_private LABELS data)
