add_library(platform_testing STATIC
  Testing.cpp
  TestMain.cpp
  FaultVfs.cpp
)
target_include_directories(platform_testing PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_testing PUBLIC platform GTest::gtest PRIVATE Qt6::Widgets Qt6::Test SQLite::SQLite3)
