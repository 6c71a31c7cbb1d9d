/*
 * Computes a table-driven CRC-32 whose register the caller passes in and gets back, so consecutive
 * blocks can be chained once the table has been filled.
 */
#include "package/checksum.h"

void initCrcTable(CrcTable* table) {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t x = i;
    // For i = 128, seven shifts bring x down to 1 and the eighth leaves 0xEDB88320.
    for (int k = 0; k < 8; k++) x = (x & 1) ? (x >> 1) ^ 0xEDB88320u : x >> 1;
    table->entries[i] = x;
  }
}

#define CRC_STEP(r, b) ((r) = t[((r) ^ (b)) & 0xFF] ^ ((r) >> 8))

uint32_t crcBlock(const CrcTable* table, const uint8_t* data, uint32_t count, uint32_t r) {
  const uint32_t* t = table->entries;
  for (; count >= 8; count -= 8, data += 8) {
    CRC_STEP(r, data[0]);
    CRC_STEP(r, data[1]);
    CRC_STEP(r, data[2]);
    CRC_STEP(r, data[3]);
    CRC_STEP(r, data[4]);
    CRC_STEP(r, data[5]);
    CRC_STEP(r, data[6]);
    CRC_STEP(r, data[7]);
  }
  for (; count > 0; count--, data++) CRC_STEP(r, data[0]);
  return r;
}
