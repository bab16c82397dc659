add_library(platform_tree STATIC
  Locale.cpp
  ImgList.cpp
  ComCtrls.cpp
)
target_include_directories(platform_tree PUBLIC ${PROJECT_SOURCE_DIR})
# The label order is ICU's collation, used directly: sorting a large tree
# compares millions of labels, and Qt's QCollator adds a conversion per call.
find_package(ICU REQUIRED COMPONENTS uc i18n)
target_link_libraries(platform_tree PUBLIC platform_core PRIVATE Qt6::Widgets ICU::uc ICU::i18n)
