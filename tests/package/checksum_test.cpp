#include "package/checksum.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "package/format.h"

namespace {

uint32_t bytewise(const CrcTable& t, const uint8_t* p, uint32_t n, uint32_t r) {
  for (uint32_t i = 0; i < n; i++) r = t.entries[(r ^ p[i]) & 0xFF] ^ (r >> 8);
  return r;
}

TEST(Checksum, TableIsTheReflectedCrc32Table) {
  CrcTable t;
  initCrcTable(&t);
  EXPECT_EQ(t.entries[0], 0u);
  EXPECT_EQ(t.entries[1], 0x77073096u);
  EXPECT_EQ(t.entries[128], 0xEDB88320u);
  EXPECT_EQ(t.entries[255], 0x2D02EF8Du);
}

TEST(Checksum, NoInversionBeforeOrAfter) {
  // The standard CRC-32 of "123456789" is 0xCBF43926: start at all ones and
  // invert the result. The package checksum does neither, so the same value
  // comes out only when both are done by hand.
  CrcTable t;
  initCrcTable(&t);
  const uint8_t digits[] = "123456789";
  EXPECT_EQ(~crcBlock(&t, digits, 9, 0xFFFFFFFFu), 0xCBF43926u);
  EXPECT_EQ(crcBlock(&t, digits, 9, 0), 0x2DFD2D88u);
}

TEST(Checksum, CountZeroReturnsTheStartValue) {
  CrcTable t;
  initCrcTable(&t);
  EXPECT_EQ(crcBlock(&t, nullptr, 0, PackageSeed), PackageSeed);
}

TEST(Checksum, EightBytePassesEqualSingleBytes) {
  CrcTable t;
  initCrcTable(&t);
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 37 + 11);
  for (uint32_t n : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 100u}) {
    for (uint32_t start : {0u, 3u}) {  // also from an unaligned address
      EXPECT_EQ(crcBlock(&t, data.data() + start, n - (n > 97 ? start : 0), PackageSeed),
                bytewise(t, data.data() + start, n - (n > 97 ? start : 0), PackageSeed))
          << "count " << n << " start " << start;
    }
  }
}

// Every length up to 64, each from several random places (so from every
// alignment), and long runs with their ragged ends: the register after the
// slices and the tail equals the byte-at-a-time rule's.
TEST(Checksum, EveryLengthFromRandomPlacesEqualsSingleBytes) {
  CrcTable t;
  initCrcTable(&t);
  std::mt19937 random(20);
  std::vector<uint8_t> data(70000);
  for (uint8_t& b : data) b = (uint8_t)random();
  for (uint32_t n = 0; n <= 64; n++) {
    for (int k = 0; k < 8; k++) {
      uint32_t start = random() % (uint32_t)(data.size() - n);
      uint32_t seed = random();
      ASSERT_EQ(crcBlock(&t, data.data() + start, n, seed), bytewise(t, data.data() + start, n, seed))
          << "count " << n << " start " << start;
    }
  }
  for (uint32_t n : {4095u, 4096u, 65537u, 69999u}) {
    uint32_t start = (uint32_t)(data.size() - n);
    EXPECT_EQ(crcBlock(&t, data.data() + start, n, PackageSeed), bytewise(t, data.data() + start, n, PackageSeed))
        << "count " << n;
  }
}

}  // namespace
