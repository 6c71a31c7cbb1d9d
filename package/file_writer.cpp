#include "package/file_writer.h"

#include <string.h>

#include "package/format.h"

/* Opens the file, creating missing folders on the way. After every failed
   open the working copy is cut back to the folder above what it named; a
   folder that is created sends the walk back to the full path. Each pass
   either shortens the working copy or creates a folder that did not exist,
   so the loop ends. */
static HANDLE openCreatingFolders(const char* path) {
  char folder[kPathBufferSize];
  strcpy(folder, path);
  for (;;) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                              FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file != INVALID_HANDLE_VALUE) return file;
    char* cut = strrchr(folder, '\\');
    if (!cut) return INVALID_HANDLE_VALUE;
    *cut = '\0';
    if (CreateDirectoryA(folder, NULL)) strcpy(folder, path);
  }
}

int writeEntryFile(const char* path, const uint8_t* data, uint32_t count, ProgressMeter* meter) {
  HANDLE file = openCreatingFolders(path);
  if (file == INVALID_HANDLE_VALUE) return 0;
  uint32_t left = count;
  while (left) {
    DWORD chunk = left < (uint32_t)kWriteChunkSize ? left : (uint32_t)kWriteChunkSize;
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, NULL) || written != chunk) {
      CloseHandle(file);
      return 0;
    }
    advance(meter, written);
    data += chunk;
    left -= chunk;
  }
  CloseHandle(file);
  return 1;
}
