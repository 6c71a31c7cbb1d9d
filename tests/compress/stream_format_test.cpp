/*
 * Checks the code tables, length bounds and match history that token coding relies on. Values are
 * run through their codes and compared with each code's base and extra bits; length ranges are
 * rebuilt by brute force and compared with the bound functions; the history ring is followed
 * through five pushes.
 */
#include <gtest/gtest.h>

#include "packer/lib/compress/stream_format.h"
#include "packer/lib/compress/tokens.h"

namespace {

/* Every value must land in the range its code covers. */
TEST(StreamCodes, EveryValueFallsInsideItsCodesRange) {
  for (uint32_t v = 0; v < 256; v++) {
    uint32_t c = lengthCode(v);
    ASSERT_LT(c, 28u);
    ASSERT_GE(v, lengthBases[c]) << v;
    // The lower bound is asserted first because this unsigned difference would wrap for a value
    // below its base.
    ASSERT_LT(v - lengthBases[c], 1u << lengthBits[c]) << v;
  }
  for (uint32_t v = 0; v < (uint32_t)kWindowSize; v++) {
    uint32_t c = distanceCode(v);
    ASSERT_LT(c, 48u);
    ASSERT_GE(v, distanceBases[c]) << v;
    ASSERT_LT(v - distanceBases[c], 1u << distanceBits[c]) << v;
  }
  for (uint32_t v = 0; v < 256; v++) {
    uint32_t c = shortCode(v);
    ASSERT_LT(c, 8u);
    ASSERT_GE(v, shortBases[c]) << v;
    ASSERT_LT(v - shortBases[c], 1u << shortBits[c]) << v;
  }
}

/* The decoded length (base + offset + extra + distance bonus) must give back
   every length the encodability tests admit, and nothing outside them. */
TEST(StreamCodes, EncodableLengthsMatchWhatTheDecoderCanProduce) {
  const uint32_t distances[] = {1, 256, 257, 0x1FFF, 0x2000, 0x3FFFF, 0x40000, 0x100000};
  for (uint32_t d : distances) {
    uint32_t lo = 999, hi = 0;
    for (uint32_t v = 0; v < 256; v++) {  /* every coded value of a 270..297 match */
      // The bonuses add up: lengths run 3..258 at distance 1, 4..259 at 0x2000 and 5..260 at
      // 0x40000.
      uint32_t len = v + 3 + (d >= 0x40000) + (d >= 0x2000);
      lo = std::min(lo, len);
      hi = std::max(hi, len);
    }
    EXPECT_EQ(minMatchLength(d), lo) << d;
    EXPECT_EQ(maxMatchLength(d), hi) << d;
    EXPECT_FALSE(matchEncodable(lo - 1, d));
    EXPECT_FALSE(matchEncodable(hi + 1, d));
    lo = 999, hi = 0;
    for (uint32_t v = 0; v < 256; v++) {  /* 257..260 */
      // The base is one lower and a third bonus starts at 0x101, so distance 256 gives 2..257 and
      // 257 gives 3..258.
      uint32_t len = v + 2 + (d >= 0x40000) + (d >= 0x2000) + (d >= 0x101);
      lo = std::min(lo, len);
      hi = std::max(hi, len);
    }
    EXPECT_EQ(minHistoryLength(d), lo) << d;
    EXPECT_EQ(maxHistoryLength(d), hi) << d;
    EXPECT_FALSE(historyEncodable(lo - 1, d));
    EXPECT_FALSE(historyEncodable(hi + 1, d));
  }
}

TEST(StreamCodes, HistoryRingNamesSlotsByAgeAndKeepsDuplicates) {
  MatchHistory h;
  for (uint32_t d : {10u, 20u, 30u, 40u}) h.push(5, d);
  EXPECT_EQ(h.slot(0), 40u);
  EXPECT_EQ(h.slot(3), 10u);
  // Slot 2 holds 20 here. Pushing it drops 10, the oldest, and leaves the older 20 in place: 20,
  // 40, 30, 20.
  h.push(7, h.slot(2)); /* a 259 match re-enters 20 */
  EXPECT_EQ(h.slot(0), 20u);
  EXPECT_EQ(h.slot(1), 40u);
  EXPECT_EQ(h.slot(2), 30u);
  EXPECT_EQ(h.slot(3), 20u);
  EXPECT_EQ(h.lastLength, 7u);
  EXPECT_EQ(h.lastDistance, 20u);
}

}  // namespace
