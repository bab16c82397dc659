# TZarnDBTreeView against real SQLite files.
add_unit_test(test_ZarnDBTreeView
  SOURCES test_ZarnDBTreeView.cpp
  LIBS ZarnDBTreeView tree_test_support test_support
  LABELS component)
