/*
 * scrambler.cpp - the XOR chain over the compressed stream. Each word is
 * XORed with a key derived from the stored (scrambled) word before it, so
 * the engine can descramble any word knowing only its predecessor.
 */
#include "package/format.h"
#include "packer/lib/compressor.h"

void scrambleStream(uint8_t* data, size_t size) {
  uint32_t key = PackageSeed;
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    uint32_t stored = readLe32(data + i) ^ key;
    writeLe32(data + i, stored);
    key = stored + KeyAddend;
  }
  /* An incomplete last word takes the key's low bytes in order. */
  for (size_t k = 0; i + k < size; k++) data[i + k] ^= (uint8_t)(key >> (8 * k));
}
