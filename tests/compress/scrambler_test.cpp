/*
 * Checks scrambleStream against an inverse written here, first on two zero words that lay the key
 * sequence bare, then on sizes with and without a partial last word.
 */
#include <gtest/gtest.h>

#include <vector>

#include "package/format.h"
#include "packer/lib/compressor.h"

namespace {

/* The engine's rule, word by word: plain = stored ^ key, key' = stored + addend. */
std::vector<uint8_t> descramble(const std::vector<uint8_t>& stored) {
  std::vector<uint8_t> plain(stored.size());
  uint32_t key = PackageSeed;
  size_t i = 0;
  for (; i + 4 <= stored.size(); i += 4) {
    uint32_t c = readLe32(&stored[i]);
    writeLe32(&plain[i], c ^ key);
    key = c + KeyAddend;
  }
  // The 0 to 3 bytes left over use the key from its lowest byte up: the third is xored with key >>
  // 16.
  for (size_t k = 0; i + k < stored.size(); k++) plain[i + k] = stored[i + k] ^ (uint8_t)(key >> (8 * k));
  return plain;
}

TEST(Scrambler, FirstWordIsXoredWithSeedAndNextKeyComesFromStoredWord) {
  std::vector<uint8_t> d(8, 0);
  scrambleStream(d.data(), d.size());
  EXPECT_EQ(readLe32(&d[0]), PackageSeed);
  EXPECT_EQ(readLe32(&d[4]), PackageSeed + KeyAddend);
}

TEST(Scrambler, InvertsForEverySizeIncludingIncompleteLastWord) {
  for (size_t n : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 10u, 8192u, 8201u}) {
    std::vector<uint8_t> plain(n);
    for (size_t i = 0; i < n; i++) plain[i] = (uint8_t)(i * 37 + 11);
    std::vector<uint8_t> s = plain;
    scrambleStream(s.data(), s.size());
    // Sizes below a full word are left out; at n = 0 both vectors are empty and equal.
    if (n >= 4) {
      EXPECT_NE(s, plain) << n;
    }
    EXPECT_EQ(descramble(s), plain) << n;
  }
}

}  // namespace
