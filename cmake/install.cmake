# Install rules: the headers, the library, the vlfs tool (installed by
# tools/CMakeLists.txt into the same export set), the CMake package that
# find_package(baremetal_files CONFIG) reads, and a pkg-config file.
include(CMakePackageConfigHelpers)

set(VLFS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/baremetal_files)

install(TARGETS baremetal_files EXPORT baremetal_filesTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vlfs.h ${PROJECT_SOURCE_DIR}/include/vlfs_host.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT baremetal_filesTargets NAMESPACE baremetal_files:: DESTINATION ${VLFS_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/baremetal_filesConfig.cmake.in
  ${PROJECT_BINARY_DIR}/baremetal_filesConfig.cmake INSTALL_DESTINATION ${VLFS_CMAKE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/baremetal_filesConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/baremetal_filesConfig.cmake ${PROJECT_BINARY_DIR}/baremetal_filesConfigVersion.cmake
  DESTINATION ${VLFS_CMAKE_DIR})

# The .pc file finds its prefix from where it lies, so an install with
# `cmake --install --prefix` elsewhere than configured still points right.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VLFS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VLFS_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH VLFS_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" VLFS_PC_UP "${VLFS_PC_UP}")
  set(VLFS_PC_PREFIX "\${pcfiledir}/${VLFS_PC_UP}")
  set(VLFS_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
# A static library is C++ inside: a C program linking it needs the C++
# runtime too.
set(VLFS_PC_LIBS "")
if(NOT BUILD_SHARED_LIBS AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(VLFS_PC_LIBS "-lstdc++ -lm")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/baremetal_files.pc.in ${PROJECT_BINARY_DIR}/baremetal_files.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/baremetal_files.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
