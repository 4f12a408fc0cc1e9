# What `cmake --install` puts under the prefix: the library as every
# distribution's (libbrimwend.so.1.0.0, the soname's link libbrimwend.so.1 and
# the link libbrimwend.so that -lbrimwend finds), its C header in a folder of
# its own (<brimwend/network_library.h>), the README, and the two ways another
# build finds them, a CMake package exporting brimwend::brimwend and a
# pkg-config file. The file name a program loads (brimwend_drop_in) stays in
# the build tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BRIMWEND_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/brimwend)

target_include_directories(brimwend INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS brimwend EXPORT brimwendTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${BRIMWEND_INTERFACE_DIR}/network_library.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brimwend)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(EXPORT brimwendTargets NAMESPACE brimwend:: DESTINATION ${BRIMWEND_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/brimwendConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/package/brimwendConfig.cmake
  INSTALL_DESTINATION ${BRIMWEND_PACKAGE_DIR})
# The C functions keep their meaning within a major version.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/brimwendConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/brimwendConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/package/brimwendConfigVersion.cmake
  DESTINATION ${BRIMWEND_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own folder, so that it holds
# wherever `cmake --install --prefix` puts it.
file(RELATIVE_PATH BRIMWEND_PC_PREFIX_FROM_PC_DIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" BRIMWEND_PC_PREFIX_FROM_PC_DIR ${BRIMWEND_PC_PREFIX_FROM_PC_DIR})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/brimwend.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/package/brimwend.pc.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/package/brimwend.pc
  INPUT ${CMAKE_CURRENT_BINARY_DIR}/package/brimwend.pc.in)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/brimwend.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
