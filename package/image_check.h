/*
 * image_check.h - verification of a PackageImage held in memory.
 *
 * The extraction verifies in this order and stops at the first failure, which
 * always means a damaged package:
 *   verifyImageHeader: signature, header checksum, table checksum;
 *   then for each entry, just before its file is written: readEntryRecord
 *   (the record lies inside the image), verifyEntry (a safe name that fits
 *   the path buffer, data inside dataLimit, data checksum).
 * Besides the format's own checks, every offset and length is tested against
 * the image before it is used, so a hostile image is rejected instead of
 * being read out of bounds, and no name can write outside the target folder.
 * The image is verified in place: nothing is copied.
 */
#pragma once

#include <stdint.h>

#include "package/checksum.h"
#include "package/format.h"

/* One EntryRecord as read from the image. */
struct EntryView {
  uint32_t nameAreaLength;
  uint32_t dataCrc;
  uint32_t dataLength;
  uint32_t dataOffset;
  const char* name;    /* inside the image, NUL-terminated within its name area */
  uint32_t nameLength; /* characters before the NUL */
  uint32_t next;       /* offset of the following record */
};

/* Signature, header checksum and table checksum, with the bounds that make
   them safe to compute (an image of at least 52 bytes, a table and a
   dataLimit inside the image). Returns 1 when all pass, 0 for a damaged
   package. */
int verifyImageHeader(const CrcTable* table, const uint8_t* image, uint32_t imageSize);

/* Signature, header checksum, and a table and a dataLimit inside an image
   of imageSize bytes: the checks that need the 52 header bytes alone. */
int verifyHeaderFields(const CrcTable* table, const uint8_t* header, uint32_t imageSize);

/* Offset of the first EntryRecord; only after verifyImageHeader passed. */
uint32_t firstEntryOffset(const uint8_t* image);

/* Reads the record at offset. Returns 1 for an entry, 0 for the terminating
   record, -1 when the record, its name area or the terminating word runs past
   the image, or the name has no NUL inside its name area (damaged). */
int readEntryRecord(const uint8_t* image, uint32_t imageSize, uint32_t offset, EntryView* entry);

/* 1 when name stays below the target folder and names there the file that
   Windows would open: no ':' (no drive, no alternate data stream) and no '/'
   anywhere; components separated by single '\', none empty (so nothing
   rooted, no trailing '\'), none ending in a dot or a blank (which rules
   out "." and ".."), none a reserved device name (CON, PRN, AUX, NUL,
   COM1-COM9, LPT1-LPT9 and the superscript ports, also with an extension).
   0 otherwise. */
int isSafeEntryName(const char* name);

/* 1 when the name of length characters is the top-level setup program,
   "Setup.exe" in any case. OR-ing in 0x20 lowers the letters and keeps
   '.'; the only other byte it takes to '.' is a control character, which
   Windows refuses in a name, so no such file is ever written. */
static inline int isSetupProgramName(const char* name, uint32_t length) {
  const uint8_t* p = (const uint8_t*)name;
  return length == 9 && (readLe32(p) | 0x20202020u) == 0x75746573u && /* "setu" */
         (readLe32(p + 4) | 0x20202020u) == 0x78652E70u &&            /* "p.ex" */
         (p[8] | 0x20) == 'e';
}

/* isSafeEntryName of the name as the platform sees it: text, count UTF-16
   units, the name after MultiByteToWideChar (count 0: it did not convert).
   In a double-byte code page the bytes alone do not tell: "COM1" and a lead
   byte becomes "COM1" once the platform has dropped the incomplete
   character, and 0x5C may be a character's second byte, not a separator. */
int isSafeConvertedName(const uint16_t* text, uint32_t count);

/* The per-entry checks, in order: a safe name, both as bytes and as
   converted (isSafeConvertedName of converted, count units), target folder
   plus name within the 511 characters of the path buffer, dataOffset +
   dataLength <= dataLimit without wrap-around, and the data checksum. 1 when
   all pass, 0 otherwise. */
int verifyConvertedEntry(const CrcTable* table, const uint8_t* image, const EntryView* entry,
                         uint32_t targetFolderLength, const uint16_t* converted, uint32_t count);

/* The checks of verifyEntry before the data (the names, the path's length,
   the data inside dataLimit); 1 when all pass. */
int verifyEntryPlace(const EntryView* entry, uint32_t targetFolderLength, uint32_t dataLimit);

/* verifyConvertedEntry of the name converted from the ANSI code page, as
   every call the file writer makes converts it (MultiByteToWideChar of
   CP_ACP, refusing what is not whole characters). */
int verifyEntry(const CrcTable* table, const uint8_t* image, const EntryView* entry,
                uint32_t targetFolderLength);
