/*
 * Sends pseudo-random bytes through level 0 of the encoder and back through the engine; empty
 * unless ZELVO_HAVE_ENGINE is defined.
 */
#include <gtest/gtest.h>

#include <vector>

#include "packer/lib/compressor.h"

#ifdef ZELVO_HAVE_ENGINE
#include "tests/compress/engine_roundtrip.h"

namespace {

std::vector<uint8_t> sample(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> d(size);
  uint32_t x = seed;
  for (uint32_t i = 0; i < size; i++) {
    x = x * 1103515245u + 12345u;
    d[i] = (uint8_t)(x >> 24);
  }
  return d;
}

TEST(RoundTrip, StoredLevelDecodesToTheInput) {
  for (uint32_t size : {0u, 1u, 2u, 100u, 8191u, 8192u, 8193u, 20000u}) {
    std::vector<uint8_t> data = sample(size, size);
    std::vector<uint8_t> stream = compressOrDie(data, 0);
    // compressOrDie reports failure as an empty stream, so even size 0 must give bytes.
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(decodeStream(stream, size), data) << size;
  }
}

}  // namespace
#endif
