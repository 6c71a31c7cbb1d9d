# ZelvoCPackExternal.cmake - cpack's External generator makes a zelvo
# installer of the staged files, as `cpack -G NSIS` makes an NSIS one.
# find_package(Zelvo) points CPACK_EXTERNAL_PACKAGE_SCRIPT here (unless the
# project set it) and sets CPACK_ZELVO_EXECUTABLE and CPACK_ZELVO_STUB; then
# include(CPack) and `cpack -G External`.
#
# The installer is CPACK_PACKAGE_FILE_NAME.exe. Its version record takes
# ProductName, CompanyName, FileDescription and ProductVersion from
# CPACK_PACKAGE_NAME, CPACK_PACKAGE_VENDOR,
# CPACK_PACKAGE_DESCRIPTION_SUMMARY and CPACK_PACKAGE_VERSION (also the
# numeric versions when it is a number A[.B[.C[.D]]]), OriginalFilename the
# file's name. More, all optional:
#   CPACK_ZELVO_ICON          the installer's icon (.ico)
#   CPACK_ZELVO_VERSION_INFO  further KEY=VALUE texts (LegalCopyright=..., ...)
#   CPACK_ZELVO_LEVEL         0 to 9, default 6
#   CPACK_ZELVO_SIGN_COMMAND  run on the installer before it is tested, with
#                             @INSTALLER@ and @UNSIGNED@ as in
#                             zelvo_add_installer(... SIGN_COMMAND ...)
#   CPACK_ZELVO_FILE_NAME     the installer's name without .exe, default
#                             CPACK_PACKAGE_FILE_NAME
# A project that installs components gets one installer of all of them.

foreach(required CPACK_ZELVO_EXECUTABLE CPACK_ZELVO_STUB CPACK_TEMPORARY_DIRECTORY)
  if(NOT ${required})
    message(FATAL_ERROR "zelvo: ${required} is not set; call find_package(Zelvo) before include(CPack)")
  endif()
endforeach()

set(staged "${CPACK_TEMPORARY_DIRECTORY}")
if(CPACK_COMPONENTS_ALL AND NOT CPACK_MONOLITHIC_INSTALL)
  # One folder per component: all of them in one installer.
  set(staged "${CPACK_TOPLEVEL_DIRECTORY}/zelvo-all-components")
  file(REMOVE_RECURSE "${staged}")
  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    if(IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/${component}")
      file(COPY "${CPACK_TEMPORARY_DIRECTORY}/${component}/" DESTINATION "${staged}")
    endif()
  endforeach()
endif()

if(NOT CPACK_ZELVO_FILE_NAME)
  set(CPACK_ZELVO_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}")
endif()
if(NOT DEFINED CPACK_ZELVO_LEVEL)
  set(CPACK_ZELVO_LEVEL 6)
endif()
set(installer "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_ZELVO_FILE_NAME}.exe")

set(identity --version-info "OriginalFilename=${CPACK_ZELVO_FILE_NAME}.exe")
foreach(pair "ProductName;CPACK_PACKAGE_NAME" "CompanyName;CPACK_PACKAGE_VENDOR"
             "FileDescription;CPACK_PACKAGE_DESCRIPTION_SUMMARY" "ProductVersion;CPACK_PACKAGE_VERSION")
  list(GET pair 0 key)
  list(GET pair 1 variable)
  if(NOT "${${variable}}" STREQUAL "")
    list(APPEND identity --version-info "${key}=${${variable}}")
  endif()
endforeach()
if(CPACK_PACKAGE_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  list(APPEND identity --file-version "${CPACK_PACKAGE_VERSION}")
endif()
foreach(text IN LISTS CPACK_ZELVO_VERSION_INFO)
  list(APPEND identity --version-info "${text}")
endforeach()
if(CPACK_ZELVO_ICON)
  list(APPEND identity --icon "${CPACK_ZELVO_ICON}")
endif()

set(packed "${installer}")
if(CPACK_ZELVO_SIGN_COMMAND)
  set(unsigned "${installer}.unsigned")
  string(FIND "${CPACK_ZELVO_SIGN_COMMAND}" "@UNSIGNED@" reads_unsigned)
  if(NOT reads_unsigned EQUAL -1)
    set(packed "${unsigned}")
  endif()
endif()
file(REMOVE "${installer}")
execute_process(COMMAND "${CPACK_ZELVO_EXECUTABLE}" pack "${staged}" -o "${packed}" --level ${CPACK_ZELVO_LEVEL}
                        --stub "${CPACK_ZELVO_STUB}" ${identity} -q -f
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "zelvo pack failed (exit ${result})")
endif()
if(CPACK_ZELVO_SIGN_COMMAND)
  set(sign)
  foreach(word IN LISTS CPACK_ZELVO_SIGN_COMMAND)
    string(REPLACE "@INSTALLER@" "${installer}" word "${word}")
    string(REPLACE "@UNSIGNED@" "${unsigned}" word "${word}")
    list(APPEND sign "${word}")
  endforeach()
  execute_process(COMMAND ${sign} RESULT_VARIABLE result)
  file(REMOVE "${unsigned}")
  if(NOT result EQUAL 0)
    file(REMOVE "${installer}")
    message(FATAL_ERROR "zelvo: the signing command failed (exit ${result})")
  endif()
  execute_process(COMMAND "${CPACK_ZELVO_EXECUTABLE}" test -q "${installer}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(REMOVE "${installer}")
    message(FATAL_ERROR "zelvo: the signed installer does not test intact (exit ${result})")
  endif()
endif()
# cpack copies it to the package folder and names it among its packages.
set(CPACK_EXTERNAL_BUILT_PACKAGES "${installer}")
