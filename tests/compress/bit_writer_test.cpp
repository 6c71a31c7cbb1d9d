#include "packer/lib/compress/bit_writer.h"

#include <gtest/gtest.h>

namespace {

/* append forms eight bytes at once behind pending bits; it must write what
   putting the same bits one byte at a time writes, for every number of
   pending bits, around the eight-byte steps and with a part byte last. */
TEST(BitWriter, AppendWritesWhatPuttingEachByteWrites) {
  std::vector<uint8_t> source(300);
  uint32_t seed = 7;
  for (uint8_t& b : source) b = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 24);
  for (uint32_t pending = 0; pending < 8; pending++) {
    for (uint64_t bits = 0; bits <= 8 * source.size() - 8; bits += bits < 200 ? 1 : 61) {
      std::vector<uint8_t> fast, plain;
      BitWriter a(&fast), b(&plain);
      a.put(0x5A, pending);
      b.put(0x5A, pending);
      a.append(source.data(), bits);
      for (uint64_t i = 0; i < bits / 8; i++) b.put(source[i], 8);
      if (bits % 8) b.put(source[bits / 8] >> (8 - bits % 8), bits % 8);
      a.put(0x3, 2);
      b.put(0x3, 2);
      a.flush();
      b.flush();
      ASSERT_EQ(fast, plain) << pending << " pending bits, " << bits << " bits appended";
    }
  }
}

}  // namespace
