/*
 * image_stream.h - unpacks the payload and writes every file of the package
 * while the image streams out of the engine, in memory that does not grow
 * with the image: the engine's window, the entry table, a 64 KiB buffer.
 *
 * The pieces the engine flushes (about 1 MiB each, in image order) are
 * looked at once, as they pass: the header and the table checksum first,
 * then each entry in table order takes its data straight from the piece
 * that holds it, computing its checksum as it writes (file_writer.h keeps
 * the file under a temporary name until the checksum has passed). Where an
 * entry's data lies behind the piece at hand (a table after the data, data
 * out of table order, entries sharing data), an entry with the same data as
 * an earlier one is copied from that one's file; any other starts one more
 * pass over the payload, which begins at that entry. zelvo pack's layout
 * (header, table, data in table order, duplicates pointing at one earlier
 * copy) is written in one pass.
 *
 * The checks, their order and their outcomes are those of verifying a whole
 * image in memory: a damaged header or table writes nothing, every entry
 * before a damaged one is written, the damaged one and those after it are
 * not (nor any folder made for the damaged one).
 */
#pragma once

#include <stdint.h>

#include "package/payload_locator.h"
#include "package/progress_meter.h"

enum ExtractOutcome { kExtractDone = 1, kExtractDamaged, kExtractWriteFailed };

/* path holds the target folder (folderLength characters) and has room for
   a name behind it; after kExtractWriteFailed it holds what the message
   names: the file that could not be written, or the folder alone when the
   drive has no room for the files. meter is set up here, over bar. */
int extractPackage(const PayloadView* payload, char* path, uint32_t folderLength, ProgressMeter* meter,
                   HWND bar);
