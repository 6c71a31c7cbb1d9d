# zelvo_add_installer(NAME SOURCE_DIR dir OUTPUT file.exe [LEVEL n] [STRICT] [DEPENDS ...]
#                     [ICON file.ico] [VERSION_INFO KEY=VALUE ...]
#                     [FILE_VERSION A.B.C.D] [PRODUCT_VERSION A.B.C.D]
#                     [SIGN_COMMAND command args ...]
#                     [PASS_ARGUMENTS] [ARGUMENTS text] [WAIT] [SILENT] [CLEANUP])
#
# Adds the target NAME (built by default) that packs the folder SOURCE_DIR
# into the installer OUTPUT with `zelvo pack` and the stub ZELVO_STUB. A
# relative SOURCE_DIR or ICON is taken from the current source folder, a
# relative OUTPUT from the current build folder.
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
#
# ICON, VERSION_INFO, FILE_VERSION and PRODUCT_VERSION give the installer
# its maker's icon and version record (pack's --icon, --version-info,
# --file-version, --product-version); a changed icon packs it again.
#
# SIGN_COMMAND is run on the packed installer, then `zelvo test` checks the
# signed file; only then is it moved to OUTPUT, so a failed signature never
# leaves an unsigned installer there. In its arguments @INSTALLER@ stands
# for the installer to sign (a temporary name beside OUTPUT) and @UNSIGNED@
# for the installer as packed: a command that signs in place names only
# @INSTALLER@; one that writes a new file, such as osslsigncode, reads
# @UNSIGNED@ and writes @INSTALLER@.
#
# PASS_ARGUMENTS, ARGUMENTS, WAIT, SILENT and CLEANUP (which needs WAIT) are
# pack's options for unattended runs (--pass-arguments, --arguments, --wait,
# --silent, --cleanup).
set(ZELVO_FOLDER_LIST_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ZelvoFolderList.cmake")

function(zelvo_add_installer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STRICT;PASS_ARGUMENTS;WAIT;SILENT;CLEANUP"
    "SOURCE_DIR;OUTPUT;LEVEL;ICON;FILE_VERSION;PRODUCT_VERSION;ARGUMENTS"
    "DEPENDS;VERSION_INFO;SIGN_COMMAND")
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
  if(arg_CLEANUP AND NOT arg_WAIT)
    message(FATAL_ERROR "zelvo_add_installer(${name}): CLEANUP needs WAIT")
  endif()
  set(run_options)
  foreach(flag PASS_ARGUMENTS WAIT SILENT CLEANUP)
    if(arg_${flag})
      string(TOLOWER "--${flag}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND run_options "${option}")
    endif()
  endforeach()
  if(DEFINED arg_ARGUMENTS)
    # One argument, so that a value that starts with '-' stays the value.
    list(APPEND run_options "--arguments=${arg_ARGUMENTS}")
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
  set(identity)
  set(icon)
  if(arg_ICON)
    get_filename_component(icon "${arg_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND identity --icon "${icon}")
  endif()
  foreach(text IN LISTS arg_VERSION_INFO)
    list(APPEND identity --version-info "${text}")
  endforeach()
  foreach(kind FILE PRODUCT)
    if(arg_${kind}_VERSION)
      string(TOLOWER ${kind} option)
      list(APPEND identity --${option}-version "${arg_${kind}_VERSION}")
    endif()
  endforeach()

  # Signed: packed and signed under other names, tested, then moved to
  # OUTPUT.
  set(packed "${output}")
  set(signing)
  if(arg_SIGN_COMMAND)
    set(packed "${output}.signing")
    set(unsigned "${output}.unsigned")
    string(FIND "${arg_SIGN_COMMAND}" "@UNSIGNED@" reads_unsigned)
    set(sign)
    if(NOT reads_unsigned EQUAL -1)
      set(packed "${unsigned}")
      # A new file: none left from a run that failed.
      set(sign COMMAND ${CMAKE_COMMAND} -E rm -f "${output}.signing")
    endif()
    list(APPEND sign COMMAND)
    foreach(word IN LISTS arg_SIGN_COMMAND)
      string(REPLACE "@INSTALLER@" "${output}.signing" word "${word}")
      string(REPLACE "@UNSIGNED@" "${unsigned}" word "${word}")
      list(APPEND sign "${word}")
    endforeach()
    set(signing
      ${sign}
      COMMAND Zelvo::zelvo test -q "${output}.signing"
      COMMAND ${CMAKE_COMMAND} -E rm -f "${unsigned}"
      COMMAND ${CMAKE_COMMAND} -E rename "${output}.signing" "${output}")
  endif()

  set(depfile_options)
  # A signed installer is packed under another name, which its depfile would
  # name; the folder's file list alone tells when to pack it again.
  if(CMAKE_GENERATOR MATCHES "Ninja" AND NOT arg_SIGN_COMMAND)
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
    COMMAND Zelvo::zelvo pack "${source}" -o "${packed}" --level ${arg_LEVEL} --stub "${ZELVO_STUB}"
      --depfile "${depfile}" ${strict} ${identity} ${run_options} -q -f
    ${signing}
    DEPENDS "${file_list}" "${ZELVO_STUB}" $<TARGET_FILE:Zelvo::zelvo> ${icon} ${arg_DEPENDS}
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
