/*
 * checksum.h - the package checksum: a reflected CRC-32 (polynomial
 * 0xEDB88320) whose register starts at PackageSeed, with no inversion before
 * or after.
 */
#pragma once

#include <stdint.h>

/* The byte-at-a-time table and fifteen more built from it at run time, so
   sixteen bytes go through sixteen independent lookups (the file carries
   no table). slices[k][i] is entry i carried through k + 1 more zero
   bytes. */
struct CrcTable {
  uint32_t entries[256];
  uint32_t slices[15][256];
};

/* Fills all 256 entries of the standard reflected CRC-32 table, and the
   slices from them. */
void initCrcTable(CrcTable* table);

/* Feeds count bytes from data into the register r and returns it. A count of
   0 returns r unchanged. The result equals feeding every byte singly. */
uint32_t crcBlock(const CrcTable* table, const uint8_t* data, uint32_t count, uint32_t r);

/* A faster way for long runs that a program may install after checking its
   processor: it takes whole multiples of 16 bytes, at least 64, and returns
   the same register as crcBlock. Unset in the stub. */
typedef uint32_t (*CrcLongRuns)(uint32_t r, const uint8_t* data, uint32_t count);
extern CrcLongRuns crcLongRuns;
