# tests of the core area
add_unit_test(test_Classes SOURCES test_Classes.cpp LABELS core)
add_unit_test(test_LargePages SOURCES test_LargePages.cpp LABELS core)
add_unit_test(test_Streaming SOURCES test_Streaming.cpp LABELS core)
add_unit_test(test_Controls SOURCES test_Controls.cpp LIBS platform_core_private Qt6::Widgets LABELS core)
# Qt6::GuiPrivate: the window system's input queue, to test what stays queued.
add_unit_test(test_Forms SOURCES test_Forms.cpp LIBS platform_core_private Qt6::Widgets Qt6::GuiPrivate LABELS core)
# Forms naming classes of the tree and data-aware control units that the
# program never refers to in code.
add_unit_test(test_UnitLinking SOURCES test_UnitLinking.cpp LIBS platform_tree platform_dbctrls LABELS core)
