add_library(platform_data STATIC
  DB.cpp
  ADODB.cpp
  SqliteEngine.cpp
  DBCtrls.cpp
)
target_include_directories(platform_data PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(platform_data PUBLIC platform_core PRIVATE Qt6::Widgets SQLite::SQLite3)
