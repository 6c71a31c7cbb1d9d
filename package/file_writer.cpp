#include "package/file_writer.h"

#include <string.h>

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
   so the loop ends. The first folder created is the shallowest;
   every deeper one of the path was missing too and is created after it. */
static HANDLE openCreatingFolders(const char* path, uint32_t* foldersFrom) {
  char folder[kPathBufferSize + 2];
  strcpy(folder, path);
  for (;;) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                              FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file != INVALID_HANDLE_VALUE) return file;
    char* cut = lastSeparator(folder);
    if (!cut) return INVALID_HANDLE_VALUE;
    *cut = '\0';
    if (CreateDirectoryA(folder, NULL)) {
      if (!*foldersFrom) *foldersFrom = (uint32_t)(cut - folder);
      strcpy(folder, path);
    }
  }
}

int openEntryFile(EntryFile* file, const char* path) {
  size_t n = strlen(path);
  memcpy(file->temporary, path, n);
  file->temporary[n] = '~';
  file->temporary[n + 2] = '\0';
  file->foldersFrom = 0;
  file->failed = 0;
  file->opened = 0;
  /* A name that is taken (a file of the package, one left by a run that
     was cut off) is never overwritten: the next digit is tried. */
  for (char digit = '0'; digit <= '9'; digit++) {
    file->temporary[n + 1] = digit;
    file->handle = openCreatingFolders(file->temporary, &file->foldersFrom);
    if (file->handle != INVALID_HANDLE_VALUE) return file->opened = 1;
  }
  file->failed = 1;
  return 0;
}

int writeEntryData(EntryFile* file, const uint8_t* data, uint32_t count, ProgressMeter* meter) {
  while (count && !file->failed) {
    DWORD chunk = count < (uint32_t)kWriteChunkSize ? count : (uint32_t)kWriteChunkSize;
    DWORD written = 0;
    if (!WriteFile(file->handle, data, chunk, &written, NULL) || written != chunk) {
      file->failed = 1;
      break;
    }
    advance(meter, written);
    data += chunk;
    count -= chunk;
  }
  return !file->failed;
}

static void closeEntryFile(EntryFile* file) {
  if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
  file->handle = INVALID_HANDLE_VALUE;
}

void discardEntryFile(EntryFile* file, int removeFolders) {
  if (file->opened) {
    closeEntryFile(file);
    DeleteFileA(file->temporary);
  }
  if (!removeFolders || !file->foldersFrom) return;
  /* deepest first; each held nothing but this file */
  for (;;) {
    char* cut = lastSeparator(file->temporary);
    if (!cut || (uint32_t)(cut - file->temporary) < file->foldersFrom) break;
    *cut = '\0';
    RemoveDirectoryA(file->temporary);
  }
}

int commitEntryFile(EntryFile* file, const char* path) {
  if (!file->failed) {
    closeEntryFile(file);
    if (MoveFileExA(file->temporary, path, MOVEFILE_REPLACE_EXISTING)) return 1;
  }
  discardEntryFile(file, 0);
  return 0;
}

int writeEntryFile(const char* path, const uint8_t* data, uint32_t count, ProgressMeter* meter) {
  EntryFile file;
  openEntryFile(&file, path);
  writeEntryData(&file, data, count, meter);
  return commitEntryFile(&file, path);
}
