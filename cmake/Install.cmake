# The control as a library for other programs: `cmake --install` puts the
# platform's libraries and the component's, their public headers and a CMake
# package under the prefix, so that a program elsewhere writes
#
#   find_package(Brackenfold CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE Brackenfold::ZarnDBTreeView)
#
#   <prefix>/include/brackenfold/ZarnDBTreeView.h
#   <prefix>/include/brackenfold/platform/*.h        every layer's public headers
#   <prefix>/lib/libplatform_*.a, libZarnDBTreeView.a
#   <prefix>/lib/cmake/Brackenfold/                   the package
#
# The targets name include/brackenfold as their installed include folder
# (INSTALL_INTERFACE). The rules live here alone, so that the layers'
# CMakeLists.txt say nothing about installing.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BRACKENFOLD_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Brackenfold)

# Every library target defined under Dir, found rather than listed, so that
# a layer's new library is installed without a change here. The *_private
# INTERFACE targets come along: a static library names what it links
# privately as link-only dependencies, which the installed package must
# resolve; their include folders are given for the build tree only and
# stay behind.
function(brackenfold_library_targets Dir Out)
  set(Found)
  get_property(Targets DIRECTORY ${Dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(Target IN LISTS Targets)
    get_target_property(Type ${Target} TYPE)
    if(Type MATCHES "^(STATIC|SHARED|OBJECT|INTERFACE)_LIBRARY$")
      list(APPEND Found ${Target})
    endif()
  endforeach()
  get_property(Subdirectories DIRECTORY ${Dir} PROPERTY SUBDIRECTORIES)
  foreach(Subdirectory IN LISTS Subdirectories)
    brackenfold_library_targets(${Subdirectory} Below)
    list(APPEND Found ${Below})
  endforeach()
  set(${Out} ${Found} PARENT_SCOPE)
endfunction()

brackenfold_library_targets(${PROJECT_SOURCE_DIR}/platform BRACKENFOLD_PLATFORM_TARGETS)
set(BRACKENFOLD_INSTALLED_TARGETS ${BRACKENFOLD_PLATFORM_TARGETS} ZarnDBTreeView)

# The public headers are C++20: whoever links the control compiles with it.
foreach(Target IN LISTS BRACKENFOLD_INSTALLED_TARGETS)
  set_property(TARGET ${Target} APPEND PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_20)
endforeach()

install(TARGETS ${BRACKENFOLD_INSTALLED_TARGETS}
  EXPORT BrackenfoldTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Each layer's include/platform folder merges into one platform/ folder.
file(GLOB BRACKENFOLD_PUBLIC_HEADER_DIRS LIST_DIRECTORIES true
  ${PROJECT_SOURCE_DIR}/platform/*/include/platform
  ${PROJECT_SOURCE_DIR}/platform/*/*/include/platform)
install(DIRECTORY ${BRACKENFOLD_PUBLIC_HEADER_DIRS}
  DESTINATION include/brackenfold
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/component/ZarnDBTreeView.h DESTINATION include/brackenfold)

install(EXPORT BrackenfoldTargets
  NAMESPACE Brackenfold::
  DESTINATION ${BRACKENFOLD_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/BrackenfoldConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/BrackenfoldConfig.cmake
  INSTALL_DESTINATION ${BRACKENFOLD_PACKAGE_DIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/BrackenfoldConfig.cmake DESTINATION ${BRACKENFOLD_PACKAGE_DIR})
