#include "package/checksum.h"

#include "package/format.h"

CrcLongRuns crcLongRuns;

/* Run once per extraction: small beats fast here. */
__attribute__((optimize("Os"))) void initCrcTable(CrcTable* table) {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t x = i;
    for (int k = 0; k < 8; k++) x = (x & 1) ? (x >> 1) ^ 0xEDB88320u : x >> 1;
    table->entries[i] = x;
  }
  const uint32_t* previous = table->entries;
  for (int k = 0; k < 15; k++) {
    for (uint32_t i = 0; i < 256; i++)
      table->slices[k][i] = (previous[i] >> 8) ^ table->entries[previous[i] & 0xFF];
    previous = table->slices[k];
  }
}

uint32_t crcBlock(const CrcTable* table, const uint8_t* data, uint32_t count, uint32_t r) {
  if (crcLongRuns && count >= 64) {
    uint32_t whole = count & ~15u;
    r = crcLongRuns(r, data, whole);
    data += whole;
    count -= whole;
  }
  const uint32_t* t = table->entries;
  const uint32_t(*s)[256] = table->slices;
  for (; count >= 16; count -= 16, data += 16) {
    uint32_t a = readLe32(data) ^ r, b = readLe32(data + 4), c = readLe32(data + 8), d = readLe32(data + 12);
    r = s[14][a & 0xFF] ^ s[13][(a >> 8) & 0xFF] ^ s[12][(a >> 16) & 0xFF] ^ s[11][a >> 24] ^
        s[10][b & 0xFF] ^ s[9][(b >> 8) & 0xFF] ^ s[8][(b >> 16) & 0xFF] ^ s[7][b >> 24] ^
        s[6][c & 0xFF] ^ s[5][(c >> 8) & 0xFF] ^ s[4][(c >> 16) & 0xFF] ^ s[3][c >> 24] ^
        s[2][d & 0xFF] ^ s[1][(d >> 8) & 0xFF] ^ s[0][(d >> 16) & 0xFF] ^ t[d >> 24];
  }
  for (; count > 0; count--, data++) r = t[(r ^ data[0]) & 0xFF] ^ (r >> 8);
  return r;
}
