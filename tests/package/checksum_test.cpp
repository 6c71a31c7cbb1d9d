#include "package/checksum.h"

#include <gtest/gtest.h>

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

}  // namespace
