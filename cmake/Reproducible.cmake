# Builds of one commit give the same bytes wherever and whenever they run:
# no build folder in the objects, and one fixed link time in the Windows
# programs' headers (and in the Debian package's file times, see
# Packaging.cmake). The PE checksum, which the linker computes over the
# finished file, then follows from the same bytes.
#
# The time is SOURCE_DATE_EPOCH when it is set at configure time (as
# reproducible-build tools set it), else ZELVO_RELEASE_EPOCH, the release
# time of this version.
set(ZELVO_RELEASE_EPOCH 1798761600) # 2027-01-01 00:00:00 UTC, release 1.0.0
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(ZELVO_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
elseif(NOT ZELVO_SOURCE_DATE_EPOCH)
  set(ZELVO_SOURCE_DATE_EPOCH ${ZELVO_RELEASE_EPOCH})
endif()
if(NOT ZELVO_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not '${ZELVO_SOURCE_DATE_EPOCH}'")
endif()

# Paths below the source and build folders are written relative to them
# wherever the compiler would record them (__FILE__, debug information).
add_compile_options(
  "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=" "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")

# The PE linker takes the header's TimeDateStamp from SOURCE_DATE_EPOCH in
# its environment; the launcher gives it the configured one for every link,
# whatever the environment of the build is.
if(WIN32)
  foreach(lang C CXX)
    set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ZELVO_SOURCE_DATE_EPOCH})
  endforeach()
endif()
