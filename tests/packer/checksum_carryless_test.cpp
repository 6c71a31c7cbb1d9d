#include "packer/lib/checksum_carryless.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "package/checksum.h"
#include "package/format.h"

namespace {

uint32_t bytewise(const CrcTable& t, const uint8_t* p, size_t n, uint32_t r) {
  for (size_t i = 0; i < n; i++) r = t.entries[(r ^ p[i]) & 0xFF] ^ (r >> 8);
  return r;
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> data(n);
  for (uint8_t& b : data) b = (uint8_t)random();
  return data;
}

// The folded register equals the byte-at-a-time rule's for every length the
// folding takes (64 and each 16 more), from random places and starting
// values, and for long runs; the folding's constants are wrong for all of
// them at once if wrong at all, but each tail length takes its own path.
TEST(CarrylessChecksum, FoldsEqualSingleBytes) {
  if (!zelvo::carrylessChecksumAvailable()) GTEST_SKIP() << "no carry-less multiply on this processor";
  CrcTable t;
  initCrcTable(&t);
  std::vector<uint8_t> data = randomBytes(1 << 20, 7);
  std::mt19937 random(21);
  for (uint32_t n = 64; n <= 64 + 16 * 12; n += 16) {
    for (int k = 0; k < 8; k++) {
      uint32_t start = random() % (uint32_t)(data.size() - n), seed = random();
      ASSERT_EQ(zelvo::crcCarryless(seed, data.data() + start, n), bytewise(t, data.data() + start, n, seed))
          << "count " << n << " start " << start;
    }
  }
  EXPECT_EQ(zelvo::crcCarryless(PackageSeed, data.data() + 3, (1 << 20) - 16),
            bytewise(t, data.data() + 3, (1 << 20) - 16, PackageSeed));
  std::vector<uint8_t> zeros(4096, 0), ones(4096, 0xFF);
  EXPECT_EQ(zelvo::crcCarryless(0, zeros.data(), 4096), 0u);
  EXPECT_EQ(zelvo::crcCarryless(PackageSeed, ones.data(), 4096), bytewise(t, ones.data(), 4096, PackageSeed));
}

// With the folding installed, crcBlock still gives the same register for
// every length: the folded part and the tail meet correctly.
TEST(CarrylessChecksum, CrcBlockWithFoldingEqualsSingleBytes) {
  zelvo::useFastChecksum();
  CrcTable t;
  initCrcTable(&t);
  std::vector<uint8_t> data = randomBytes(5000, 8);
  std::mt19937 random(22);
  for (uint32_t n = 0; n <= 300; n++) {
    uint32_t start = random() % (uint32_t)(data.size() - n), seed = random();
    ASSERT_EQ(crcBlock(&t, data.data() + start, n, seed), bytewise(t, data.data() + start, n, seed)) << "count " << n;
  }
}

}  // namespace
