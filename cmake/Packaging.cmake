# Install and package rules of the native tree, included by the top-level
# CMakeLists.txt once the zelvo target exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZELVO_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zelvo)
install(EXPORT ZelvoTargets NAMESPACE Zelvo:: DESTINATION ${ZELVO_CMAKE_INSTALL_DIR})
configure_package_config_file(cmake/ZelvoConfig.cmake.in ${CMAKE_BINARY_DIR}/ZelvoConfig.cmake
  INSTALL_DESTINATION ${ZELVO_CMAKE_INSTALL_DIR}
  PATH_VARS ZELVO_STUB_INSTALL_SUBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZelvoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZelvoConfig.cmake ${CMAKE_BINARY_DIR}/ZelvoConfigVersion.cmake
  cmake/ZelvoInstaller.cmake cmake/ZelvoFolderList.cmake
  DESTINATION ${ZELVO_CMAKE_INSTALL_DIR})

# cpack -G DEB in the build folder: zelvo_VERSION_amd64.deb with
# /usr/bin/zelvo, the stub in /usr/share/zelvo and the CMake package.
set(CPACK_PACKAGE_NAME zelvo)
set(CPACK_PACKAGE_VENDOR "Zelvo")
set(CPACK_PACKAGE_CONTACT "Zelvo developers <zelvo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "packer for self-extracting 32-bit Windows installers")
set(CPACK_PACKAGE_DESCRIPTION "zelvo packs a folder into one Windows installer program that unpacks it\n"
  "to the user's temporary folder behind a progress dialog and starts its Setup.exe;\n"
  "it also lists, tests and extracts such installers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
configure_file(cmake/CPackProjectConfig.cmake.in ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
