/*
 * file_writer.h - puts one file of the package on disk below the target
 * folder, creating the folders of its path that are missing below it and
 * following no link on the way.
 *
 * A file is written under a temporary name beside its final one (the final
 * path and "~" and a digit) and takes its final name, replacing a file that
 * is there, only once all of it is written and its data checked: a file
 * whose data failed, or whose writing broke off, never shows under its
 * name, and its temporary file is removed.
 */
#pragma once

#include <stdint.h>

#include "package/format.h"
#include "package/progress_meter.h"

enum { kWriteChunkSize = 65536 };

struct EntryFile {
  HANDLE handle;        /* INVALID_HANDLE_VALUE when it could not be opened */
  int opened;           /* the temporary file exists */
  int failed;           /* the open or a write failed */
  uint32_t foldersFrom; /* length of the shallowest folder created for it; 0 for none */
  char temporary[kPathBufferSize + 2];
};

/* Opens a new file under a temporary name beside path (a NUL-terminated
   backslash path of at most 511 characters whose first folderLength
   characters name the existing target folder, ending in a backslash),
   creating missing folders below the target folder only. A link (reparse
   point) where a folder or the file must be is refused. Returns 1, or 0
   with file->failed set. */
int openEntryFile(EntryFile* file, const char* path, uint32_t folderLength);

/* Writes count bytes in chunks of 64 KiB, advancing meter by each chunk
   written. Once a write has failed (or the open had) it writes nothing more
   and returns 0. */
int writeEntryData(EntryFile* file, const uint8_t* data, uint32_t count, ProgressMeter* meter);

/* Closes the file and gives it its final name. 1 on success; 0 when the
   file had failed or the rename failed, and then it is removed. */
int commitEntryFile(EntryFile* file, const char* path);

/* Closes and removes the temporary file; with removeFolders also the
   folders that were created for it, so that nothing of it stays. */
void discardEntryFile(EntryFile* file, int removeFolders);

/* All of it for data in memory: creates (or replaces) the file at path and
   writes count bytes from data. Returns 1 when the file was written whole
   and has its name; 0 otherwise, and then nothing of it stays. */
int writeEntryFile(const char* path, uint32_t folderLength, const uint8_t* data, uint32_t count,
                   ProgressMeter* meter);
