# zelvo_add_installer(NAME SOURCE_DIR dir OUTPUT file.exe [LEVEL n] [DEPENDS ...])
#
# Adds the target NAME (built by default) that packs the folder SOURCE_DIR
# into the installer OUTPUT with `zelvo pack` and the stub ZELVO_STUB. A
# relative SOURCE_DIR is taken from the current source folder, a relative
# OUTPUT from the current build folder. The installer is made again when a
# file of the folder, the packer or the stub changes, or when a file is added
# to the folder; DEPENDS names further targets or files to wait for (a
# folder filled by the build itself, for example).
function(zelvo_add_installer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE_DIR;OUTPUT;LEVEL" "DEPENDS")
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
  # CONFIGURE_DEPENDS: a file added to the folder is seen at the next build.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS LIST_DIRECTORIES false "${source}/*")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${output_dir}"
    # -f: the output is the build's own, made again whenever its inputs change.
    COMMAND Zelvo::zelvo pack "${source}" -o "${output}" --level ${arg_LEVEL} --stub "${ZELVO_STUB}" -q -f
    DEPENDS ${inputs} "${ZELVO_STUB}" $<TARGET_FILE:Zelvo::zelvo> ${arg_DEPENDS}
    COMMENT "Packing ${arg_SOURCE_DIR} into ${arg_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  set_target_properties(${name} PROPERTIES ZELVO_INSTALLER "${output}")
endfunction()
