/*
 * checksum.h - the package checksum: a reflected CRC-32 (polynomial
 * 0xEDB88320) whose register starts at PackageSeed, with no inversion before
 * or after.
 */
#pragma once

#include <stdint.h>

struct CrcTable {
  uint32_t entries[256];
};

/* Fills all 256 entries of the standard reflected CRC-32 table. */
void initCrcTable(CrcTable* table);

/* Feeds count bytes from data into the register r and returns it. A count of
   0 returns r unchanged. Eight bytes per pass, then the last zero to seven
   one at a time; the result equals feeding every byte singly. */
uint32_t crcBlock(const CrcTable* table, const uint8_t* data, uint32_t count, uint32_t r);
