# cmake -DSOURCE_DIR=dir -DLIST_FILE=file -P ZelvoFolderList.cmake
#
# Writes the list of every file and folder below SOURCE_DIR with its time
# to LIST_FILE, and touches LIST_FILE only when the list changed: run on
# every build, it makes a target that depends on LIST_FILE out of date
# exactly when a file is added (whatever its time), removed, renamed or
# changed.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${SOURCE_DIR}/*")
list(SORT entries)
set(text "")
foreach(entry IN LISTS entries)
  # microseconds (%f) where CMake has them, and the size, so that a change
  # within the second of the last build is seen too
  file(TIMESTAMP "${entry}" time "%Y-%m-%dT%H:%M:%S.%f" UTC)
  set(size -)
  if(NOT IS_DIRECTORY "${entry}" AND EXISTS "${entry}")
    file(SIZE "${entry}" size)
  endif()
  string(APPEND text "${time} ${size} ${entry}\n")
endforeach()
set(old "")
if(EXISTS "${LIST_FILE}")
  file(READ "${LIST_FILE}" old)
endif()
if(NOT text STREQUAL old)
  file(WRITE "${LIST_FILE}" "${text}")
endif()
