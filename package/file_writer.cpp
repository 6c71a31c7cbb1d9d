#include "package/file_writer.h"

#include <string.h>

/* Whether the backslash at p separates folders as the platform reads the
   path: under a double-byte ANSI code page 0x5C is also the second byte of
   a character, and a cut there would leave a lead byte at the end, which
   the platform drops. A separator has whole characters before it. */
static int isSeparator(const char* path, const char* p) {
  return *p == '\\' &&
         MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, (int)(p - path), NULL, 0);
}

/* The last separator in path. */
static char* lastSeparator(char* path) {
  for (char* p = path + strlen(path); p > path;)
    if (isSeparator(path, --p)) return p;
  return NULL;
}

/* Whether path names a link (a reparse point): nothing is written through
   one. */
static int isLink(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

/* Walks the folders of path below its first folderLength characters (the
   target folder, which start-up made), creating the missing ones; the
   first one created is the shallowest. A folder that is a link, or a file
   where a folder must be, ends the walk with 0. */
static int makeFoldersBelow(const char* path, uint32_t folderLength, uint32_t* foldersFrom) {
  char folder[kPathBufferSize + 2];
  strcpy(folder, path);
  for (char* cut = folder + folderLength; *cut; cut++) {
    if (!isSeparator(folder, cut)) continue;
    *cut = '\0';
    DWORD attributes = GetFileAttributesA(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryA(folder, NULL)) return 0;
      if (!*foldersFrom) *foldersFrom = (uint32_t)(cut - folder);
    } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
               FILE_ATTRIBUTE_DIRECTORY) {
      return 0;
    }
    *cut = '\\';
  }
  return 1;
}

int openEntryFile(EntryFile* file, const char* path, uint32_t folderLength) {
  size_t n = strlen(path);
  memcpy(file->temporary, path, n);
  file->temporary[n] = '~';
  file->temporary[n + 2] = '\0';
  file->foldersFrom = 0;
  file->failed = 1;
  file->opened = 0;
  file->handle = INVALID_HANDLE_VALUE;
  /* A link where the file must be is refused: the package has a file
     there. (The rename below would replace a link, not follow it.) */
  if (isLink(path) || !makeFoldersBelow(path, folderLength, &file->foldersFrom)) return 0;
  /* A name that is taken (a file of the package, one left by a run that
     was cut off) is never overwritten: the next digit is tried. */
  for (char digit = '0'; digit <= '9'; digit++) {
    file->temporary[n + 1] = digit;
    /* CREATE_NEW never opens what is there, a link included; a link is
       not followed even so. */
    file->handle = CreateFileA(file->temporary, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_NEW,
                               FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file->handle != INVALID_HANDLE_VALUE) {
      file->failed = 0;
      return file->opened = 1;
    }
  }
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

int writeEntryFile(const char* path, uint32_t folderLength, const uint8_t* data, uint32_t count,
                   ProgressMeter* meter) {
  EntryFile file;
  openEntryFile(&file, path, folderLength);
  writeEntryData(&file, data, count, meter);
  return commitEntryFile(&file, path);
}
