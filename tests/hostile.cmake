# Hostile tables: files no user should have, opened as the demo opens its own.
add_unit_test(test_HostileTables
  SOURCES test_HostileTables.cpp
  LIBS ZarnDBTreeView tree_test_support test_support
  LABELS hostile)
