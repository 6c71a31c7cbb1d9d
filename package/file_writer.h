/*
 * file_writer.h - puts one file of the package on disk below the target
 * folder, creating the folders of its path that are missing.
 */
#pragma once

#include <stdint.h>

#include "package/progress_meter.h"

enum { kWriteChunkSize = 65536 };

/* Creates (or replaces) the file at path, a NUL-terminated backslash path of
   at most 511 characters, and writes count bytes from data to it in chunks of
   64 KiB, advancing meter by each chunk written. Returns 1 when the file was
   opened, written whole and closed; 0 otherwise. No handle stays open. */
int writeEntryFile(const char* path, const uint8_t* data, uint32_t count, ProgressMeter* meter);
