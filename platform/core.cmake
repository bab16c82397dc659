add_library(platform_core STATIC
  SysUtils.cpp
  Classes.cpp
  Streaming.cpp
  Controls.cpp
  Forms.cpp
  Dialogs.cpp
)
target_include_directories(platform_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_core PRIVATE Qt6::Widgets)
