/*
 * prefix_codes.cpp - building DecodeTables from code lengths and decoding
 * one symbol with them.
 *
 * A code of length L whose value, left-aligned to 16 bits, is v satisfies
 * limits[L - 1] <= v < limits[L]; its rank among the codes of length L is
 * (v - limits[L - 1]) >> (16 - L). Nothing checks that the lengths form a
 * complete code: a value at or above limits[14] is taken as a 15-bit code,
 * and a rank that lands at or past symbolCount selects symbols[0].
 */
#include "unpack/engine.h"

void buildDecodeTable(const uint8_t* lengths, DecodeTable* table, uint32_t n) {
  uint32_t count[16] = {0};
  for (uint32_t i = 0; i < n; i++) count[lengths[i] & 15]++;
  count[0] = 0; /* length 0: no code */
  uint32_t code = 0;
  table->limits[0] = 0;
  table->starts[0] = 0;
  for (uint32_t L = 1; L <= 15; L++) {
    code = (code + count[L]) * 2; /* first code of length L + 1 */
    uint32_t limit = code << (15 - L);
    table->limits[L] = limit > 0xFFFF ? 0xFFFF : limit;
    table->starts[L] = table->starts[L - 1] + count[L - 1];
  }
  uint32_t next[16];
  for (uint32_t L = 0; L < 16; L++) next[L] = table->starts[L];
  for (uint32_t i = 0; i < n; i++) {
    uint32_t L = lengths[i] & 15;
    if (L) table->symbols[next[L]++] = (uint16_t)i;
  }
  table->symbolCount = n;
  for (uint32_t k = 0; k < 14; k++) table->searchLimits[k] = table->limits[k + 1];
  table->searchLimits[14] = table->searchLimits[15] = 0x10000;
  for (uint32_t L = 1; L <= 15; L++)
    table->rankBase[L] = table->starts[L] - (table->limits[L - 1] >> (16 - L));
  table->rankBase[0] = 0;
}

uint32_t decodeSymbol(const DecodeTable* table) {
  /* The 16th bit is ignored, so an all-ones value stays below the 0xFFFF cap. */
  uint32_t v = peek16() & 0xFFFE;
  const uint32_t* lim = table->limits;
  uint32_t L;
  /* The smallest L in 1 ... 14 with v < limits[L], else 15; limits is
     non-decreasing, so a four-level binary search finds it. */
  if (v < lim[8]) {
    if (v < lim[4]) {
      if (v < lim[2]) L = v < lim[1] ? 1 : 2;
      else L = v < lim[3] ? 3 : 4;
    } else {
      if (v < lim[6]) L = v < lim[5] ? 5 : 6;
      else L = v < lim[7] ? 7 : 8;
    }
  } else {
    if (v < lim[12]) {
      if (v < lim[10]) L = v < lim[9] ? 9 : 10;
      else L = v < lim[11] ? 11 : 12;
    } else {
      if (v < lim[14]) L = v < lim[13] ? 13 : 14;
      else L = 15;
    }
  }
  skipBits(L);
  uint32_t index = table->starts[L] + ((v - lim[L - 1]) >> (16 - L));
  if (index >= table->symbolCount) index = 0;
  return table->symbols[index];
}
