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
  cmake/ZelvoCPackExternal.cmake
  DESTINATION ${ZELVO_CMAKE_INSTALL_DIR})

# cpack -G DEB in the build folder: zelvo_VERSION_amd64.deb with
# /usr/bin/zelvo, the stub in /usr/share/zelvo and the CMake package.
set(CPACK_PACKAGE_NAME zelvo)
set(CPACK_PACKAGE_VENDOR "Zelvo")
set(ZELVO_MAINTAINER "Zelvo developers <developers@zelvo.example.org>")
set(CPACK_PACKAGE_CONTACT "${ZELVO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "packer for self-extracting 32-bit Windows installers")
# One string: a list would put CMake's ';' between its parts. Lines stay
# within 80 columns, as Debian's tools want them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "zelvo packs a folder into one Windows installer program that unpacks it to\n"
  "the user's temporary folder behind a progress dialog and starts its\n"
  "Setup.exe; it also lists, tests and extracts such installers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

# What Debian wants beside the program: the changelog and the manual page
# compressed with gzip -9n (no name, no time, so the bytes do not depend on
# the build), and the copyright file, in /usr/share/doc/zelvo.
find_program(ZELVO_GZIP gzip REQUIRED)
# string(TIMESTAMP) gives SOURCE_DATE_EPOCH's time; the configured one counts
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${ZELVO_SOURCE_DATE_EPOCH})
string(TIMESTAMP ZELVO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(ZELVO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/zelvo)
foreach(doc packaging/changelog packer/cli/zelvo.1)
  get_filename_component(doc_name ${doc} NAME)
  if(EXISTS ${CMAKE_BINARY_DIR}/${doc})
    set(doc_in ${CMAKE_BINARY_DIR}/${doc})
  else()
    set(doc_in ${CMAKE_SOURCE_DIR}/${doc})
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${doc_name}.gz
    COMMAND ${ZELVO_GZIP} -9n -c ${doc_in} > ${CMAKE_BINARY_DIR}/packaging/${doc_name}.gz
    DEPENDS ${doc_in}
    VERBATIM)
  list(APPEND zelvo_compressed_docs ${CMAKE_BINARY_DIR}/packaging/${doc_name}.gz)
endforeach()
add_custom_target(zelvo_compressed_docs ALL DEPENDS ${zelvo_compressed_docs})
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz packaging/copyright DESTINATION ${ZELVO_DOC_DIR})
install(FILES ${CMAKE_BINARY_DIR}/packaging/zelvo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
configure_file(cmake/CPackProjectConfig.cmake.in ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
include(CPack)
