#include "package/file_writer.h"

#include <string.h>

#include "package/format.h"

/* The last backslash in path that separates folders as the platform reads
   the path: under a double-byte ANSI code page 0x5C is also the second byte
   of a character, and a cut there would leave a lead byte at the end, which
   the platform drops. A separator has whole characters before it. */
static char* lastSeparator(char* path) {
  for (char* p = path + strlen(path); p > path;)
    if (*--p == '\\' && MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, (int)(p - path), NULL, 0))
      return p;
  return NULL;
}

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
    char* cut = lastSeparator(folder);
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
