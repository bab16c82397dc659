# The tree against a model of its file: random sequences of what a person
# does, and every write failed at each point the file layer offers.
add_unit_test(test_TreeModel
  SOURCES test_TreeModel.cpp
  LIBS ZarnDBTreeView tree_test_support test_support platform_core_private Qt6::Widgets
  LABELS model postgres)
add_unit_test(test_TreeFaults
  SOURCES test_TreeFaults.cpp
  LIBS ZarnDBTreeView tree_test_support test_support
  LABELS faults)
