# zelvo_add_installer(NAME SOURCE_DIR dir OUTPUT file.exe [LEVEL n] [STRICT] [DEPENDS ...])
#
# Adds the target NAME (built by default) that packs the folder SOURCE_DIR
# into the installer OUTPUT with `zelvo pack` and the stub ZELVO_STUB. A
# relative SOURCE_DIR is taken from the current source folder, a relative
# OUTPUT from the current build folder.
#
# The installer is made again exactly when what it is made of changes: a
# file of the folder changes, is added (whatever its time), removed or
# renamed, or the packer or the stub changes. Every build first lists the
# folder's files and folders with their times (ZelvoFolderList.cmake, the
# target NAME_files) into NAME.files beside the output, rewritten only when
# the list differs; the installer depends on that list. With Ninja it also
# depends on the depfile `zelvo pack --depfile` writes (every file packed,
# every folder read). Makefiles do not get the depfile: CMake's Makefile
# generator keeps every dependency a depfile ever named, so a file removed
# once would make every later build pack again.
#
# STRICT: warnings are errors (`zelvo pack --strict`), so that a folder
# without Setup.exe fails the build. SOURCE_DIR must exist when the project
# is configured, unless DEPENDS names what makes it during the build.
# DEPENDS names further targets or files to wait for (a folder filled by
# the build itself, for example).
set(ZELVO_FOLDER_LIST_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ZelvoFolderList.cmake")

function(zelvo_add_installer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STRICT" "SOURCE_DIR;OUTPUT;LEVEL" "DEPENDS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zelvo_add_installer: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCE_DIR OR NOT arg_OUTPUT)
    message(FATAL_ERROR "zelvo_add_installer(${name}): SOURCE_DIR and OUTPUT are required")
  endif()
  if(NOT DEFINED arg_LEVEL)
    set(arg_LEVEL 6)
  endif()
  if(NOT arg_LEVEL MATCHES "^[0-9]$")
    message(FATAL_ERROR "zelvo_add_installer(${name}): LEVEL must be 0 to 9, not '${arg_LEVEL}'")
  endif()
  get_filename_component(source "${arg_SOURCE_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(output_dir "${output}" DIRECTORY)
  if(NOT IS_DIRECTORY "${source}" AND NOT arg_DEPENDS)
    message(FATAL_ERROR "zelvo_add_installer(${name}): SOURCE_DIR ${source} is not a folder"
      " (give DEPENDS when the build makes it)")
  endif()
  set(strict)
  if(arg_STRICT)
    set(strict --strict)
  endif()
  # Beside the output, named for it, so two installers never share them.
  set(file_list "${output}.files")
  set(depfile "${output}.d")
  add_custom_target(${name}_files
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source} -DLIST_FILE=${file_list} -P "${ZELVO_FOLDER_LIST_SCRIPT}"
    BYPRODUCTS "${file_list}"
    COMMENT ""
    VERBATIM)
  if(arg_DEPENDS)
    add_dependencies(${name}_files ${arg_DEPENDS})
  endif()
  set(depfile_options)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(depfile_options DEPFILE "${depfile}")
  endif()
  # CMP0116: the paths in the depfile are taken as they are meant (absolute)
  # whatever the calling project's policy version.
  if(POLICY CMP0116)
    cmake_policy(PUSH)
    cmake_policy(SET CMP0116 NEW)
  endif()
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}"
    # -f: the output is the build's own, made again whenever its inputs change.
    COMMAND Zelvo::zelvo pack "${source}" -o "${output}" --level ${arg_LEVEL} --stub "${ZELVO_STUB}"
      --depfile "${depfile}" ${strict} -q -f
    DEPENDS "${file_list}" "${ZELVO_STUB}" $<TARGET_FILE:Zelvo::zelvo> ${arg_DEPENDS}
    ${depfile_options}
    COMMENT "Packing ${arg_SOURCE_DIR} into ${arg_OUTPUT}"
    VERBATIM)
  if(POLICY CMP0116)
    cmake_policy(POP)
  endif()
  add_custom_target(${name} ALL DEPENDS "${output}")
  add_dependencies(${name} ${name}_files)
  set_target_properties(${name} PROPERTIES ZELVO_INSTALLER "${output}")
endfunction()
