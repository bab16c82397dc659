# tests of the tree area: label order, image lists, the tree view
add_unit_test(test_Locale
  SOURCES test_Locale.cpp
  LIBS platform_tree
  LABELS tree)
add_unit_test(test_ImgList
  SOURCES test_ImgList.cpp
  LIBS platform_tree platform_tree_private Qt6::Widgets
  LABELS tree)
add_unit_test(test_ComCtrls
  SOURCES test_ComCtrls.cpp
  LIBS platform_tree platform_tree_private Qt6::Widgets Qt6::Test shown_tree_support
  LABELS tree)
add_unit_test(test_TreeFilter
  SOURCES test_TreeFilter.cpp
  LIBS platform_tree platform_tree_private Qt6::Widgets Qt6::Test shown_tree_support
  LABELS tree)
