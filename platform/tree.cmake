add_library(platform_tree STATIC
  Locale.cpp
  ImgList.cpp
  ComCtrls.cpp
)
target_include_directories(platform_tree PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_tree PUBLIC platform_core PRIVATE Qt6::Widgets)
