# TZarnDBTreeView against real SQLite files.
add_unit_test(test_ZarnDBTreeView
  SOURCES test_ZarnDBTreeView.cpp
  LIBS ZarnDBTreeView tree_test_support test_support
  LABELS component)
# Its commands from the keyboard and the context menu, cut and paste, undo and redo.
add_unit_test(test_TreeCommands
  SOURCES test_TreeCommands.cpp
  LIBS ZarnDBTreeView tree_test_support test_support Qt6::Widgets
  LABELS component)

# Others writing the same table: a connection of the test, or a second
# window; on a file and on a throwaway PostgreSQL server.
add_unit_test(test_SharedTree
  SOURCES test_SharedTree.cpp
  LIBS ZarnDBTreeView tree_test_support test_support Qt6::Test
  LABELS component postgres)
